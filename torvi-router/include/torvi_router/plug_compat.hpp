#pragma once

// Which chargers a vehicle can plug into, the power each delivers to it, and the text that
// shows a charger's plugs in a plan.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "routing_store/charger_records.hpp"

namespace torvi_router::soc_forecast {

// A usable charger's power for the vehicle and the text that describes its plugs.
struct ChargerPowerDisplay {
  double effective_kw = 0.0;
  std::string display;
};

// Whether the plug fits one of the vehicle's plugs; an empty plug list accepts every plug.
// Names compare trimmed and ASCII case-insensitively, "type2" and "type2_cable" as one.
[[nodiscard]] bool offer_matches_vehicle(std::string_view plug, std::span<const std::string> vehicle_plugs);

// Whether the charger has a plug for the vehicle: by its connector offers when it has any,
// else by its comma-separated plug list.
[[nodiscard]] bool charger_has_compatible_plug(const routing_store::ChargerRecord& charger,
                                               std::span<const std::string> vehicle_plugs);

// The charger's power for the vehicle, capped at `max_power_kw` when given, with its plug
// display text; none when it has no matching plug or delivers less than 0.05 kW.
[[nodiscard]] std::optional<ChargerPowerDisplay> charger_effective_kw_and_display(
    const routing_store::ChargerRecord& charger, std::span<const std::string> vehicle_plugs,
    std::optional<float> max_power_kw);

}  // namespace torvi_router::soc_forecast
