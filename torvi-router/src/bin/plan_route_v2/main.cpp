// A small client of PlanRouteV2 for trying the server by hand:
//   plan-route-v2 ADDRESS START_LAT START_LON DEST_LAT DEST_LON [INITIAL_SOC_PERCENT]
// It prints the plan's totals, its charging stops and warnings, its state-of-charge profile and
// its maneuvers.

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "torvi_router.grpc.pb.h"

namespace {

// Prints to standard output. When `success` is false only the first line appears, because the
// plan's totals and lists are then skipped.
void print_plan(const torvi_router::PlanRouteResponse& plan) {
  fmt::print("success: {}, message: {}\n", plan.success(), plan.message());
  if (!plan.success()) return;
  // Distance arrives in metres and is shown in kilometres, so 12345 m prints as "12.3 km". Time
  // and energy are rounded to whole seconds and watt-hours.
  fmt::print("distance {:.1f} km, time {:.0f} s, energy {:.0f} Wh, arrival {:.1f} %\n",
             plan.total_distance_m() / 1000.0, plan.total_time_s(), plan.total_energy_wh(),
             plan.arrival_soc_percent());
  fmt::print("{} nodes, {} legs, {} elevation samples\n", plan.osm_node_ids_size(), plan.legs_size(),
             plan.elevation_profile_size());
  for (const auto& stop : plan.charge_stops()) {
    // Each stop gets one line, ending in ", requested" only when `is_user_requested()` is true.
    fmt::print("charge at {:.1f} km: {} ({}), {:.1f} % → {:.1f} %, {:.0f} s at {:.1f} kW{}\n",
               stop.distance_along_m() / 1000.0, stop.station_label(), stop.station_plug_display(),
               stop.arrival_soc_percent(), stop.departure_soc_percent(), stop.charge_time_s(),
               stop.station_plug_power_kw(), stop.is_user_requested() ? ", requested" : "");
  }
  for (const auto& warning : plan.warnings()) fmt::print("warning: {}\n", warning);
  fmt::print("state of charge:\n");
  for (const auto& sample : plan.soc_profile()) {
    fmt::print("  {:9.0f} m  {:6.2f} %\n", sample.distance_m(), sample.soc_percent());
  }
  fmt::print("maneuvers:\n");
  for (const auto& maneuver : plan.maneuvers()) {
    fmt::print("  {:3}  {:9.0f} m  kind {:2}  {}\n", maneuver.id(), maneuver.distance_along_route_m(),
               maneuver.kind(), maneuver.street_name());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // `argc` counts the program name as well. Five positional values are therefore 6, and the
  // optional initial state of charge makes 7.
  if (argc != 6 && argc != 7) {
    fmt::print(stderr,
               "usage: plan-route-v2 ADDRESS START_LAT START_LON DEST_LAT DEST_LON [INITIAL_SOC_PERCENT]\n");
    return 2;
  }
  // `std::stod` throws on text that is not a number or is out of range. The catch below reports
  // this with exit status 2, the same status as a usage error.
  try {
    torvi_router::PlanRouteRequest request;
    request.mutable_current_position()->set_latitude(std::stod(argv[2]));
    request.mutable_current_position()->set_longitude(std::stod(argv[3]));
    request.mutable_destination()->set_latitude(std::stod(argv[4]));
    request.mutable_destination()->set_longitude(std::stod(argv[5]));
    // Without the sixth argument the field is left unset, so the request carries protobuf's
    // default for it.
    if (argc == 7) request.set_initial_soc_percent(std::stod(argv[6]));

    // A plain-text channel without TLS, to the address exactly as given on the command line.
    auto stub = torvi_router::TorviEvRoutingService::NewStub(
        grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    // A call running longer than 60 s ends with a deadline status, which takes the failure path
    // below with exit status 1.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    torvi_router::PlanRouteResponse plan;
    const grpc::Status status = stub->PlanRouteV2(&context, request, &plan);
    if (!status.ok()) {
      // The status code is printed as its integer value after the message.
      fmt::print(stderr, "PlanRouteV2 failed: {} ({})\n", status.error_message(),
                 static_cast<int>(status.error_code()));
      return 1;
    }
    print_plan(plan);
  } catch (const std::exception& error) {
    fmt::print(stderr, "plan-route-v2: {}\n", error.what());
    return 2;
  }
  return 0;
}
