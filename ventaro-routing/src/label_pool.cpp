/*
 * Finds and reads a pool of text labels inside a byte buffer. At offset `at` the pool holds four
 * magic bytes, a little-endian 32-bit count, then count+1 little-endian 32-bit offsets into the
 * text data that follows them, the last offset being the data's size. locate_label_pool checks
 * that each of these ranges lies inside the buffer and returns the pool's positions and the offset
 * just past its data. lookup_label then takes a 1-based index, reads the pair of neighbouring
 * offsets as the label's start and end, and returns a view into the buffer only if those bytes are
 * valid UTF-8.
 */
#include "ventaro_routing/label_pool.hpp"

#include <cstring>

#include "ventaro_routing/byte_reader.hpp"

namespace ventaro_routing::graph {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const unsigned char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char min_second = 0x80;
    unsigned char max_second = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, and lone continuation bytes 0x80 to
    // 0xBF fall through to the rejecting branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) min_second = 0xA0;  // overlong
      if (lead == 0xED) max_second = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) min_second = 0x90;  // overlong
      if (lead == 0xF4) max_second = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // i is below size here, so this subtraction cannot wrap, and a sequence cut short by the end
    // of the text fails before any byte past the end is read.
    if (size - i < length) return false;
    if (text[i + 1] < min_second || text[i + 1] > max_second) return false;
    for (std::size_t k = 2; k < length; ++k) {
      // Continuation bytes must have the form 10xxxxxx.
      if ((text[i + k] & 0xC0U) != 0x80U) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::optional<LocatedLabelPool> locate_label_pool(std::span<const std::byte> file, std::uint64_t at,
                                                  const std::array<char, 4>& magic) {
  const std::uint64_t length = file.size();
  if (!range_fits(at, 8, length)) return std::nullopt;
  if (std::memcmp(file.data() + at, magic.data(), magic.size()) != 0) return std::nullopt;
  const auto count = read_le<std::uint32_t>(file, at + 4);
  const std::uint64_t offsets_at = at + 8;
  // Computed in 64 bits so that a count of 0xFFFFFFFF gives 0x400000000 rather than wrapping to
  // zero.
  const std::uint64_t table_size = (std::uint64_t{count} + 1) * 4;
  if (!range_fits(offsets_at, table_size, length)) return std::nullopt;
  const std::uint64_t data_at = offsets_at + table_size;
  const auto data_size = read_le<std::uint32_t>(file, offsets_at + std::uint64_t{count} * 4);
  if (!range_fits(data_at, data_size, length)) return std::nullopt;
  return LocatedLabelPool{LabelPool{true, offsets_at, data_at, count}, data_at + data_size};
}

std::optional<std::string_view> lookup_label(std::span<const std::byte> file, const LabelPool& pool,
                                             std::uint32_t index) {
  if (index == 0 || !pool.present || index > pool.count) return std::nullopt;
  const std::uint64_t entry_at = pool.offsets_at + std::uint64_t{index} * 4;
  // Label i spans offsets[i-1] to offsets[i]: index 1 reads the entries at offsets_at and
  // offsets_at+4.
  if (!range_fits(entry_at - 4, 8, file.size())) return std::nullopt;
  const auto start = read_le<std::uint32_t>(file, entry_at - 4);
  const auto end = read_le<std::uint32_t>(file, entry_at);
  if (end < start || !range_fits(pool.data_at, end, file.size())) return std::nullopt;
  const auto* text = reinterpret_cast<const unsigned char*>(file.data() + pool.data_at + start);
  const std::size_t size = end - start;
  if (!is_valid_utf8(text, size)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text), size);
}

}  // namespace ventaro_routing::graph
