#include "routing_store/charger_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "ventaro_routing/error.hpp"

namespace routing_store {

using ventaro_routing::Error;

namespace {

Error os_error(int error_number) {
  return Error(std::system_category().message(error_number) + " (os error " + std::to_string(error_number) +
               ")");
}

std::string read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  std::string text;
  std::array<char, 65536> chunk{};
  for (;;) {
    const auto got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error_number = errno;
      ::close(fd);
      throw os_error(error_number);
    }
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::vector<ChargerOverlayRecord> load_charger_overlay_records(const std::filesystem::path& path) {
  const auto text =
      ventaro_routing::with_context("Failed to read charger overlay records: " + path.string(), [&] {
        auto whole = read_whole_file(path);
        if (!is_valid_utf8(whole)) throw Error("stream did not contain valid UTF-8");
        return whole;
      });
  return ventaro_routing::with_context("Failed to parse charger overlay records: " + path.string(),
                                       [&] { return parse_charger_overlay_records(text); });
}

ChargerRecord to_charger_record(ChargerOverlayRecord&& record) {
  return ChargerRecord{
      .id = record.id,
      .lat = record.lat,
      .lon = record.lon,
      .power_kw = record.power_kw,
      .type2_max_kw = record.type2_max_kw,
      .type2_cable_max_kw = record.type2_cable_max_kw,
      .operator_ = std::move(record.operator_),
      .network = std::move(record.network),
      .plug_types = std::move(record.plug_types),
      .connector_offers = std::move(record.connector_offers),
      .is_fast_dc = record.is_fast_dc,
  };
}

}  // namespace routing_store
