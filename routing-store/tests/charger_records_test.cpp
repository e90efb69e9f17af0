/*
 * Tests the parser for charger overlay records and the file loader built on it. A record may be a
 * keyed object or a positional array of 17 values, and the tests check that both forms agree.
 * Optional fields treat absence and null alike, and unknown keys are skipped however deeply
 * nested. Each rejected shape must give an exact message ending in a line and column. The loader
 * tests read the error chain to check that read failures, invalid UTF-8 among them, and parse
 * failures each name the file in their outer message.
 */
#include "routing_store/charger_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "temp_file.hpp"
#include "ventaro_routing/error.hpp"

namespace routing_store {
namespace {

using ::testing::ElementsAre;

// Sets every field and gives its offers in both accepted shapes, an object with keys and a
// three-element array, so this one record covers each field and both offer forms.
constexpr const char* kFullObject = R"({
  "id": 42, "source": "osm", "lat": 48.137, "lon": 11.575, "power_kw": 150,
  "connector_offers": [{"plug": "ccs", "count": 4, "power_kw": 150.5}, ["type2", 2, 22]],
  "type2_max_kw": 22, "type2_cable_max_kw": 11, "operator": "Ionity", "network": "HPC",
  "plug_types": "ccs,type2", "is_fast_ac": false, "is_fast_dc": true, "nearest_node_id": 7,
  "nearest_edge_from_node": -3, "nearest_edge_to_node": 9, "edge_offset_m": 12.5
})";

// The same record as positional values: the 17 entries follow the record's field order, which puts
// connector_offers sixth, unlike its place in the keyed form.
constexpr const char* kFullArray = R"([42, "osm", 48.137, 11.575, 150,
  [{"plug": "ccs", "count": 4, "power_kw": 150.5}, ["type2", 2, 22]],
  22, 11, "Ionity", "HPC", "ccs,type2", false, true, 7, -3, 9, 12.5])";

// Gives only id, source, lat, lon and the two fast flags; every other field stays at its default.
constexpr const char* kRequiredOnly =
    R"({"id": 1, "source": "s", "lat": 1, "lon": 2, "is_fast_ac": true, "is_fast_dc": false})";

// Returns the error text, or a marker when the text is accepted, so a case that stops being
// rejected shows up as a mismatched string rather than an escaped exception.
std::string message_of(const std::string& text) {
  try {
    parse_charger_overlay_records(text);
  } catch (const ventaro_routing::Error& error) {
    return error.to_string();
  }
  return "(accepted)";
}

TEST(ChargerRecords, FullObjectKeepsEveryField) {
  const auto records = parse_charger_overlay_records(std::string("[") + kFullObject + "]");
  ASSERT_EQ(records.size(), 1U);
  const auto& r = records[0];
  EXPECT_EQ(r.id, 42);
  EXPECT_EQ(r.source, "osm");
  EXPECT_DOUBLE_EQ(r.lat, 48.137);
  EXPECT_DOUBLE_EQ(r.lon, 11.575);
  EXPECT_EQ(r.power_kw, 150.0F);
  // Both offer shapes decode to equal ConnectorOffer values.
  EXPECT_THAT(r.connector_offers,
              ElementsAre(ConnectorOffer{"ccs", 4, 150.5F}, ConnectorOffer{"type2", 2, 22.0F}));
  EXPECT_EQ(r.type2_max_kw, 22.0F);
  EXPECT_EQ(r.type2_cable_max_kw, 11.0F);
  EXPECT_EQ(r.operator_, "Ionity");
  EXPECT_EQ(r.network, "HPC");
  EXPECT_EQ(r.plug_types, "ccs,type2");
  EXPECT_FALSE(r.is_fast_ac);
  EXPECT_TRUE(r.is_fast_dc);
  EXPECT_EQ(r.nearest_node_id, 7);
  // A negative node id is kept as written, so this field holds signed values.
  EXPECT_EQ(r.nearest_edge_from_node, -3);
  EXPECT_EQ(r.nearest_edge_to_node, 9);
  EXPECT_EQ(r.edge_offset_m, 12.5F);
}

// Positional and keyed input must produce records that compare equal field for field.
TEST(ChargerRecords, ArrayFormEqualsObjectForm) {
  const auto from_array = parse_charger_overlay_records(std::string("[") + kFullArray + "]");
  const auto from_object = parse_charger_overlay_records(std::string("[") + kFullObject + "]");
  EXPECT_EQ(from_array, from_object);
}

TEST(ChargerRecords, RecordsKeepFileOrder) {
  const auto records =
      parse_charger_overlay_records(std::string("[") + kFullObject + "," + kRequiredOnly + "]");
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].id, 42);
  EXPECT_EQ(records[1].id, 1);
}

// Whitespace around the brackets is allowed, and an empty top-level array gives no records rather
// than an error.
TEST(ChargerRecords, EmptyArrayHasNoRecords) { EXPECT_TRUE(parse_charger_overlay_records(" [ ] ").empty()); }

TEST(ChargerRecords, AbsentAndNullOptionalsAreNone) {
  const std::string with_nulls =
      R"([{"id": 1, "source": "s", "lat": 1, "lon": 2, "is_fast_ac": true, "is_fast_dc": false,
          "power_kw": null, "plug_types": null, "operator": null, "nearest_node_id": null,
          "edge_offset_m": null}])";
  // Absent keys and explicit nulls must give the same result; connector_offers still ends up
  // empty, although an explicit null there is rejected.
  for (const auto& text : {std::string("[") + kRequiredOnly + "]", with_nulls}) {
    SCOPED_TRACE(text);
    const auto records = parse_charger_overlay_records(text);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].plug_types, std::nullopt);
    EXPECT_EQ(records[0].power_kw, std::nullopt);
    EXPECT_EQ(records[0].operator_, std::nullopt);
    EXPECT_EQ(records[0].nearest_node_id, std::nullopt);
    EXPECT_EQ(records[0].edge_offset_m, std::nullopt);
    EXPECT_TRUE(records[0].connector_offers.empty());
    EXPECT_EQ(records[0].lat, 1.0);
  }
}

// One case of unknown keys: record_extra is spliced in before the record's first known key, and
// offer_extra goes inside its one offer.
struct Ignored {
  std::string name;
  std::string record_extra;  // unknown keys of the record
  std::string offer_extra;   // unknown keys of its one offer
};

// Prints only the case name, so the test output does not show the spliced JSON.
void PrintTo(const Ignored& value, std::ostream* out) { *out << value.name; }

class UnknownKeys : public ::testing::TestWithParam<Ignored> {};

TEST_P(UnknownKeys, AreIgnoredWhateverTheirValue) {
  // The extras come first in the record and right after plug in the offer, so a known key that was
  // skipped wrongly, or a duplicate that was miscounted, would change id, lat or the offer.
  const auto records = parse_charger_overlay_records(R"([{)" + GetParam().record_extra +
                                                     R"(, "id": 5, "source": "s", "lat": 1, "lon": 2,
          "is_fast_ac": true, "is_fast_dc": false,
          "connector_offers": [{"plug": "ccs", )" + GetParam().offer_extra +
                                                     R"(, "count": 1, "power_kw": 50}]}])");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].id, 5);
  EXPECT_EQ(records[0].lat, 1.0);
  EXPECT_THAT(records[0].connector_offers, ElementsAre(ConnectorOffer{"ccs", 1, 50.0F}));
}

// Keys inside an ignored value are never fields, so they are never duplicates either.
INSTANTIATE_TEST_SUITE_P(
    ChargerRecords, UnknownKeys,
    ::testing::Values(
        Ignored{"NestedValues", R"("extra": {"lat": [1, {"id": "x"}], "n": null}, "more": [[]])",
                R"("colour": "red")"},
        Ignored{"OfferKeysTwiceInRecordExtra", R"("extra": {"plug": "a", "plug": "b"})", R"("x": 1)"},
        Ignored{"RecordKeysTwiceInRecordExtra",
                R"("extra": {"lat": 1, "lat": 2, "id": [{"id": 1, "id": 2}]})", R"("x": 1)"},
        Ignored{"KeysTwiceInOfferExtra", R"("x": 1)",
                R"("extra": {"count": 1, "count": 2, "plug": {"plug": 1}})"},
        Ignored{"KeysTwiceInIgnoredArrayPosition", R"("x": [{"power_kw": 1, "power_kw": 2}])", R"("x": [])"}),
    [](const auto& info) { return info.param.name; });

struct Rejected {
  std::string name;
  std::string text;
  std::string message;
};

// Test names show the case, not its bytes.
void PrintTo(const Rejected& value, std::ostream* out) { *out << value.name; }

class RejectedShapes : public ::testing::TestWithParam<Rejected> {};

// A reported column is the last character of the offending token. In DuplicateLat, for example,
// the second "lat" key ends at column 17. A missing field is reported at the record's closing
// brace: in MissingId that brace is at column 77.
TEST_P(RejectedShapes, NameTheFaultAndItsPosition) {
  EXPECT_EQ(message_of(GetParam().text), GetParam().message);
}

// The prefix takes columns 1 to 87, so extra always starts at column 88. In OffersNull the key and
// a space take columns 88 to 107, and null spans 108 to 111, which is the column reported.
std::string required_with(const std::string& extra) {
  return R"([{"id": 1, "source": "s", "lat": 1, "lon": 2, "is_fast_ac": true, "is_fast_dc": false, )" +
         extra + "}]";
}

INSTANTIATE_TEST_SUITE_P(
    ChargerRecords, RejectedShapes,
    ::testing::Values(
        Rejected{"TopLevelObject", R"({"id": 1})",
                 "invalid type: map, expected a sequence at line 1 column 1"},
        Rejected{"RecordNotAStruct", "[5]",
                 "invalid type: integer `5`, expected struct ChargerOverlayRecord at line 1 column 2"},
        Rejected{"OffersNull", required_with(R"("connector_offers": null)"),
                 "invalid type: null, expected a sequence at line 1 column 111"},
        Rejected{"DuplicateLat", R"([{"lat": 1, "lat": 2}])", "duplicate field `lat` at line 1 column 17"},
        Rejected{"FractionalId", R"([{"id": 1.5}])",
                 "invalid type: floating point `1.5`, expected i64 at line 1 column 11"},
        Rejected{"IdAsString", R"([{"id": "7"}])",
                 "invalid type: string \"7\", expected i64 at line 1 column 11"},
        Rejected{"IdBeyondI64", R"([{"id": 9223372036854775808}])",
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
        Rejected{"RequiredNull", R"([{"lat": null}])",
                 "invalid type: null, expected f64 at line 1 column 13"},
        Rejected{"MissingId",
                 R"([{"source": "s", "lat": 1, "lon": 2, "is_fast_ac": true, "is_fast_dc": false}])",
                 "missing field `id` at line 1 column 77"},
        Rejected{"MissingIsFastDc", R"([{"id": 1, "source": "s", "lat": 1, "lon": 2, "is_fast_ac": true}])",
                 "missing field `is_fast_dc` at line 1 column 65"},
        Rejected{"CountTooLarge", required_with(R"("connector_offers": [["ccs", 4294967296, 50]])"),
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 126"},
        Rejected{"CountNegative", required_with(R"("connector_offers": [{"plug": "ccs", "count": -1}])"),
                 "invalid value: integer `-1`, expected u32 at line 1 column 135"},
        Rejected{"OfferMissingPower", required_with(R"("connector_offers": [{"plug": "ccs", "count": 1}])"),
                 "missing field `power_kw` at line 1 column 135"},
        Rejected{"OfferDuplicatePlug", required_with(R"("connector_offers": [{"plug": "a", "plug": "b"}])"),
                 "duplicate field `plug` at line 1 column 128"},
        Rejected{"OfferArrayOfTwo", required_with(R"("connector_offers": [["ccs", 1]])"),
                 "invalid length 2, expected struct ConnectorOffer with 3 elements at line 1 column 118"},
        Rejected{"OfferNotAStruct", required_with(R"("connector_offers": ["ccs"])"),
                 "invalid type: string \"ccs\", expected struct ConnectorOffer at line 1 column 113"},
        Rejected{"BooleanAsNumber", R"([{"is_fast_ac": 1}])",
                 "invalid type: integer `1`, expected a boolean at line 1 column 17"},
        Rejected{"SourceAsMap", R"([{"source": {}}])",
                 "invalid type: map, expected a string at line 1 column 13"},
        Rejected{
            "ArrayOfFour", R"([[1, "s", 1, 2]])",
            "invalid length 4, expected struct ChargerOverlayRecord with 17 elements at line 1 column 15"},
        Rejected{
            "ArrayOfFive", R"([[1, "s", 1, 2, 3]])",
            "invalid length 8, expected struct ChargerOverlayRecord with 17 elements at line 1 column 18"},
        Rejected{
            "ArrayOfSeven", R"([[1, "s", 1, 2, 3, [], 1]])",
            "invalid length 8, expected struct ChargerOverlayRecord with 17 elements at line 1 column 25"},
        Rejected{
            "ArrayOfNine", R"([[1, "s", 1, 2, 3, [], 1, 2, "o"]])",
            "invalid length 9, expected struct ChargerOverlayRecord with 17 elements at line 1 column 33"},
        Rejected{
            "ArrayOfEighteen",
            R"([[1, "s", 1, 2, null, [], null, null, null, null, null, true, false, null, null, null, null, 0]])",
            "invalid length 18, expected struct ChargerOverlayRecord with 17 elements at line 1 column 95"},
        Rejected{"PositionOnLaterLine", "[\n  {\"id\": 1,\n   \"id\": 2}]",
                 "duplicate field `id` at line 3 column 7"},
        Rejected{"NumberTooLarge", R"([{"lat": 1e400}])",
                 "number overflow parsing '1e400' at line 1 column 14"},
        Rejected{"SyntaxError", R"([{"id": 1,}])",
                 "parse error at line 1, column 11: syntax error while parsing object key - unexpected '}'; "
                 "expected string literal"}),
    [](const auto& info) { return info.param.name; });

// Conversion consumes the parsed record, so only fields that ChargerRecord carries are checked
// afterwards.
TEST(ChargerRecords, ConversionKeepsThePlannerFields) {
  auto records = parse_charger_overlay_records(std::string("[") + kFullObject + "]");
  const auto charger = to_charger_record(std::move(records[0]));
  EXPECT_EQ(charger.id, 42);
  EXPECT_DOUBLE_EQ(charger.lat, 48.137);
  EXPECT_DOUBLE_EQ(charger.lon, 11.575);
  EXPECT_EQ(charger.power_kw, 150.0F);
  EXPECT_EQ(charger.type2_max_kw, 22.0F);
  EXPECT_EQ(charger.type2_cable_max_kw, 11.0F);
  EXPECT_EQ(charger.operator_, "Ionity");
  EXPECT_EQ(charger.network, "HPC");
  EXPECT_EQ(charger.plug_types, "ccs,type2");
  EXPECT_EQ(charger.connector_offers.size(), 2U);
  EXPECT_TRUE(charger.is_fast_dc);
}

// Collects the error's messages, outermost context first, which is the order the file tests
// expect.
std::vector<std::string> load_chain(const std::filesystem::path& path) {
  try {
    load_charger_overlay_records(path);
  } catch (const ventaro_routing::Error& error) {
    return error.chain();
  }
  return {"(loaded)"};
}

// Writes the string's bytes unchanged, so malformed UTF-8 reaches the loader exactly as given.
test_support::TempFile json_file(const std::string& text) {
  return test_support::TempFile::with_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ".json");
}

TEST(ChargerRecordFile, ReadFailuresNameTheFile) {
  // The parent directory does not exist, so opening the file fails before any parsing is tried.
  const auto missing = std::filesystem::temp_directory_path() / "no-such-dir" / "stations.json";
  EXPECT_THAT(load_chain(missing), ElementsAre("Failed to read charger overlay records: " + missing.string(),
                                               "No such file or directory (os error 2)"));
}

TEST(ChargerRecordFile, InvalidUtf8IsAReadFailure) {
  // The bytes are not valid UTF-8, so the failure must come from the read stage, with no parse
  // error behind it.
  const auto file = json_file("[\"\xC3\x28\"]");
  EXPECT_THAT(load_chain(file.path()),
              ElementsAre("Failed to read charger overlay records: " + file.path().string(),
                          "stream did not contain valid UTF-8"));
}

TEST(ChargerRecordFile, OnlyWellFormedUtf8IsRead) {
  const auto with_source = [](const std::string& source) {
    return R"([{"id": 1, "lat": 1, "lon": 2, "is_fast_ac": true, "is_fast_dc": false, "source": ")" + source +
           "\"}]";
  };
  // Well-formed sequences of two, three and four bytes must come back unchanged in source.
  for (const std::string good : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"}) {
    const auto file = json_file(with_source(good));
    EXPECT_EQ(load_charger_overlay_records(file.path()).at(0).source, good);
  }
  // Overlong, surrogate, beyond U+10FFFF, lone continuation, cut short.
  for (const std::string bad :
       {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82"}) {
    const auto file = json_file(with_source(bad));
    EXPECT_EQ(load_chain(file.path()).back(), "stream did not contain valid UTF-8");
  }
}

TEST(ChargerRecordFile, ParseFailuresNameTheFile) {
  // Valid JSON of the wrong shape gets past reading and fails under the parse context.
  const auto file = json_file(R"({"stations": []})");
  EXPECT_THAT(load_chain(file.path()),
              ElementsAre("Failed to parse charger overlay records: " + file.path().string(),
                          "invalid type: map, expected a sequence at line 1 column 1"));
}

TEST(ChargerRecordFile, ValidFileLoads) {
  // Mixes the positional and keyed forms in one file, with newlines between and after the records.
  const auto file = json_file(std::string("[") + kFullArray + ",\n" + kRequiredOnly + "]\n");
  EXPECT_EQ(load_charger_overlay_records(file.path()).size(), 2U);
}

}  // namespace
}  // namespace routing_store
