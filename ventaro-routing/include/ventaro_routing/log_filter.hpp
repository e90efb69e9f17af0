#pragma once

// The per-target level filter of the log events, read from comma-separated directives such
// as "warn,ventaro_routing::graph=info". A directive is a level alone (the default for every
// target), a target alone (every level of that target) or "target=level". A target matches
// every event target it is a prefix of; the longest match decides, and of equal ones the
// later. An event target that no directive matches passes at ERROR only.

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro_routing::log {

class Filter {
 public:
  // The filter "info": every target at INFO and above.
  Filter();

  // The filter of the directives, or nothing when any of them does not parse. Empty text is a
  // filter without directives.
  [[nodiscard]] static std::optional<Filter> parse(std::string_view directives);

  // The filter of an environment variable's value: "info" when it is unset (null), not UTF-8
  // text or does not parse.
  [[nodiscard]] static Filter from_env_value(const char* value);

  // The least severe level that passes for events of `target` (`off` when none passes).
  [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct Directive {
    std::optional<std::string> target;  // none: applies to every target
    spdlog::level::level_enum level;
  };

  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  static std::optional<std::optional<Directive>> parse_directive(std::string_view text);

  std::vector<Directive> directives_;
};

}  // namespace ventaro_routing::log
