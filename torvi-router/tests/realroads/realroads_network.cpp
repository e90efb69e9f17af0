/*
 * Finds the real-road network's folder from the environment, loads its graph, overlay and one of
 * its two station files into a routing context, and reads its trips. Every file of the network
 * shares one name stem, so each path is the folder joined with that stem plus a suffix.
 */
#include "realroads_network.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace realroads {

namespace {

constexpr const char* kName = "tiled";

std::filesystem::path file(const std::filesystem::path& dir, const char* suffix) {
  return dir / (std::string(kName) + suffix);
}

Place place_of(const nlohmann::json& end) {
  return {end.at("lat").get<double>(), end.at("lon").get<double>()};
}

}  // namespace

std::optional<std::filesystem::path> network_dir() {
  const char* dir = std::getenv("TORVI_REALROADS_DIR");
  // An unset or empty variable means there is no network, so tests that use it skip rather than
  // fail.
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  // Only the elevation graph's presence is checked here; the other files are opened later by
  // load_context and trips.
  if (!std::filesystem::exists(file(dir, ".v7-elev.vtrg"))) return std::nullopt;
  return std::filesystem::path(dir);
}

std::shared_ptr<const torvi_router::SpineRoutingContext> load_context(const std::filesystem::path& dir,
                                                                      bool dense_stations) {
  return torvi_router::SpineRoutingContext::load_with_chargers(
      file(dir, ".v7-elev.vtrg"), file(dir, ".spin"),
      file(dir, dense_stations ? ".dense.json" : ".chargers.json"));
}

std::vector<Trip> trips(const std::filesystem::path& dir) {
  std::ifstream in(file(dir, ".odpairs.json"));
  if (!in) throw std::runtime_error("cannot open the network's trips");
  std::vector<Trip> result;
  // Each entry needs "from" and "to" objects holding "lat" and "lon"; a missing key makes at()
  // throw.
  for (const auto& pair : nlohmann::json::parse(in)) {
    result.push_back({place_of(pair.at("from")), place_of(pair.at("to"))});
  }
  return result;
}

}  // namespace realroads
