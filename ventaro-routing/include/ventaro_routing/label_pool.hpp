#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ventaro_routing::graph {

// A label pool block of the file (TREF, TNAM, TDST or TJXR). Label i (1-based) is the
// data from offsets[i-1] to offsets[i]; the offsets are checked only on lookup.
struct LabelPool {
  bool present = false;
  std::uint64_t offsets_at = 0;  // block + 8
  std::uint64_t data_at = 0;     // block + 12 + 4 * count
  std::uint32_t count = 0;
};

// A valid pool found in the file, and the offset just past its data.
struct LocatedLabelPool {
  LabelPool pool;
  std::uint64_t end = 0;
};

// The pool block with `magic` at `at`, when a valid one starts there.
[[nodiscard]] std::optional<LocatedLabelPool> locate_label_pool(std::span<const std::byte> file,
                                                                std::uint64_t at,
                                                                const std::array<char, 4>& magic);

// Label `index` of `pool` as a view into the file; none for index 0, an absent pool, an
// index above the count, offsets outside the file or running backwards, or bytes that
// are not valid UTF-8.
[[nodiscard]] std::optional<std::string_view> lookup_label(std::span<const std::byte> file,
                                                           const LabelPool& pool, std::uint32_t index);

}  // namespace ventaro_routing::graph
