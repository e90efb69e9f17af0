// The JSON reader of station files: nlohmann-json's event interface drives a small state
// machine that builds the records as they arrive, so that a key given twice is refused and
// every error names its line and column.

#include <array>
#include <bitset>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "routing_store/charger_records.hpp"
#include "ventaro_routing/error.hpp"

namespace routing_store {
namespace {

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

// Each field names the record member it fills; the member's type decides which values
// the field takes and whether the field may be left out.
template <class Record>
using Member =
    std::variant<std::int64_t Record::*, std::optional<std::int64_t> Record::*, std::uint32_t Record::*,
                 double Record::*, float Record::*, std::optional<float> Record::*, std::string Record::*,
                 std::optional<std::string> Record::*, bool Record::*, std::vector<ConnectorOffer> Record::*>;

template <class Record>
struct Field {
  std::string_view name;
  Member<Record> member;
};

// Field order is the order of the array form.
constexpr std::array<Field<ChargerOverlayRecord>, 17> kRecordFields{{
    {"id", &ChargerOverlayRecord::id},
    {"source", &ChargerOverlayRecord::source},
    {"lat", &ChargerOverlayRecord::lat},
    {"lon", &ChargerOverlayRecord::lon},
    {"power_kw", &ChargerOverlayRecord::power_kw},
    {"connector_offers", &ChargerOverlayRecord::connector_offers},
    {"type2_max_kw", &ChargerOverlayRecord::type2_max_kw},
    {"type2_cable_max_kw", &ChargerOverlayRecord::type2_cable_max_kw},
    {"operator", &ChargerOverlayRecord::operator_},
    {"network", &ChargerOverlayRecord::network},
    {"plug_types", &ChargerOverlayRecord::plug_types},
    {"is_fast_ac", &ChargerOverlayRecord::is_fast_ac},
    {"is_fast_dc", &ChargerOverlayRecord::is_fast_dc},
    {"nearest_node_id", &ChargerOverlayRecord::nearest_node_id},
    {"nearest_edge_from_node", &ChargerOverlayRecord::nearest_edge_from_node},
    {"nearest_edge_to_node", &ChargerOverlayRecord::nearest_edge_to_node},
    {"edge_offset_m", &ChargerOverlayRecord::edge_offset_m},
}};

constexpr std::array<Field<ConnectorOffer>, 3> kOfferFields{{
    {"plug", &ConnectorOffer::plug},
    {"count", &ConnectorOffer::count},
    {"power_kw", &ConnectorOffer::power_kw},
}};

// In the array form the values at these positions may be left out at the end; the
// first position after them that may not is the length an error reports.
constexpr std::size_t kFirstDefaultedPosition = 5;
constexpr std::size_t kFirstRequiredAfterDefaulted = 8;

template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

template <class T>
constexpr bool kMayBeLeftOut =
    !std::is_same_v<typename Unwrapped<T>::type, T> || std::is_same_v<T, std::vector<ConnectorOffer>>;

template <class Record, class T>
using MemberType = std::remove_reference_t<decltype(std::declval<Record&>().*std::declval<T>())>;

template <class Record>
bool is_required(const Field<Record>& field) {
  return std::visit([](auto member) { return !kMayBeLeftOut<MemberType<Record, decltype(member)>>; },
                    field.member);
}

template <class T>
constexpr std::string_view expected_name() {
  using Inner = typename Unwrapped<T>::type;
  if constexpr (std::is_same_v<Inner, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<Inner, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<Inner, double>) return "f64";
  if constexpr (std::is_same_v<Inner, float>) return "f32";
  if constexpr (std::is_same_v<Inner, std::string>) return "a string";
  if constexpr (std::is_same_v<Inner, bool>) return "a boolean";
  return "a sequence";
}

template <class Record, std::size_t N>
std::optional<std::size_t> field_index(const std::array<Field<Record>, N>& fields, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name == key) return i;
  }
  return std::nullopt;
}

// Whether a value fits a member: it does, it has the wrong type, or it is out of range.
enum class Fit { Ok, WrongType, WrongValue };

Fit assign(std::int64_t& target, Value& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) {
    target = *v;
    return Fit::Ok;
  }
  if (const auto* v = std::get_if<std::uint64_t>(&value)) {
    if (*v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Fit::WrongValue;
    target = static_cast<std::int64_t>(*v);
    return Fit::Ok;
  }
  return Fit::WrongType;
}

Fit assign(std::uint32_t& target, Value& value) {
  if (const auto* v = std::get_if<std::uint64_t>(&value)) {
    if (*v > std::numeric_limits<std::uint32_t>::max()) return Fit::WrongValue;
    target = static_cast<std::uint32_t>(*v);
    return Fit::Ok;
  }
  return std::holds_alternative<std::int64_t>(value) ? Fit::WrongValue : Fit::WrongType;
}

// Integers are numbers too.
std::optional<double> as_number(const Value& value) {
  if (const auto* v = std::get_if<double>(&value)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&value)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*v);
  return std::nullopt;
}

Fit assign(double& target, Value& value) {
  const auto number = as_number(value);
  if (!number) return Fit::WrongType;
  target = *number;
  return Fit::Ok;
}

Fit assign(float& target, Value& value) {
  const auto number = as_number(value);
  if (!number) return Fit::WrongType;
  // Out-of-range values become infinities as in IEEE rounding, without an undefined cast.
  if (*number > std::numeric_limits<float>::max()) {
    target = std::numeric_limits<float>::infinity();
  } else if (*number < std::numeric_limits<float>::lowest()) {
    target = -std::numeric_limits<float>::infinity();
  } else {
    target = static_cast<float>(*number);
  }
  return Fit::Ok;
}

Fit assign(std::string& target, Value& value) {
  auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return Fit::WrongType;
  target = std::move(*text);
  return Fit::Ok;
}

Fit assign(bool& target, Value& value) {
  const auto* flag = std::get_if<bool>(&value);
  if (flag == nullptr) return Fit::WrongType;
  target = *flag;
  return Fit::Ok;
}

// Offer lists are read element by element; only a value that is no list arrives here.
Fit assign(std::vector<ConnectorOffer>&, Value&) { return Fit::WrongType; }

// Null means none.
template <class T>
Fit assign(std::optional<T>& target, Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) {
    target.reset();
    return Fit::Ok;
  }
  T inner{};
  const auto fit = assign(inner, value);
  if (fit == Fit::Ok) target = std::move(inner);
  return fit;
}

// ---- The record handler -----------------------------------------------------------

using FieldsSeen = std::bitset<kRecordFields.size()>;
constexpr std::size_t kOffersField = 5;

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
  template <class Record>
  bool fill(Record& target, const Field<Record>& field, Value& value);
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
  // Only keys of record and offer objects name fields: keys inside an ignored value are
  // ignored with it, so they are never taken for a duplicate field.
  if (top.frame == Frame::RecordObject) {
    top.field = field_index(kRecordFields, key);
  } else if (top.frame == Frame::OfferObject) {
    top.field = field_index(kOfferFields, key);
  } else {
    top.field = std::nullopt;
  }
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
    case Target::RecordField:
      if (slot.field == kOffersField && std::holds_alternative<Seq>(value)) {
        record().connector_offers.clear();
        push(Frame::Offers);
        return true;
      }
      return fill(record(), kRecordFields[slot.field], value);
    case Target::OfferField:
      return fill(offer(), kOfferFields[slot.field], value);
    case Target::Ignored:
      if (std::holds_alternative<Map>(value) || std::holds_alternative<Seq>(value)) push(Frame::Skipped);
      return true;
  }
  return true;
}

template <class Record>
bool RecordHandler::fill(Record& target, const Field<Record>& field, Value& value) {
  return std::visit(
      [&](auto member) {
        auto& slot = target.*member;
        using T = std::remove_reference_t<decltype(slot)>;
        switch (assign(slot, value)) {
          case Fit::Ok:
            return true;
          case Fit::WrongType:
            return fail("invalid type: " + describe(value, float_text_) + ", expected " +
                        std::string(expected_name<T>()));
          case Fit::WrongValue:
            return fail("invalid value: " + describe(value, float_text_) + ", expected " +
                        std::string(expected_name<T>()));
        }
        return false;
      },
      field.member);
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

template <class Record, std::size_t N>
std::optional<std::string_view> first_missing(const std::array<Field<Record>, N>& fields,
                                              const FieldsSeen& seen) {
  for (std::size_t i = 0; i < N; ++i) {
    if (is_required(fields[i]) && !seen.test(i)) return fields[i].name;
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
  // Syntax errors name their line and column themselves; a number too large does not.
  if (dynamic_cast<const nlohmann::detail::parse_error*>(&ex) == nullptr) {
    position_.back_to_number_end();
    return fail(std::string(text));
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
  if (!nlohmann::json::sax_parse(first, last, &handler)) throw ventaro_routing::Error(handler.error());
  return handler.take_records();
}

}  // namespace routing_store
