#pragma once

// The command line of the server.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace torvi_router_server {

struct Args {
  std::string bind;
  std::filesystem::path graph;
  std::filesystem::path overlay;
  std::optional<std::filesystem::path> charger_json;
  std::filesystem::path config_dir;
  std::optional<std::string> vehicle;
  std::string compute_node_addr;
  double spine_min_trip_km = 0.0;
  bool no_precheck = false;
};

// The options from the command line, else from their environment variables, else their
// defaults. When the parse ends the run instead, it has printed the help (on standard output)
// or the usage error (on standard error) and the result is the exit status: 0 after help, 2
// after a usage error.
[[nodiscard]] std::variant<Args, int> parse_args(int argc, const char* const* argv);

}  // namespace torvi_router_server
