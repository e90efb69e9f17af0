#pragma once

// The service the in-process PlanRoute benchmarks call: spine-only, relaxed precheck, the vehicle
// of an EvConfig, and a vehicle snapshot that nothing writes.

#include <memory>
#include <utility>

#include "torvi_router/grpc_service.hpp"
#include "torvi_router/precheck.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/watch.hpp"
#include "ventaro_routing/profile.hpp"

namespace bench_support {

inline std::shared_ptr<torvi_router::TorviRouterGrpc> relaxed_service(
    std::shared_ptr<const torvi_router::SpineRoutingContext> context,
    const ventaro_routing::EvConfig& config) {
  auto [snapshot_writer, snapshot_reader] = torvi_router::make_watch(torvi_router::VehicleSnapshot{});
  return torvi_router::TorviRouterGrpc::spine_only(
      std::move(context), torvi_router::PrecheckSettings::relaxed(),
      std::make_shared<const ventaro_routing::RoutingProfile>(
          ventaro_routing::EvProfile::from_config(config)),
      torvi_router::TelemetryHandle{std::move(snapshot_reader), nullptr},
      torvi_router::VehicleChargeInfo::from_config(config), torvi_router::NavWatchdogConfig{}, 60.0);
}

}  // namespace bench_support
