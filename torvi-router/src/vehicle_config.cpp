#include "torvi_router/vehicle_config.hpp"

#include <string>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/io.hpp"
#include "ventaro_routing/utf8.hpp"

namespace torvi_router {

using ventaro_routing::Error;
using ventaro_routing::EvConfig;

EvConfig load_ev_config_named(const std::filesystem::path& config_dir, std::string_view name) {
  return load_ev_config_yaml(config_dir / "vehicles" / (std::string(name) + ".yaml"));
}

EvConfig load_ev_config_yaml(const std::filesystem::path& path) {
  const std::string text = ventaro_routing::with_context("read vehicle YAML " + path.string(), [&] {
    std::string content = ventaro_routing::read_file(path);
    if (!ventaro_routing::is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
    return content;
  });
  return ventaro_routing::with_context("parse vehicle YAML " + path.string(),
                                       [&] { return ventaro_routing::ev_config_from_yaml(text); });
}

}  // namespace torvi_router
