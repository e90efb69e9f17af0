#pragma once

#include <cmath>

namespace ventaro_routing {

inline constexpr double kEarthRadiusM = 6'371'000.0;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

// The haversine distance in metres between two points in radians, given the cosines of
// both latitudes, so that a caller measuring many points against one fixed point takes
// that point's cosine once.
inline double haversine_rad_m(double lat1, double lon1, double cos_lat1, double lat2, double lon2,
                              double cos_lat2) {
  const double s_lat = std::sin((lat2 - lat1) / 2.0);
  const double s_lon = std::sin((lon2 - lon1) / 2.0);
  // sin² of each half-difference is one factor: multiplying by the sine twice in turn
  // rounds differently in the last bit for some pairs.
  const double a = s_lat * s_lat + (cos_lat1 * cos_lat2) * (s_lon * s_lon);
  return 2.0 * kEarthRadiusM * std::asin(std::sqrt(a));
}

// Great-circle distance in metres by the haversine formula. Every distance of the
// program is computed here: degrees are converted to radians first, then subtracted.
inline double haversine_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  const double lat1 = lat1_deg * kDegToRad;
  const double lat2 = lat2_deg * kDegToRad;
  return haversine_rad_m(lat1, lon1_deg * kDegToRad, std::cos(lat1), lat2, lon2_deg * kDegToRad,
                         std::cos(lat2));
}

// Distances from many points to one fixed point, whose conversion and cosine are done once.
class HaversineTo {
 public:
  HaversineTo(double lat_deg, double lon_deg)
      : lat_(lat_deg * kDegToRad), lon_(lon_deg * kDegToRad), cos_lat_(std::cos(lat_)) {}

  // The same figure as haversine_m(lat_deg, lon_deg, fixed point).
  [[nodiscard]] double from(double lat_deg, double lon_deg) const {
    const double lat = lat_deg * kDegToRad;
    return haversine_rad_m(lat, lon_deg * kDegToRad, std::cos(lat), lat_, lon_, cos_lat_);
  }

 private:
  double lat_;
  double lon_;
  double cos_lat_;
};

// How far east of `from_deg` the longitude `lon_deg` lies, in [0, 360): longitudes are a
// circle, so 179.9 lies 0.2 degrees east of -179.9. NaN when either is not finite.
inline double degrees_east(double from_deg, double lon_deg) {
  const double east = std::fmod(lon_deg - from_deg, 360.0);
  if (!(east < 0.0)) return east;
  // A tiny negative remainder rounds to 360 when moved up: it lies at `from_deg`.
  const double moved = east + 360.0;
  return moved < 360.0 ? moved : 0.0;
}

// The longitudes from `west_deg` eastwards for `span_deg` degrees, across ±180° where they
// reach it; a span of 360 or more holds every longitude.
struct LongitudeArc {
  double west_deg = 0.0;
  double span_deg = 0.0;

  // False for a longitude that is not finite.
  [[nodiscard]] bool contains(double lon_deg) const {
    return degrees_east(west_deg, lon_deg) <= std::fmin(span_deg, 360.0);
  }
  [[nodiscard]] LongitudeArc widened(double margin_deg) const {
    return {west_deg - margin_deg, span_deg + 2.0 * margin_deg};
  }
};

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
