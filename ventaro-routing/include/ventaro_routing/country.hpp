#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ventaro_routing::graph {

// Country number k (1..46, as stored in an edge record) is entry k-1; its country bit,
// used in the overlay's country masks, is also k-1.
inline constexpr std::array<std::string_view, 46> COUNTRY_CODES = {
    "AT", "BE", "CH", "CZ", "DE", "DK", "ES", "FI", "FR", "GB", "HR", "HU", "IE", "IT", "LU", "NL",
    "NO", "PL", "PT", "RO", "SE", "SI", "SK", "BA", "BG", "GR", "LT", "LV", "EE", "RS", "ME", "MK",
    "AL", "XK", "BY", "UA", "MD", "AD", "MC", "LI", "SM", "VA", "MT", "CY", "IS", "TR"};

// The code of a stored country number; none for 0 and numbers above 46.
[[nodiscard]] constexpr std::optional<std::string_view> country_code(std::uint8_t number) {
  if (number == 0 || number > COUNTRY_CODES.size()) return std::nullopt;
  return COUNTRY_CODES[number - 1];
}

// The country bit (0..45) of an exact, case-sensitive two-letter code; none otherwise.
[[nodiscard]] constexpr std::optional<std::uint32_t> country_code_to_bit(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  for (std::uint32_t bit = 0; bit < COUNTRY_CODES.size(); ++bit) {
    if (COUNTRY_CODES[bit] == code) return bit;
  }
  return std::nullopt;
}

}  // namespace ventaro_routing::graph
