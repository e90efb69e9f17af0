#pragma once

// Leveled log events with a target (the module path, such as "ventaro_routing::graph").
// Every target has its own spdlog logger; all of them share one sink, one line layout and
// one per-target filter, which the server configures at start-up. Until then events pass at
// INFO and above and are written without colour.

#include <spdlog/logger.h>

#include <memory>
#include <string_view>
#include <utility>

#include "ventaro_routing/log_filter.hpp"

namespace ventaro_routing::log {

struct Settings {
  Filter filter;
  bool colour = false;

  // The filter from TORVI_LOG and the colour from NO_COLOR.
  [[nodiscard]] static Settings from_environment();
};

// Lines go to standard output in the layout of `LineFormatter`; the filter applies to every
// logger, present and future.
void configure(const Settings& settings);

// The logger of a target, created on first use with the current sink and filter.
spdlog::logger& logger(std::string_view target);

// The least severe level that the current filter lets through for `target`.
spdlog::level::level_enum level_for(std::string_view target);

// Replaces the sink of every logger, present and future; it gets the current line layout.
// Tests capture lines this way.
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
