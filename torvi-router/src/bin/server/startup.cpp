#include "startup.hpp"

#include <grpcpp/generic/async_generic_service.h>
#include <sys/stat.h>

#include "serve.hpp"
#include "socket_address.hpp"
#include "torvi_router/telemetry_sub.hpp"
#include "torvi_router/vehicle_config.hpp"
#include "ventaro_routing/log.hpp"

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

void start_and_serve(const Args& args, torvi_router::Runtime& /*runtime*/) {
  // The profile and the charging values are made from the vehicle as their builders land.
  [[maybe_unused]] const ventaro_routing::EvConfig vehicle = read_vehicle(args);

  // Still to be wired in, in this order, as their components land: the routing context
  // (graph, overlay, stations) and the precheck settings before the telemetry subscriber, the
  // watchdog settings and the service object after it.

  // Returns at once: the subscribers connect in the background and only log their problems.
  // They run for the life of the process, as start_and_serve never returns normally.
  const torvi_router::TelemetryHandle telemetry =
      torvi_router::start_telemetry_subscriber(args.compute_node_addr);

  const SocketAddress address = parse_socket_address(args.bind);
  ventaro_routing::log::info("torvi_router_server", "torvi-router-server listening on {}",
                             address.to_string());
  // Until the service object lands, gRPC's generic service answers every call UNIMPLEMENTED.
  grpc::CallbackGenericService no_methods;
  serve(address, [&](grpc::ServerBuilder& builder) { builder.RegisterCallbackGenericService(&no_methods); });
}

}  // namespace torvi_router_server
