#include "routing_store/charger_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <variant>

#include "ventaro_routing/error.hpp"

namespace routing_store {

using ventaro_routing::Error;

namespace {

// ---- Reading the text -------------------------------------------------------------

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

// ---- Line and column of the reader --------------------------------------------------

// Line (from 1) and column (bytes of the line read so far) of the last character the
// JSON reader took, so that errors found by the record handler can name a position.
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  // Before the last character; the reader takes one character past a number to find
  // its end, so a number ends there.
  std::uint64_t previous_line = 1;
  std::uint64_t previous_column = 0;
  char last = '\0';

  void advance(char taken) {
    previous_line = line;
    previous_column = column;
    last = taken;
    if (taken == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  // The position at the end of a number that has just been read.
  void back_to_number_end() {
    if (last >= '0' && last <= '9') return;  // the number ended the text
    line = previous_line;
    column = previous_column;
  }
};

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, TextPosition* position) : at_(at), position_(position) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    position_->advance(*at_);
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  TextPosition* position_;
};

// ---- Values and fields ------------------------------------------------------------

// One JSON value as the record handler sees it; containers only by their kind.
struct Map {};
struct Seq {};
using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Map, Seq>;

// How a value that the field does not take is named in the error.
std::string describe(const Value& value, std::string_view float_text) {
  struct Describe {
    std::string_view float_text;
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool v) const { return std::string("boolean `") + (v ? "true" : "false") + "`"; }
    std::string operator()(std::int64_t v) const { return "integer `" + std::to_string(v) + "`"; }
    std::string operator()(std::uint64_t v) const { return "integer `" + std::to_string(v) + "`"; }
    std::string operator()(double) const { return "floating point `" + std::string(float_text) + "`"; }
    std::string operator()(const std::string& v) const { return "string " + nlohmann::json(v).dump(); }
    std::string operator()(Map) const { return "map"; }
    std::string operator()(Seq) const { return "sequence"; }
  };
  return std::visit(Describe{float_text}, value);
}

enum class Kind { I64, U32, F64, F32, Text, Boolean, Offers };

std::string_view expected_name(Kind kind) {
  switch (kind) {
    case Kind::I64:
      return "i64";
    case Kind::U32:
      return "u32";
    case Kind::F64:
      return "f64";
    case Kind::F32:
      return "f32";
    case Kind::Text:
      return "a string";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Offers:
      return "a sequence";
  }
  return "";
}

struct FieldSpec {
  std::string_view name;
  Kind kind;
  bool required;
};

// Field order is the order of the array form.
constexpr std::array<FieldSpec, 17> kRecordFields{{
    {"id", Kind::I64, true},
    {"source", Kind::Text, true},
    {"lat", Kind::F64, true},
    {"lon", Kind::F64, true},
    {"power_kw", Kind::F32, false},
    {"connector_offers", Kind::Offers, false},
    {"type2_max_kw", Kind::F32, false},
    {"type2_cable_max_kw", Kind::F32, false},
    {"operator", Kind::Text, false},
    {"network", Kind::Text, false},
    {"plug_types", Kind::Text, false},
    {"is_fast_ac", Kind::Boolean, true},
    {"is_fast_dc", Kind::Boolean, true},
    {"nearest_node_id", Kind::I64, false},
    {"nearest_edge_from_node", Kind::I64, false},
    {"nearest_edge_to_node", Kind::I64, false},
    {"edge_offset_m", Kind::F32, false},
}};

constexpr std::array<FieldSpec, 3> kOfferFields{{
    {"plug", Kind::Text, true},
    {"count", Kind::U32, true},
    {"power_kw", Kind::F32, true},
}};

// In the array form the values at these positions may be left out at the end; the
// first position after them that may not is the length an error reports.
constexpr std::size_t kFirstDefaultedPosition = 5;
constexpr std::size_t kFirstRequiredAfterDefaulted = 8;

template <std::size_t N>
std::optional<std::size_t> field_index(const std::array<FieldSpec, N>& fields, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name == key) return i;
  }
  return std::nullopt;
}

float to_f32(double value) {
  // Out-of-range values become infinities as in IEEE rounding, without an undefined cast.
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// A converted scalar of one field kind, or the error text if the value does not fit.
struct Converted {
  std::variant<std::monostate, std::int64_t, std::uint32_t, double, float, std::string, bool> value;
  std::string error;
};

Converted convert(Kind kind, Value&& value, std::string_view float_text) {
  const auto invalid_type = [&] {
    return Converted{
        {},
        "invalid type: " + describe(value, float_text) + ", expected " + std::string(expected_name(kind))};
  };
  const auto invalid_value = [&] {
    return Converted{
        {},
        "invalid value: " + describe(value, float_text) + ", expected " + std::string(expected_name(kind))};
  };
  switch (kind) {
    case Kind::I64:
      if (const auto* v = std::get_if<std::int64_t>(&value)) return {*v, {}};
      if (const auto* v = std::get_if<std::uint64_t>(&value)) {
        if (*v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value();
        return {static_cast<std::int64_t>(*v), {}};
      }
      return invalid_type();
    case Kind::U32:
      if (const auto* v = std::get_if<std::uint64_t>(&value)) {
        if (*v > std::numeric_limits<std::uint32_t>::max()) return invalid_value();
        return {static_cast<std::uint32_t>(*v), {}};
      }
      if (std::holds_alternative<std::int64_t>(value)) return invalid_value();
      return invalid_type();
    case Kind::F64:
    case Kind::F32: {
      double number = 0.0;
      if (const auto* v = std::get_if<double>(&value)) {
        number = *v;
      } else if (const auto* v = std::get_if<std::int64_t>(&value)) {
        number = static_cast<double>(*v);
      } else if (const auto* v = std::get_if<std::uint64_t>(&value)) {
        number = static_cast<double>(*v);
      } else {
        return invalid_type();
      }
      if (kind == Kind::F32) return {to_f32(number), {}};
      return {number, {}};
    }
    case Kind::Text:
      if (auto* v = std::get_if<std::string>(&value)) return {std::move(*v), {}};
      return invalid_type();
    case Kind::Boolean:
      if (const auto* v = std::get_if<bool>(&value)) return {*v, {}};
      return invalid_type();
    case Kind::Offers:
      break;
  }
  return invalid_type();
}

template <class T>
T take(Converted& converted) {
  return std::get<T>(std::move(converted.value));
}

void store_record_field(ChargerOverlayRecord& record, std::size_t index, Converted&& c) {
  switch (index) {
    case 0:
      record.id = take<std::int64_t>(c);
      break;
    case 1:
      record.source = take<std::string>(c);
      break;
    case 2:
      record.lat = take<double>(c);
      break;
    case 3:
      record.lon = take<double>(c);
      break;
    case 4:
      record.power_kw = take<float>(c);
      break;
    case 6:
      record.type2_max_kw = take<float>(c);
      break;
    case 7:
      record.type2_cable_max_kw = take<float>(c);
      break;
    case 8:
      record.operator_ = take<std::string>(c);
      break;
    case 9:
      record.network = take<std::string>(c);
      break;
    case 10:
      record.plug_types = take<std::string>(c);
      break;
    case 11:
      record.is_fast_ac = take<bool>(c);
      break;
    case 12:
      record.is_fast_dc = take<bool>(c);
      break;
    case 13:
      record.nearest_node_id = take<std::int64_t>(c);
      break;
    case 14:
      record.nearest_edge_from_node = take<std::int64_t>(c);
      break;
    case 15:
      record.nearest_edge_to_node = take<std::int64_t>(c);
      break;
    case 16:
      record.edge_offset_m = take<float>(c);
      break;
    default:
      break;
  }
}

void store_offer_field(ConnectorOffer& offer, std::size_t index, Converted&& c) {
  switch (index) {
    case 0:
      offer.plug = take<std::string>(c);
      break;
    case 1:
      offer.count = take<std::uint32_t>(c);
      break;
    case 2:
      offer.power_kw = take<float>(c);
      break;
    default:
      break;
  }
}

// ---- The record handler -----------------------------------------------------------

using FieldsSeen = std::bitset<kRecordFields.size()>;

// Receives the reader's events and builds the records as they arrive. Containers that
// are being read form a stack; a value is placed according to the innermost one.
class RecordHandler : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RecordHandler(TextPosition& position) : position_(position) {}

  std::vector<ChargerOverlayRecord> take_records() { return std::move(records_); }
  [[nodiscard]] const std::string& error() const { return error_; }

  bool null() override { return on_value(nullptr); }
  bool boolean(bool value) override { return on_value(value); }
  bool number_integer(number_integer_t value) override { return on_number(std::int64_t{value}); }
  bool number_unsigned(number_unsigned_t value) override { return on_number(std::uint64_t{value}); }
  bool number_float(number_float_t value, const string_t& text) override {
    float_text_ = text;
    return on_number(double{value});
  }
  bool string(string_t& value) override { return on_value(std::move(value)); }
  bool binary(binary_t&) override { return on_value(Seq{}); }
  bool start_object(std::size_t) override { return on_container(Map{}); }
  bool start_array(std::size_t) override { return on_container(Seq{}); }
  bool key(string_t& key) override;
  bool end_object() override { return on_end(); }
  bool end_array() override { return on_end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override;

 private:
  enum class Frame { Records, RecordObject, RecordArray, Offers, OfferObject, OfferArray, Skipped };

  struct Open {
    Frame frame;
    std::size_t next_position = 0;     // array forms: position of the next value
    std::optional<std::size_t> field;  // object forms: field of the current key, none if ignored
    FieldsSeen seen;
  };

  void push(Frame frame) { stack_.push_back(Open{frame, 0, std::nullopt, {}}); }

  bool fail(std::string message) {
    error_ = std::move(message) + " at line " + std::to_string(position_.line) + " column " +
             std::to_string(position_.column);
    return false;
  }

  // Where the next value goes: the field it fills, or none when it is ignored.
  struct Slot {
    enum class Target { TopLevel, Record, Offer, RecordField, OfferField, Ignored } target;
    std::size_t field = 0;
  };
  std::optional<Slot> next_slot();
  bool place(const Slot& slot, Value&& value);
  bool on_value(Value&& value);
  bool on_number(Value&& value);
  bool on_container(Value&& kind);
  bool on_end();
  bool finish_record_object(const FieldsSeen& seen);
  bool finish_offer_object(const FieldsSeen& seen);

  ChargerOverlayRecord& record() { return current_record_; }
  ConnectorOffer& offer() { return current_record_.connector_offers.back(); }

  TextPosition& position_;
  std::vector<Open> stack_;
  std::vector<ChargerOverlayRecord> records_;
  ChargerOverlayRecord current_record_;
  std::string float_text_;
  std::string error_;
};

bool RecordHandler::key(string_t& key) {
  auto& top = stack_.back();
  top.field =
      top.frame == Frame::RecordObject ? field_index(kRecordFields, key) : field_index(kOfferFields, key);
  if (top.field) {
    if (top.seen.test(*top.field)) return fail("duplicate field `" + key + "`");
    top.seen.set(*top.field);
  }
  return true;
}

std::optional<RecordHandler::Slot> RecordHandler::next_slot() {
  using Target = Slot::Target;
  if (stack_.empty()) return Slot{Target::TopLevel};
  auto& top = stack_.back();
  switch (top.frame) {
    case Frame::Records:
      return Slot{Target::Record};
    case Frame::Offers:
      return Slot{Target::Offer};
    case Frame::RecordObject:
      return top.field ? Slot{Target::RecordField, *top.field} : Slot{Target::Ignored};
    case Frame::OfferObject:
      return top.field ? Slot{Target::OfferField, *top.field} : Slot{Target::Ignored};
    case Frame::RecordArray: {
      const auto at = top.next_position++;
      return at < kRecordFields.size() ? Slot{Target::RecordField, at} : Slot{Target::Ignored};
    }
    case Frame::OfferArray: {
      const auto at = top.next_position++;
      return at < kOfferFields.size() ? Slot{Target::OfferField, at} : Slot{Target::Ignored};
    }
    case Frame::Skipped:
      return Slot{Target::Ignored};
  }
  return std::nullopt;
}

bool RecordHandler::place(const Slot& slot, Value&& value) {
  using Target = Slot::Target;
  switch (slot.target) {
    case Target::TopLevel:
      if (std::holds_alternative<Seq>(value)) {
        push(Frame::Records);
        return true;
      }
      return fail("invalid type: " + describe(value, float_text_) + ", expected a sequence");
    case Target::Record:
      current_record_ = {};
      if (std::holds_alternative<Map>(value))
        push(Frame::RecordObject);
      else if (std::holds_alternative<Seq>(value))
        push(Frame::RecordArray);
      else
        return fail("invalid type: " + describe(value, float_text_) +
                    ", expected struct ChargerOverlayRecord");
      return true;
    case Target::Offer:
      record().connector_offers.emplace_back();
      if (std::holds_alternative<Map>(value))
        push(Frame::OfferObject);
      else if (std::holds_alternative<Seq>(value))
        push(Frame::OfferArray);
      else
        return fail("invalid type: " + describe(value, float_text_) + ", expected struct ConnectorOffer");
      return true;
    case Target::RecordField: {
      const auto& spec = kRecordFields[slot.field];
      if (spec.kind == Kind::Offers && std::holds_alternative<Seq>(value)) {
        record().connector_offers.clear();
        push(Frame::Offers);
        return true;
      }
      // A fresh record holds none in every optional field, and each field is set once.
      if (!spec.required && spec.kind != Kind::Offers && std::holds_alternative<std::nullptr_t>(value))
        return true;
      auto converted = convert(spec.kind, std::move(value), float_text_);
      if (!converted.error.empty()) return fail(std::move(converted.error));
      store_record_field(record(), slot.field, std::move(converted));
      return true;
    }
    case Target::OfferField: {
      auto converted = convert(kOfferFields[slot.field].kind, std::move(value), float_text_);
      if (!converted.error.empty()) return fail(std::move(converted.error));
      store_offer_field(offer(), slot.field, std::move(converted));
      return true;
    }
    case Target::Ignored:
      if (std::holds_alternative<Map>(value) || std::holds_alternative<Seq>(value)) push(Frame::Skipped);
      return true;
  }
  return true;
}

bool RecordHandler::on_value(Value&& value) {
  const auto slot = next_slot();
  return slot && place(*slot, std::move(value));
}

bool RecordHandler::on_number(Value&& value) {
  const auto slot = next_slot();
  if (!slot) return false;
  // Errors name the number's end; reading on moves the position past it again.
  const auto saved = position_;
  position_.back_to_number_end();
  const bool placed = place(*slot, std::move(value));
  position_ = saved;
  return placed;
}

bool RecordHandler::on_container(Value&& kind) { return on_value(std::move(kind)); }

bool RecordHandler::on_end() {
  const auto closed = stack_.back();
  stack_.pop_back();
  switch (closed.frame) {
    case Frame::RecordObject:
      return finish_record_object(closed.seen);
    case Frame::RecordArray:
      if (closed.next_position != kRecordFields.size()) {
        auto reported = closed.next_position;
        if (reported >= kFirstDefaultedPosition && reported < kFirstRequiredAfterDefaulted) {
          reported = kFirstRequiredAfterDefaulted;
        }
        return fail("invalid length " + std::to_string(reported) +
                    ", expected struct ChargerOverlayRecord with 17 elements");
      }
      records_.push_back(std::move(current_record_));
      return true;
    case Frame::OfferObject:
      return finish_offer_object(closed.seen);
    case Frame::OfferArray:
      if (closed.next_position != kOfferFields.size()) {
        return fail("invalid length " + std::to_string(closed.next_position) +
                    ", expected struct ConnectorOffer with 3 elements");
      }
      return true;
    case Frame::Records:
    case Frame::Offers:
    case Frame::Skipped:
      return true;
  }
  return true;
}

template <std::size_t N>
std::optional<std::string_view> first_missing(const std::array<FieldSpec, N>& fields,
                                              const FieldsSeen& seen) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen.test(i)) return fields[i].name;
  }
  return std::nullopt;
}

bool RecordHandler::finish_record_object(const FieldsSeen& seen) {
  if (const auto missing = first_missing(kRecordFields, seen))
    return fail("missing field `" + std::string(*missing) + "`");
  records_.push_back(std::move(current_record_));
  return true;
}

bool RecordHandler::finish_offer_object(const FieldsSeen& seen) {
  if (const auto missing = first_missing(kOfferFields, seen))
    return fail("missing field `" + std::string(*missing) + "`");
  return true;
}

bool RecordHandler::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
  // The reader's text starts with its own error id in brackets, which says nothing to a user.
  std::string_view text = ex.what();
  if (const auto bracket = text.find("] ");
      !text.empty() && text.front() == '[' && bracket != std::string_view::npos) {
    text.remove_prefix(bracket + 2);
  }
  error_ = std::string(text);
  return false;
}

}  // namespace

std::vector<ChargerOverlayRecord> parse_charger_overlay_records(std::string_view text) {
  TextPosition position;
  RecordHandler handler(position);
  const CountingIterator first(text.data(), &position);
  const CountingIterator last(text.data() + text.size(), &position);
  if (!nlohmann::json::sax_parse(first, last, &handler)) throw Error(handler.error());
  return handler.take_records();
}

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
