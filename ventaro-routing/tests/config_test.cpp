/*
 * Tests ev_config_from_yaml. Documents with no content give the defaults, and every key is read.
 * Null or absent keys and unknown keys leave the defaults in place. Malformed input must produce
 * one exact error text, and the u32 field accepts its full range. error_of turns a parse into its
 * error string, so the table of bad inputs can compare whole messages.
 */
#include "ventaro_routing/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ventaro_routing/error.hpp"

namespace ventaro_routing {
namespace {

// Returns "(no error)" when parsing succeeds, so a case that should fail but does not shows up as
// a mismatched string.
std::string error_of(std::string_view yaml) {
  try {
    (void)ev_config_from_yaml(yaml);
  } catch (const Error& error) {
    return error.to_string();
  }
  return "(no error)";
}

// These figures are what every absent key falls back to. The optional fields and the three
// collections start empty.
TEST(EvConfig, DefaultsAreTheAbsentValues) {
  const EvConfig config = EvConfig::defaults();
  EXPECT_EQ(config.vehicle_mass_kg, 2000.0f);
  EXPECT_EQ(config.battery_capacity_kwh, 75.0f);
  EXPECT_EQ(config.base_consumption_wh_per_km, 180.0f);
  EXPECT_EQ(config.regen_efficiency, 0.65f);
  EXPECT_EQ(config.motor_efficiency, 0.9f);
  EXPECT_EQ(config.aero_factor, 0.6f);
  EXPECT_EQ(config.charge_target_pct, 0.8f);
  EXPECT_FALSE(config.name || config.time_weight || config.initial_charge_kwh || config.min_charge_kwh ||
               config.max_charge_power_kw || config.forecast_drive_speed_factor ||
               config.forecast_intersection_delay_s || config.forecast_intersection_min_out_degree);
  EXPECT_TRUE(config.road_class_factors.empty() && config.speed_table.empty() && config.plug_types.empty());
}

TEST(EvConfig, DocumentsWithoutContentGiveTheDefaults) {
  // The inputs are an empty text, a lone comment, a bare start marker, start and end markers, and
  // blank lines. Each one must equal the defaults.
  for (const char* yaml : {"", "# only a comment\n", "---\n", "--- \n...\n", "\n\n"}) {
    EXPECT_EQ(ev_config_from_yaml(yaml), EvConfig::defaults()) << '"' << yaml << '"';
  }
}

// The input covers several YAML number forms: integer 2100 for an f32, 1.7e2, .7 and a negative
// value. It also has a quoted key and a non-string plug entry.
TEST(EvConfig, ReadsEveryKey) {
  const EvConfig config = ev_config_from_yaml(R"(
name: Ventaro One
vehicle_mass_kg: 2100
battery_capacity_kwh: 82.5
base_consumption_wh_per_km: 1.7e2
regen_efficiency: .7
motor_efficiency: 0.92
aero_factor: -0.5
time_weight: 3
road_class_factors: {motorway: 1.2, residential: 0.5, motorway: 1.4}
speed_table:
  motorway: 120
  "living_street": 7.5
initial_charge_kwh: 40
min_charge_kwh: 8
charge_target_pct: 0.9
max_charge_power_kw: 150
plug_types: [CCS2, "Type 2", 7]
forecast_drive_speed_factor: 0.85
forecast_intersection_delay_s: 2.5
forecast_intersection_min_out_degree: 1
)");
  EXPECT_EQ(config.name, "Ventaro One");
  EXPECT_EQ(config.vehicle_mass_kg, 2100.0f);
  EXPECT_EQ(config.battery_capacity_kwh, 82.5f);
  // 1.7e2 reads as 170.
  EXPECT_EQ(config.base_consumption_wh_per_km, 170.0f);
  EXPECT_EQ(config.regen_efficiency, 0.7f);
  EXPECT_EQ(config.motor_efficiency, 0.92f);
  EXPECT_EQ(config.aero_factor, -0.5f);
  EXPECT_EQ(config.time_weight, 3.0f);
  // Values are kept as read (0.5 stays 0.5); within a map the later of a repeated key wins.
  EXPECT_EQ(config.road_class_factors,
            (std::map<std::string, float>{{"motorway", 1.4f}, {"residential", 0.5f}}));
  EXPECT_EQ(config.speed_table,
            (std::map<std::string, float>{{"living_street", 7.5f}, {"motorway", 120.0f}}));
  EXPECT_EQ(config.initial_charge_kwh, 40.0f);
  EXPECT_EQ(config.min_charge_kwh, 8.0f);
  EXPECT_EQ(config.charge_target_pct, 0.9f);
  EXPECT_EQ(config.max_charge_power_kw, 150.0f);
  // The integer 7 in the plug list comes back as the string "7".
  EXPECT_EQ(config.plug_types, (std::vector<std::string>{"CCS2", "Type 2", "7"}));
  EXPECT_EQ(config.forecast_drive_speed_factor, 0.85f);
  EXPECT_EQ(config.forecast_intersection_delay_s, 2.5f);
  EXPECT_EQ(config.forecast_intersection_min_out_degree, 1u);
}

TEST(EvConfig, AbsentAndNullKeysKeepTheirDefaults) {
  EvConfig expected = EvConfig::defaults();
  expected.plug_types = {"CCS2"};
  EXPECT_EQ(ev_config_from_yaml("plug_types: [CCS2]\n"), expected);

  // The inputs cover ~, null and an empty value. The test expects each of these keys to keep its
  // default.
  const EvConfig nulls = ev_config_from_yaml("name: ~\ntime_weight: null\nmin_charge_kwh:\nplug_types:\n");
  EXPECT_EQ(nulls, EvConfig::defaults());
}

// Key matching is case-sensitive: Aero_Factor is unknown and skipped even with a non-numeric
// value. The repeated unknown key extra does not raise a duplicate error.
TEST(EvConfig, UnknownKeysAreSkippedWhateverTheirShape) {
  EvConfig expected = EvConfig::defaults();
  expected.aero_factor = 0.5f;
  EXPECT_EQ(
      ev_config_from_yaml("extra:\n  nested: {a: [1, 2]}\nextra: 3\nAero_Factor: x\naero_factor: 0.5\n"),
      expected);
}

TEST(EvConfig, Errors) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  for (const Case& c : {
           // A key repeated at the top level is an error even when its first value was null. This
           // differs from keys repeated inside a map, where the later one wins.
           Case{"speed_table: {}\nspeed_table: {motorway: 1}\n", "duplicate field `speed_table`"},
           Case{"time_weight: ~\ntime_weight: 4\n", "duplicate field `time_weight`"},
           Case{"~\n", "invalid type: unit value, expected struct EvConfig at line 1 column 1"},
           Case{"- a\n", "invalid type: sequence, expected struct EvConfig at line 1 column 1"},
           Case{"just text\n",
                "invalid type: string \"just text\", expected struct EvConfig at line 1 column 1"},
           Case{"[plug_types]: 1\n", "invalid type: sequence, expected field identifier at line 1 column 1"},
           Case{"? {a: 1}\n: 2\n", "invalid type: map, expected field identifier at line 1 column 3"},
           Case{"vehicle_mass_kg: \"2000\"\n",
                "vehicle_mass_kg: invalid type: string \"2000\", expected f32 at line 1 column 18"},
           Case{"vehicle_mass_kg: true\n",
                "vehicle_mass_kg: invalid type: boolean `true`, expected f32 at line 1 column 18"},
           Case{"vehicle_mass_kg:\n",
                "vehicle_mass_kg: invalid type: unit value, expected f32 at line 2 column 1"},
           Case{"forecast_intersection_min_out_degree: -1\n",
                "forecast_intersection_min_out_degree: invalid value: integer `-1`, expected u32 at line 1 "
                "column 39"},
           Case{"forecast_intersection_min_out_degree: 4294967296\n",
                "forecast_intersection_min_out_degree: invalid value: integer `4294967296`, expected u32 at "
                "line 1 "
                "column 39"},
           Case{"forecast_intersection_min_out_degree: 2.5\n",
                "forecast_intersection_min_out_degree: invalid type: floating point `2.5`, expected u32 at "
                "line 1 "
                "column 39"},
           Case{"speed_table: {motorway: fast}\n",
                "speed_table.motorway: invalid type: string \"fast\", expected f32 at line 1 column 25"},
           Case{"plug_types: ~\n",
                "plug_types: invalid type: unit value, expected a sequence at line 1 column 13"},
           Case{"plug_types: [[CCS2]]\n",
                "plug_types[0]: invalid type: sequence, expected a string at line 1 column 14"},
           Case{"a: 1\n---\nb: 2\n",
                "deserializing from YAML containing more than one document is not supported"},
           Case{"plug_types: [CCS2\n", "end of sequence flow not found at line 2 column 1"},
       }) {
    // Field errors carry a path such as speed_table.motorway or plug_types[0], plus a line and
    // column. A value left empty on the last line is reported at the start of the next line.
    EXPECT_EQ(error_of(c.yaml), c.error) << c.yaml;
  }
}

// 4294967295 is the largest u32, one below the value rejected in the Errors table.
TEST(EvConfig, LargestUnsignedOutDegreeFits) {
  EXPECT_EQ(ev_config_from_yaml("forecast_intersection_min_out_degree: 4294967295")
                .forecast_intersection_min_out_degree,
            4294967295u);
}

}  // namespace
}  // namespace ventaro_routing
