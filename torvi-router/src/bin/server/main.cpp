#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <variant>

#include "args.hpp"
#include "error_report.hpp"
#include "startup.hpp"
#include "torvi_router/library_logs.hpp"
#include "torvi_router/runtime.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router_server {
namespace {

// Every connection takes a descriptor: the soft limit (often 1024) would be reached long before
// the hard one. A failure leaves the soft limit as it was.
void raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe or socket must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  raise_open_files_limit();

  std::optional<torvi_router::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const ventaro_routing::Error& error) {
    std::cerr << "Failed building the Runtime: " << error.to_string() << std::endl;
    return 101;
  }

  ventaro_routing::log::configure(ventaro_routing::log::Settings::from_environment());
  torvi_router::route_library_logs();

  const auto parsed = parse_args(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;

  try {
    start_and_serve(std::get<Args>(parsed), *runtime);
  } catch (const ventaro_routing::Error& error) {
    std::cerr << error_report(error) << std::flush;
    std::fflush(stdout);
    // Background tasks may be running by now; the process ends without waiting for them.
    std::_Exit(1);
  }
  return 0;
}

}  // namespace torvi_router_server

int main(int argc, char** argv) { return torvi_router_server::main(argc, argv); }
