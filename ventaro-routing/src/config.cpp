/*
 * Reads an EvConfig from YAML text. yaml-cpp parses it, and a Reader walks the single document's
 * top-level map, handing each known key to the reader bound for it in the field table, which
 * converts the node and stores it in the matching member. Scalars are classified with the YAML 1.2
 * core-schema parsers below. The source text is kept beside the nodes so that an empty value can
 * be told from an explicit null. Failures are thrown as Error carrying the field path and a
 * one-based line and column.
 */
#include "ventaro_routing/config.hpp"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <variant>

#include "ventaro_routing/error.hpp"

namespace ventaro_routing {
namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  for (auto option : options) {
    if (text == option) return true;
  }
  return false;
}

// True only for a nonempty run of ASCII digits, so signs, points and spaces all fail.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// YAML 1.2 core-schema integers: decimal (no leading zeros), 0x, 0o and 0b forms, signed.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A base prefix counts only with a digit after it: "0x" alone falls to the decimal branch, where
  // is_digits rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  } else if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // from_chars reports a value above the uint64 range as an error, and a leftover character, as in
  // "0x1g", rejects the whole text.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negative limit is one larger, so "-9223372036854775808" passes with a magnitude of 2^63.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0)) {
    return std::nullopt;
  }
  // 0 - magnitude wraps in unsigned arithmetic, so 2^63 becomes the bit pattern of the int64
  // minimum.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Decimal floats such as "1.5", ".5", "2." and "1e-3", and .inf/.nan in their three spellings.
std::optional<double> parse_float(std::string_view text) {
  const std::string_view unsigned_text =
      text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  // Infinity may carry a sign, but NaN is matched on the whole text, so "-.nan" falls through to
  // the digit checks and is refused.
  if (is_one_of(unsigned_text, {".inf", ".Inf", ".INF"})) {
    return text.starts_with('-') ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity();
  }
  if (is_one_of(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  // The shape is checked before strtod, which on its own also accepts hex, "inf" and leading
  // spaces: a mantissa needs digits on at least one side of a single point, so "." and "e5" fail,
  // "2." passes, and "1.2.3" fails on its fraction.
  const auto exponent = unsigned_text.find_first_of("eE");
  const std::string_view mantissa = unsigned_text.substr(0, exponent);
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if ((!whole.empty() && !is_digits(whole)) || (!fraction.empty() && !is_digits(fraction)))
    return std::nullopt;
  if (exponent != std::string_view::npos) {
    // An exponent needs digits after its optional sign, so "1e" and "1e+" fail.
    std::string_view power = unsigned_text.substr(exponent + 1);
    if (power.starts_with('+') || power.starts_with('-')) power.remove_prefix(1);
    if (!is_digits(power)) return std::nullopt;
  }
  // strtod needs a terminated string, so the view is copied, sign included.
  const std::string copy(text);
  errno = 0;
  // "1e400" overflows to infinity and is refused below, while "1e-400" comes back finite and is
  // kept.
  const double value = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;  // out of range: not a number to YAML's reader
  return value;
}

// Adds one to the mark's line and column so that the message counts from one.
std::string position(const YAML::Mark& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// Reads nodes of one document, with the source text at hand: yaml-cpp turns both an empty
// value and the literal "~"/"null" into a null node, and the two differ here.
class Reader {
 public:
  // `source` must be the text the nodes were parsed from, since node marks are read as offsets
  // into it.
  explicit Reader(std::string_view source) : source_(source) {}

  // The literal of a null node ("~", "null", ...), or nothing when the node is empty.
  [[nodiscard]] std::optional<std::string_view> null_literal(const YAML::Node& node) const {
    // A position at or past the end of the text reads as no literal, so the node counts as empty.
    const auto pos = static_cast<std::size_t>(node.Mark().pos);
    if (pos >= source_.size()) return std::nullopt;
    const std::string_view rest = source_.substr(pos);
    for (std::string_view literal : {"~", "null", "Null", "NULL"}) {
      if (!rest.starts_with(literal)) continue;
      const std::string_view after = rest.substr(literal.size());
      // The literal must end the text or be followed by a separator, so "nullable" is not the
      // literal "null".
      if (after.empty() || std::string_view(" \t\r\n,]}#").find(after.front()) != std::string_view::npos) {
        return literal;
      }
    }
    return std::nullopt;
  }

  // Only a null written as nothing is empty; "key: ~" is null but not empty.
  [[nodiscard]] bool is_empty(const YAML::Node& node) const { return node.IsNull() && !null_literal(node); }

  // Only an untagged plain scalar is read as a number or boolean; yaml-cpp tags a quoted scalar
  // "!", so a quoted 5 stays a string.
  [[nodiscard]] static bool is_plain(const YAML::Node& node) { return node.IsScalar() && node.Tag() == "?"; }

  // What a value is, in the words of the reader's type errors.
  [[nodiscard]] std::string describe(const YAML::Node& node) const {
    // Checks run boolean, then integer, then float, so "5" is described as an integer even though
    // parse_float would accept it; any null is a unit value.
    if (node.IsNull()) return "unit value";
    if (node.IsSequence()) return "sequence";
    if (node.IsMap()) return "map";
    const std::string& text = node.Scalar();
    if (is_plain(node)) {
      if (is_one_of(text, {"true", "True", "TRUE", "false", "False", "FALSE"}))
        return "boolean `" + text + "`";
      if (parse_integer(text)) return "integer `" + text + "`";
      if (parse_float(text)) return "floating point `" + text + "`";
    }
    return "string \"" + text + "\"";
  }

  [[noreturn]] void fail_type(const std::string& path, const YAML::Node& node,
                              std::string_view expected) const {
    // A top-level error has no path and so no prefix, as in "invalid type: sequence, expected
    // struct EvConfig" followed by the position.
    const std::string prefix = path.empty() ? "" : path + ": ";
    throw Error(prefix + "invalid type: " + describe(node) + ", expected " + std::string(expected) +
                position(node.Mark()));
  }

  [[nodiscard]] float read_f32(const std::string& path, const YAML::Node& node) const {
    if (is_plain(node)) {
      // Integers are tried first and rounded to float, and .inf or .nan are accepted as floats;
      // booleans and quoted numbers are type errors.
      if (const auto integer = parse_integer(node.Scalar())) return static_cast<float>(*integer);
      if (const auto real = parse_float(node.Scalar())) return static_cast<float>(*real);
    }
    fail_type(path, node, "f32");
  }

  [[nodiscard]] std::optional<float> read_optional_f32(const std::string& path,
                                                       const YAML::Node& node) const {
    // An empty value and an explicit null both give nothing.
    if (node.IsNull()) return std::nullopt;
    return read_f32(path, node);
  }

  [[nodiscard]] std::optional<std::uint32_t> read_optional_u32(const std::string& path,
                                                               const YAML::Node& node) const {
    if (node.IsNull()) return std::nullopt;
    const auto integer = is_plain(node) ? parse_integer(node.Scalar()) : std::nullopt;
    // A quoted number or a float such as 1.5 fails here as a type error.
    if (!integer) fail_type(path, node, "u32");
    // A well-formed integer out of range is a value error instead: "-1" and "4294967296" both fail
    // here.
    if (*integer < 0 || *integer > std::numeric_limits<std::uint32_t>::max()) {
      throw Error(path + ": invalid value: integer `" + node.Scalar() + "`, expected u32" +
                  position(node.Mark()));
    }
    return static_cast<std::uint32_t>(*integer);
  }

  // Any scalar reads as its text, as YAML's reader does for a string.
  [[nodiscard]] std::string read_string(const std::string& path, const YAML::Node& node) const {
    // Plain numbers and booleans come back as their text, so 5 reads as "5".
    if (node.IsScalar()) return node.Scalar();
    // A null keeps its literal text, so "~" reads as "~", and an empty value reads as "".
    if (node.IsNull()) return std::string(null_literal(node).value_or(""));
    fail_type(path, node, "a string");
  }

  [[nodiscard]] std::optional<std::string> read_optional_string(const std::string& path,
                                                                const YAML::Node& node) const {
    // Any null, literal included, gives nothing before read_string is reached, so "name: ~" means
    // no name rather than the name "~".
    if (node.IsNull()) return std::nullopt;
    return read_string(path, node);
  }

  // A later repeated key keeps its value.
  [[nodiscard]] std::map<std::string, float> read_f32_map(const std::string& path,
                                                          const YAML::Node& node) const {
    std::map<std::string, float> values;
    // Only an empty value gives an empty map; an explicit "~" is not empty, fails the map check
    // and is reported as a unit value.
    if (is_empty(node)) return values;
    if (!node.IsMap()) fail_type(path, node, "a map");
    for (const auto& entry : node) {
      const std::string key = read_string(path, entry.first);
      // Each value's path extends the map's, as in speed_table.motorway, for error messages.
      values[key] = read_f32(path + "." + key, entry.second);
    }
    return values;
  }

  [[nodiscard]] std::vector<std::string> read_strings(const std::string& path, const YAML::Node& node) const {
    std::vector<std::string> values;
    // Same rule as for maps: empty gives an empty list, an explicit null is a type error.
    if (is_empty(node)) return values;
    if (!node.IsSequence()) fail_type(path, node, "a sequence");
    for (std::size_t i = 0; i < node.size(); ++i) {
      values.push_back(read_string(path + "[" + std::to_string(i) + "]", node[i]));
    }
    return values;
  }

 private:
  std::string_view source_;
};

using Field = std::function<void(const Reader&, const YAML::Node&, EvConfig&)>;

// Binds a key to a member and a Reader method; the key doubles as the error path, and the method's
// result must be assignable to the member.
template <class Member, class Read>
std::pair<std::string_view, Field> field(std::string_view key, Member EvConfig::*member, Read read) {
  return {key, [key, member, read](const Reader& reader, const YAML::Node& node, EvConfig& config) {
            config.*member = (reader.*read)(std::string(key), node);
          }};
}

// The keys in the record's declaration order.
const std::array<std::pair<std::string_view, Field>, 18>& fields() {
  // A function-local static, so the table is built once on first call, and C++ makes that
  // initialisation thread-safe.
  static const std::array<std::pair<std::string_view, Field>, 18> table{{
      field("name", &EvConfig::name, &Reader::read_optional_string),
      field("vehicle_mass_kg", &EvConfig::vehicle_mass_kg, &Reader::read_f32),
      field("battery_capacity_kwh", &EvConfig::battery_capacity_kwh, &Reader::read_f32),
      field("base_consumption_wh_per_km", &EvConfig::base_consumption_wh_per_km, &Reader::read_f32),
      field("regen_efficiency", &EvConfig::regen_efficiency, &Reader::read_f32),
      field("motor_efficiency", &EvConfig::motor_efficiency, &Reader::read_f32),
      field("aero_factor", &EvConfig::aero_factor, &Reader::read_f32),
      field("time_weight", &EvConfig::time_weight, &Reader::read_optional_f32),
      field("road_class_factors", &EvConfig::road_class_factors, &Reader::read_f32_map),
      field("speed_table", &EvConfig::speed_table, &Reader::read_f32_map),
      field("initial_charge_kwh", &EvConfig::initial_charge_kwh, &Reader::read_optional_f32),
      field("min_charge_kwh", &EvConfig::min_charge_kwh, &Reader::read_optional_f32),
      field("charge_target_pct", &EvConfig::charge_target_pct, &Reader::read_f32),
      field("max_charge_power_kw", &EvConfig::max_charge_power_kw, &Reader::read_optional_f32),
      field("plug_types", &EvConfig::plug_types, &Reader::read_strings),
      field("forecast_drive_speed_factor", &EvConfig::forecast_drive_speed_factor,
            &Reader::read_optional_f32),
      field("forecast_intersection_delay_s", &EvConfig::forecast_intersection_delay_s,
            &Reader::read_optional_f32),
      field("forecast_intersection_min_out_degree", &EvConfig::forecast_intersection_min_out_degree,
            &Reader::read_optional_u32),
  }};
  return table;
}

// A linear search over the table; nullptr for a key the record does not have.
const Field* find_field(std::string_view key) {
  for (const auto& [name, read] : fields()) {
    if (name == key) return &read;
  }
  return nullptr;
}

EvConfig read_document(const Reader& reader, const YAML::Node& document) {
  EvConfig config;
  // An empty document gives a default-constructed EvConfig, whereas text with no document at all
  // gets EvConfig::defaults() in ev_config_from_yaml.
  if (reader.is_empty(document)) return config;
  if (!document.IsMap()) reader.fail_type("", document, "struct EvConfig");
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : document) {
    const YAML::Node& key = entry.first;
    // Collection keys cannot name a field; scalar keys, and null keys by their literal text, are
    // read as strings.
    if (key.IsSequence() || key.IsMap()) reader.fail_type("", key, "field identifier");
    const std::string name = reader.read_string("", key);
    const Field* read = find_field(name);
    // Unknown keys are skipped before the duplicate check, so repeating an unknown key is never an
    // error.
    if (read == nullptr) continue;
    // A known key given twice fails even when both values agree; members whose key is absent keep
    // their default-constructed value.
    if (!seen.insert(name).second) throw Error("duplicate field `" + name + "`");
    (*read)(reader, entry.second, config);
  }
  return config;
}

}  // namespace

EvConfig ev_config_from_yaml(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    // yaml-cpp parse errors become Error with the parser's message and the one-based position.
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    throw Error(error.msg + position(error.mark));
  }
  // More than one document fails; an empty result gives EvConfig::defaults().
  if (documents.size() > 1) {
    throw Error("deserializing from YAML containing more than one document is not supported");
  }
  if (documents.empty()) return EvConfig::defaults();
  // The Reader gets the same text that was parsed, so node marks index into it.
  return read_document(Reader(text), documents.front());
}

}  // namespace ventaro_routing
