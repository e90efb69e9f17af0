/*
 * Formats an error chain as a multi-line start-up report. The outermost message follows "Error: ".
 * A single cause follows "Caused by:" unnumbered, while several causes are numbered from 0. Each
 * message's further lines are indented under its first.
 */
#include "error_report.hpp"

#include <fmt/format.h>

#include <string_view>

namespace torvi_router_server {
namespace {

// Appends `text` after `first_prefix`, continuing each further line of it after `indent`.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view indent,
                     std::string_view text) {
  out += first_prefix;
  // For "a\nb" with prefix "    0: " this gives "    0: a", then "b" after seven spaces. A text
  // ending in a newline leaves a final line holding only the indent.
  for (std::size_t start = 0;;) {
    const auto newline = text.find('\n', start);
    out += text.substr(start, newline - start);
    out += '\n';
    if (newline == std::string_view::npos) return;
    start = newline + 1;
    out += indent;
  }
}

}  // namespace

std::string error_report(const ventaro_routing::Error& error) {
  const auto& chain = error.chain();
  std::string out;
  append_indented(out, "Error: ", "", chain.front());
  if (chain.size() == 1) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) {
    append_indented(out, "    ", "    ", chain[1]);
    return out;
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // The number is right-aligned in five columns, so three entries show their causes as "    0: "
    // and "    1: ", with continuation lines indented to match.
    append_indented(out, fmt::format("{:>5}: ", i - 1), "       ", chain[i]);
  }
  return out;
}

}  // namespace torvi_router_server
