#include "startup.hpp"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "serve.hpp"
#include "socket_address.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/nav_session.hpp"
#include "torvi_router/precheck.hpp"
#include "torvi_router/service_dispatch.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/telemetry_sub.hpp"
#include "torvi_router/vehicle_config.hpp"
#include "ventaro_routing/log.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router_server {

ventaro_routing::EvConfig read_vehicle(const Args& args) {
  if (args.vehicle) return torvi_router::load_ev_config_named(args.config_dir, *args.vehicle);
  const std::filesystem::path default_file = args.config_dir / "vehicles" / "ventaro.yaml";
  // Only a path that cannot be examined (absent, a dangling link, unreadable folder) falls
  // back; a folder or an unreadable file there fails in the read.
  struct stat metadata {};
  if (::stat(default_file.c_str(), &metadata) != 0) return ventaro_routing::EvConfig::defaults();
  return torvi_router::load_ev_config_yaml(default_file);
}

void start_and_serve(const Args& args, torvi_router::Runtime& runtime) {
  const ventaro_routing::EvConfig vehicle = read_vehicle(args);
  auto profile = std::make_shared<const ventaro_routing::RoutingProfile>(
      ventaro_routing::EvProfile::from_config(vehicle));
  torvi_router::VehicleChargeInfo vehicle_charge = torvi_router::VehicleChargeInfo::from_config(vehicle);
  auto context =
      torvi_router::SpineRoutingContext::load_with_chargers(args.graph, args.overlay, args.charger_json);
  const auto precheck =
      args.no_precheck ? torvi_router::PrecheckSettings::relaxed() : torvi_router::PrecheckSettings::strict();
  // Returns at once: the subscribers connect in the background and only log their problems.
  // They run for the life of the process, as start_and_serve never returns normally.
  torvi_router::TelemetryHandle telemetry = torvi_router::start_telemetry_subscriber(args.compute_node_addr);
  // Constants of this server, not options, and the vehicle's battery for the arrival forecast.
  const torvi_router::NavWatchdogConfig nav_config{.battery_capacity_kwh = vehicle.battery_capacity_kwh};
  auto service = torvi_router::TorviRouterGrpc::spine_only(std::move(context), precheck, std::move(profile),
                                                           std::move(telemetry), std::move(vehicle_charge),
                                                           nav_config, args.spine_min_trip_km);

  const SocketAddress address = parse_socket_address(args.bind);
  ventaro_routing::log::info("torvi_router_server", "torvi-router-server listening on {}",
                             address.to_string());
  torvi_router::TorviEvRoutingServiceServer dispatch(std::move(service), runtime);
  serve(address, [&](grpc::ServerBuilder& builder) { dispatch.register_with(builder); });
}

}  // namespace torvi_router_server
