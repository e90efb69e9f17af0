#pragma once

#include <cmath>

namespace ventaro_routing {

inline constexpr double kEarthRadiusM = 6'371'000.0;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

// Great-circle distance in metres by the haversine formula. Every distance of the
// program is computed here: degrees are converted to radians first, then subtracted.
inline double haversine_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  const double lat1 = lat1_deg * kDegToRad;
  const double lat2 = lat2_deg * kDegToRad;
  const double dlat = lat2 - lat1;
  const double dlon = lon2_deg * kDegToRad - lon1_deg * kDegToRad;
  const double s_lat = std::sin(dlat / 2.0);
  const double s_lon = std::sin(dlon / 2.0);
  // sin² of each half-difference is one factor: multiplying by the sine twice in turn
  // rounds differently in the last bit for some pairs.
  const double a = s_lat * s_lat + (std::cos(lat1) * std::cos(lat2)) * (s_lon * s_lon);
  return 2.0 * kEarthRadiusM * std::asin(std::sqrt(a));
}

// Great-circle initial bearing from the first point to the second, in degrees in [0, 360).
inline double initial_bearing_deg(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  const double lat1 = lat1_deg * kDegToRad;
  const double lat2 = lat2_deg * kDegToRad;
  const double dlon = lon2_deg * kDegToRad - lon1_deg * kDegToRad;
  const double y = std::sin(dlon) * std::cos(lat2);
  const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dlon);
  const double degrees = std::atan2(y, x) * kRadToDeg;
  const double normalised = std::fmod(degrees + 360.0, 360.0);
  return normalised;
}

}  // namespace ventaro_routing
