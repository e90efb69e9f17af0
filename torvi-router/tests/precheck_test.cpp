/*
 * Tests check_request_freshness, which judges a route request's GPS fix time and CAN snapshot time
 * against a given now, under strict or relaxed PrecheckSettings. A boundary table is run under
 * both presets. Then the presets' values and extreme times are pinned.
 */
#include "torvi_router/precheck.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace torvi_router {
namespace {

// Now, in Unix milliseconds, the unit of both request times.
constexpr std::int64_t now = 1'700'000'000'000;

// A missing fix_time leaves current_position unset. The CAN time is always written, so a 0 or
// negative value serves as no snapshot.
TorviEvRouteRequest request_with(std::optional<std::int64_t> fix_time, std::int64_t can_time) {
  TorviEvRouteRequest request;
  if (fix_time) request.mutable_current_position()->set_fix_time_unix_ms(*fix_time);
  request.set_vehicle_can_snapshot_unix_ms(can_time);
  return request;
}

struct Case {
  const char* name;
  std::optional<std::int64_t> fix_time;
  std::int64_t can_time;
  TorviRoutePrecheckFailure strict;
  TorviRoutePrecheckFailure relaxed;
};

constexpr auto none = TorviRoutePrecheckNone;
constexpr auto gps = TorviRoutePrecheckGpsMissingOrStale;
constexpr auto can = TorviRoutePrecheckCanStaleOrMissing;

// Each age limit is inclusive, so 1 ms more fails, and a time up to 60 s ahead passes in both
// modes. Relaxed has no CAN age limit and needs no snapshot. When both times fail, GPS is the
// failure returned.
const Case cases[] = {
    {"fresh", now - 1000, now - 1000, none, none},
    {"no position", std::nullopt, now, gps, gps},
    {"fix time 0", 0, now, gps, gps},
    {"negative fix time", -5, now, gps, gps},
    {"fix at the strict age limit", now - 120'000, now, none, none},
    {"fix 1 ms over the strict limit", now - 120'001, now, gps, none},
    {"fix at the relaxed age limit", now - 600'000, now, gps, none},
    {"fix 1 ms over the relaxed limit", now - 600'001, now, gps, gps},
    {"fix 60 s ahead", now + 60'000, now, none, none},
    {"fix 60.001 s ahead", now + 60'001, now, gps, gps},
    {"no CAN time", now, 0, can, none},
    {"negative CAN time", now, -1, can, none},
    {"CAN at the age limit", now, now - 300'000, none, none},
    {"CAN 1 ms over the age limit", now, now - 300'001, can, none},
    {"CAN 60 s ahead", now, now + 60'000, none, none},
    {"CAN 60.001 s ahead", now, now + 60'001, can, none},
    {"both fail: only GPS is reported", std::nullopt, 0, gps, gps},
};

TEST(Precheck, StrictAndRelaxedSettingsOnEveryBoundary) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = request_with(c.fix_time, c.can_time);
    EXPECT_EQ(check_request_freshness(request, PrecheckSettings::strict(), now), c.strict);
    EXPECT_EQ(check_request_freshness(request, PrecheckSettings::relaxed(), now), c.relaxed);
  }
}

TEST(Precheck, SettingsOfTheTwoModes) {
  const auto strict = PrecheckSettings::strict();
  EXPECT_EQ(strict.gps_max_age_ms, 120'000);
  EXPECT_EQ(strict.can_max_age_ms, 300'000);
  EXPECT_TRUE(strict.require_can_snapshot);
  const auto relaxed = PrecheckSettings::relaxed();
  EXPECT_EQ(relaxed.gps_max_age_ms, 600'000);
  EXPECT_FALSE(relaxed.can_max_age_ms.has_value());
  EXPECT_FALSE(relaxed.require_can_snapshot);
}

// Ages at the ends of the int64 range must not wrap. A fix at INT64_MAX seen from 0 fails on GPS,
// and so does a fix at 1 seen from INT64_MAX.
TEST(Precheck, ExtremeTimesDoNotOverflow) {
  const auto request = request_with(INT64_MAX, INT64_MAX);
  EXPECT_EQ(check_request_freshness(request, PrecheckSettings::strict(), 0), gps);
  const auto old = request_with(1, 1);
  EXPECT_EQ(check_request_freshness(old, PrecheckSettings::strict(), INT64_MAX), gps);
}

}  // namespace
}  // namespace torvi_router
