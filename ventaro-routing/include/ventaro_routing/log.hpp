#pragma once

// Leveled log events with a target (the module path, such as "ventaro_routing::graph").
// Every target has its own spdlog logger; all of them share one sink and one filter,
// which the server configures at start-up.

#include <spdlog/logger.h>

#include <memory>
#include <string_view>
#include <utility>

namespace ventaro_routing::log {

// The logger of a target, created on first use with the current sink and filter.
spdlog::logger& logger(std::string_view target);

// Replaces the sink of every logger, present and future. Tests capture lines this way.
void set_sink(std::shared_ptr<spdlog::sinks::sink> sink);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  logger(target).info(format, std::forward<Args>(args)...);
}

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  logger(target).warn(format, std::forward<Args>(args)...);
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  logger(target).error(format, std::forward<Args>(args)...);
}

}  // namespace ventaro_routing::log
