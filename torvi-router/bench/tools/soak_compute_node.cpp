// A compute node for the PlanRoute soak: serves both streams on 127.0.0.1:PORT, each call with
// one message and then held open, until the process is killed.
//   soak-compute-node PORT

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "compute_node_server.hpp"
#include "navigation.pb.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: soak-compute-node PORT\n";
    return 2;
  }
  navigation::GpsUpdate gps;
  gps.mutable_position()->set_latitude(47.5);
  gps.mutable_position()->set_longitude(9.5);
  navigation::VehicleTelemetryUpdate telemetry;
  telemetry.set_soc_percent(80.0);
  telemetry.set_source_ok(true);
  test_support::ComputeNodeServer node(std::atoi(argv[1]));
  node.script(test_support::ComputeStream::kGps, {test_support::stream_and_hold({gps.SerializeAsString()})});
  node.script(test_support::ComputeStream::kTelemetry,
              {test_support::stream_and_hold({telemetry.SerializeAsString()})});
  std::cout << "serving" << std::endl;
  for (;;) ::pause();
}
