/*
 * Renders the error as one line: its chain of messages, in order, joined by ": ".
 */
#include "ventaro_routing/error.hpp"

namespace ventaro_routing {

std::string Error::to_string() const {
  std::string line;
  for (const auto& message : chain_) {
    if (!line.empty()) line += ": ";
    line += message;
  }
  return line;
}

}  // namespace ventaro_routing
