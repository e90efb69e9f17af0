#pragma once

// The layout of a log line: RFC 3339 UTC time with microseconds, the level right-aligned in
// five columns, the target, ": " and the message. With colour, the time and the target with
// its colon are dimmed and the level has its own colour, whether or not the output is a
// terminal.

#include <spdlog/formatter.h>

#include <memory>

namespace ventaro_routing::log {

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool colour_;
};

// Colour is on unless NO_COLOR is set to a non-empty value.
[[nodiscard]] bool colour_from_env_value(const char* no_color);

}  // namespace ventaro_routing::log
