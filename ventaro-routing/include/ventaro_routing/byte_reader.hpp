#pragma once

// Reading packed little-endian records in place, and the overflow-safe offset
// arithmetic that every file check is written with.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace ventaro_routing {

static_assert(std::endian::native == std::endian::little, "file records are read in place as little-endian");

// The value of type T stored at `at`; the bytes need no alignment. The caller has
// checked that they lie inside the buffer.
template <class T>
requires std::is_trivially_copyable_v<T>
[[nodiscard]] inline T read_le(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <class T>
requires std::is_trivially_copyable_v<T>
[[nodiscard]] inline T read_le(std::span<const std::byte> bytes, std::uint64_t offset) {
  return read_le<T>(bytes.data() + offset);
}

// True when `size` bytes starting at `offset` lie inside a buffer of `length` bytes.
[[nodiscard]] constexpr bool range_fits(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
  return offset <= length && size <= length - offset;
}

// Unsigned 64-bit sum and product, or none when they overflow.
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

[[nodiscard]] constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// Unsigned 64-bit sum and product that stop at the largest value instead of wrapping.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return checked_add(a, b).value_or(UINT64_MAX);
}

[[nodiscard]] constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return checked_mul(a, b).value_or(UINT64_MAX);
}

}  // namespace ventaro_routing
