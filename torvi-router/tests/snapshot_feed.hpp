#pragma once

// In-process navigation tests: a vehicle snapshot channel of the test's own, read through a
// telemetry handle as a session reads the server's, and a small plan to follow.

#include <utility>

#include "torvi_router.pb.h"
#include "torvi_router/telemetry_sub.hpp"
#include "torvi_router/watch.hpp"

namespace test_support {

struct SnapshotFeed {
  std::pair<torvi_router::WatchSender<torvi_router::VehicleSnapshot>,
            torvi_router::WatchReceiver<torvi_router::VehicleSnapshot>>
      channel = torvi_router::make_watch(torvi_router::VehicleSnapshot{});
  torvi_router::WatchSender<torvi_router::VehicleSnapshot>& writer = channel.first;
  torvi_router::TelemetryHandle telemetry{channel.second, nullptr};
};

// Three points north along 10° E from 45° N, 0.01° apart (2224 m in all).
inline torvi_router::PlanRouteResponse northward_plan() {
  torvi_router::PlanRouteResponse plan;
  for (int i = 0; i < 3; ++i) {
    torvi_router::LatLon* point = plan.add_route_polyline();
    point->set_latitude(45.0 + 0.01 * i);
    point->set_longitude(10.0);
  }
  plan.set_total_distance_m(2224.0);
  return plan;
}

}  // namespace test_support
