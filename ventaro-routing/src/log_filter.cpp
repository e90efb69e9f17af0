#include "ventaro_routing/log_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "ventaro_routing/utf8.hpp"

namespace ventaro_routing::log {
namespace {

using spdlog::level::level_enum;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Level names in any case, or the digits 0 (off) to 5 (trace).
std::optional<level_enum> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, level_enum>, 6> kNames{{
      {"off", level_enum::off},
      {"error", level_enum::err},
      {"warn", level_enum::warn},
      {"info", level_enum::info},
      {"debug", level_enum::debug},
      {"trace", level_enum::trace},
  }};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (iequals(text, kNames[i].first) || text == std::string_view(&"012345"[i], 1)) return kNames[i].second;
  }
  return std::nullopt;
}

// Word characters, ':' and '-'. Bytes of non-ASCII characters count as word characters.
bool is_target_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || std::isalnum(byte) || c == '_' || c == ':' || c == '-';
}

}  // namespace

Filter::Filter() : directives_{Directive{std::nullopt, level_enum::info}} {}

// The outer optional is empty when the text does not parse; the inner one when the directive
// parses but selects events by span, which this program never has, so it matches nothing.
std::optional<std::optional<Filter::Directive>> Filter::parse_directive(std::string_view text) {
  if (auto level = parse_level(text)) return Directive{std::nullopt, *level};

  std::string_view selector = text;
  std::optional<level_enum> level = level_enum::trace;  // a selector without a level enables all
  // A span selector may hold '=' itself, so the level follows the last ']'.
  const auto span_end = text.rfind(']');
  const auto equals = text.find('=', span_end == std::string_view::npos ? 0 : span_end);
  if (equals != std::string_view::npos) {
    selector = text.substr(0, equals);
    const std::string_view level_text = text.substr(equals + 1);
    if (!level_text.empty()) level = parse_level(level_text);
    if (!level) return std::nullopt;
  }

  // One or two parts: a target, a "[span]" selector, or both.
  std::optional<std::string_view> target;
  bool has_span = false;
  int parts = 0;
  while (!selector.empty()) {
    if (selector.front() == '[') {
      const auto close = selector.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      has_span = true;
      selector.remove_prefix(close + 1);
    } else {
      const auto end = std::find_if_not(selector.begin(), selector.end(), is_target_char);
      const auto length = static_cast<std::size_t>(end - selector.begin());
      if (length == 0) return std::nullopt;
      target = selector.substr(0, length);
      selector.remove_prefix(length);
    }
    if (++parts > 2) return std::nullopt;
  }
  if (parts == 0) return std::nullopt;
  if (has_span) return std::optional<Directive>{};
  return Directive{std::string(*target), *level};
}

std::optional<Filter> Filter::parse(std::string_view directives) {
  std::vector<Directive> parsed;
  while (true) {
    const auto comma = directives.find(',');
    const std::string_view piece = directives.substr(0, comma);
    if (!piece.empty()) {
      auto directive = parse_directive(piece);
      if (!directive) return std::nullopt;
      if (*directive) parsed.push_back(std::move(**directive));
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return Filter(std::move(parsed));
}

Filter Filter::from_env_value(const char* value) {
  if (value == nullptr || !is_valid_utf8(value)) return Filter();
  return parse(value).value_or(Filter());
}

level_enum Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    const std::size_t length = directive.target ? directive.target->size() : 0;
    if (directive.target && !target.starts_with(*directive.target)) continue;
    const std::size_t best_length = best && best->target ? best->target->size() : 0;
    if (best == nullptr || length >= best_length) best = &directive;
  }
  return best ? best->level : level_enum::err;
}

}  // namespace ventaro_routing::log
