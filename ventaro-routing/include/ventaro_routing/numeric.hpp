#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace ventaro_routing {

// Float-to-integer conversion that saturates at the target's range and maps NaN to 0,
// so that no conversion of an outside value is undefined.
template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<Float>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (value >= static_cast<Float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

}  // namespace ventaro_routing
