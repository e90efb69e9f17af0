/*
 * Formats each log record as one line: a UTC timestamp with microseconds, the level in five
 * columns, the logger name followed by a colon, the message, and a newline. When colour is on,
 * ANSI escape sequences dim the timestamp, name and colon and tint the level, each followed by a
 * reset. colour_from_env_value decides that setting from the NO_COLOR variable.
 */
#include "ventaro_routing/log_format.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <iterator>
#include <string_view>

namespace ventaro_routing::log {
namespace {

using spdlog::level::level_enum;

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

struct LevelStyle {
  std::string_view name;  // already right-aligned in five columns
  std::string_view colour;
};

LevelStyle style_of(level_enum level) {
  switch (level) {
    case level_enum::trace:
      return {"TRACE", "\x1b[35m"};
    case level_enum::debug:
      return {"DEBUG", "\x1b[34m"};
    case level_enum::info:
      return {" INFO", "\x1b[32m"};
    case level_enum::warn:
      return {" WARN", "\x1b[33m"};
    default:  // error and critical
      return {"ERROR", "\x1b[31m"};
  }
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

void append_timestamp(spdlog::memory_buf_t& dest, spdlog::log_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  // floor rather than truncation keeps the fraction non-negative: -1500000 microseconds gives -2
  // seconds and a fraction of 500000.
  const auto seconds_part = floor<seconds>(since_epoch);
  const std::time_t seconds_since_epoch = seconds_part.count();
  std::tm utc{};
  gmtime_r(&seconds_since_epoch, &utc);
  // tm_year counts from 1900 and tm_mon from zero, hence the adjustments.
  fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                 (since_epoch - seconds_part).count());
}

void append_styled(spdlog::memory_buf_t& dest, bool colour, std::string_view style, std::string_view text) {
  if (colour) append(dest, style);
  append(dest, text);
  if (colour) append(dest, kReset);
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  if (colour_) append(dest, kDim);
  append_timestamp(dest, msg.time);
  if (colour_) append(dest, kReset);
  append(dest, " ");
  const LevelStyle level = style_of(msg.level);
  append_styled(dest, colour_, level.colour, level.name);
  append(dest, " ");
  // The name and the colon are styled separately, each with its own dim and reset.
  append_styled(dest, colour_, kDim, {msg.logger_name.data(), msg.logger_name.size()});
  append_styled(dest, colour_, kDim, ":");
  append(dest, " ");
  append(dest, {msg.payload.data(), msg.payload.size()});
  append(dest, "\n");
}

// The copy keeps the colour choice so it formats lines identically.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(colour_);
}

// Colour stays on when NO_COLOR is unset or empty; any non-empty value turns it off.
bool colour_from_env_value(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

}  // namespace ventaro_routing::log
