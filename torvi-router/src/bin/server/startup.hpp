#pragma once

#include "args.hpp"
#include "torvi_router/runtime.hpp"
#include "ventaro_routing/config.hpp"

namespace torvi_router_server {

// The vehicle description: the named vehicle's file, else "ventaro.yaml" when the file system
// can examine that path, else the built-in defaults.
[[nodiscard]] ventaro_routing::EvConfig read_vehicle(const Args& args);

// Start-up after the command line, in its fixed order: loads, service, listen address,
// announce line, then serving until the process is killed. The first failure throws
// ventaro_routing::Error and ends start-up.
void start_and_serve(const Args& args, torvi_router::Runtime& runtime);

}  // namespace torvi_router_server
