/*
 * Tests loading an EvConfig from YAML, either by vehicle name under a vehicles folder or by file
 * path. Read and parse failures come back as an Error whose chain is compared whole: a context
 * line with the file path, then the cause. The tests cover defaults for empty files, range checks
 * on each value and acceptance at the edges of those ranges.
 */
#include "torvi_router/vehicle_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"
#include "ventaro_routing/error.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::Error;
using ventaro_routing::EvConfig;

// Returns the Error's chain, outermost context first; an empty vector when nothing is thrown, so a
// missing error fails the comparison. Exceptions of other types propagate.
std::vector<std::string> chain_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.chain();
  }
  return {};
}

// Each test gets its own temporary folder, removed afterwards.
class VehicleConfig : public ::testing::Test {
 protected:
  test_support::TempDir dir;
};

TEST_F(VehicleConfig, NamedVehicleIsReadFromTheVehiclesFolder) {
  dir.write("vehicles/ev6.yaml", "battery_capacity_kwh: 77.4\n");
  EXPECT_EQ(load_ev_config_named(dir.path(), "ev6").battery_capacity_kwh, 77.4f);
}

// The name is joined as a path and ".yaml" appended: an empty name gives "vehicles/.yaml".
TEST_F(VehicleConfig, NameJoinsAsAPathComponent) {
  dir.write("vehicles/.yaml", "aero_factor: 0.5\n");
  EXPECT_EQ(load_ev_config_named(dir.path(), "").aero_factor, 0.5f);
  // An absolute name replaces the folder part.
  const auto elsewhere = dir.write("elsewhere/car.yaml", "aero_factor: 0.4\n");
  // Joining an absolute path discards the base, so "/nonexistent" is never read.
  EXPECT_EQ(load_ev_config_named("/nonexistent", (elsewhere.parent_path() / "car").string()).aero_factor,
            0.4f);
}

// A file with no document, or only comments, gives the defaults.
TEST_F(VehicleConfig, EmptyFileGivesTheDefaults) {
  EXPECT_EQ(load_ev_config_yaml(dir.write("empty.yaml", "")), EvConfig::defaults());
  EXPECT_EQ(load_ev_config_yaml(dir.write("comments.yaml", "# nothing\n")), EvConfig::defaults());
}

// Read failures give two chain entries: the context with the full path, then the OS message with
// its error number.
TEST_F(VehicleConfig, ReadFailuresNameTheFile) {
  const auto missing = dir.path() / "vehicles" / "missing.yaml";
  EXPECT_EQ(chain_of([&] { (void)load_ev_config_named(dir.path(), "missing"); }),
            (std::vector<std::string>{"read vehicle YAML " + missing.string(),
                                      "No such file or directory (os error 2)"}));

  std::filesystem::create_directories(dir.path() / "folder.yaml");
  EXPECT_EQ(chain_of([&] { (void)load_ev_config_yaml(dir.path() / "folder.yaml"); }),
            (std::vector<std::string>{"read vehicle YAML " + (dir.path() / "folder.yaml").string(),
                                      "Is a directory (os error 21)"}));

  // A byte that is not valid UTF-8 fails at reading, before any parsing.
  const auto latin1 = dir.write("latin1.yaml", "name: Citro\xebn\n");
  EXPECT_EQ(chain_of([&] { (void)load_ev_config_yaml(latin1); }),
            (std::vector<std::string>{"read vehicle YAML " + latin1.string(),
                                      "stream did not contain valid UTF-8"}));
}

// Parse failures carry the "parse" context. The "(75)" in the cases with no capacity shows the
// default battery capacity; a capacity set in the same file (60) is used instead. When several
// values are bad, only min_charge_kwh is reported.
TEST_F(VehicleConfig, ParseFailuresNameTheFile) {
  struct Case {
    const char* yaml;
    const char* cause;
  };
  for (const Case& c : {
           Case{"a: 1\n---\nb: 2\n",
                "deserializing from YAML containing more than one document is not supported"},
           Case{"plug_types: [CCS2]\nplug_types: []\n", "duplicate field `plug_types`"},
           Case{"battery_capacity_kwh: 0\n", "battery_capacity_kwh must be a finite number above 0, got 0"},
           Case{"battery_capacity_kwh: -12.5\n",
                "battery_capacity_kwh must be a finite number above 0, got -12.5"},
           Case{"battery_capacity_kwh: .nan\n",
                "battery_capacity_kwh must be a finite number above 0, got nan"},
           Case{"battery_capacity_kwh: .inf\n",
                "battery_capacity_kwh must be a finite number above 0, got inf"},
           Case{"charge_target_pct: 1.5\n",
                "charge_target_pct must be a number above 0 and at most 1, got 1.5"},
           Case{"charge_target_pct: 0\n", "charge_target_pct must be a number above 0 and at most 1, got 0"},
           Case{"charge_target_pct: .nan\n",
                "charge_target_pct must be a number above 0 and at most 1, got nan"},
           Case{"battery_capacity_kwh: 60\nmin_charge_kwh: 60.5\n",
                "min_charge_kwh must be a number from 0 to battery_capacity_kwh (60), got 60.5"},
           Case{"min_charge_kwh: -1\n",
                "min_charge_kwh must be a number from 0 to battery_capacity_kwh (75), got -1"},
           Case{"min_charge_kwh: .nan\ncharge_target_pct: .nan\nmax_charge_power_kw: .nan\n",
                "min_charge_kwh must be a number from 0 to battery_capacity_kwh (75), got nan"},
           Case{"max_charge_power_kw: 0\n", "max_charge_power_kw must be a finite number above 0, got 0"},
           Case{"max_charge_power_kw: .inf\n",
                "max_charge_power_kw must be a finite number above 0, got inf"},
           Case{"vehicle_mass_kg: .nan\n", "vehicle_mass_kg must be a finite number, got nan"},
           Case{"time_weight: -.inf\n", "time_weight must be a finite number, got -inf"},
           Case{"speed_table: {motorway: 130, primary: .inf}\n",
                "speed_table.primary must be a finite number, got inf"},
           Case{"forecast_intersection_delay_s: .nan\n",
                "forecast_intersection_delay_s must be a finite number, got nan"},
       }) {
    // Each case rewrites the same file; write truncates it first.
    const auto path = dir.write("bad.yaml", c.yaml);
    EXPECT_EQ(chain_of([&] { (void)load_ev_config_yaml(path); }),
              (std::vector<std::string>{"parse vehicle YAML " + path.string(), c.cause}));
  }
}

TEST_F(VehicleConfig, ChargingValuesAtTheirBoundsAreAccepted) {
  // A reserve above the charge target stays allowed: the planner answers it.
  const EvConfig config = load_ev_config_yaml(dir.write(
      "edge.yaml",
      "battery_capacity_kwh: 60\nmin_charge_kwh: 60\ncharge_target_pct: 1\nmax_charge_power_kw: 0.5\n"));
  // The upper bounds are inclusive: a reserve equal to the capacity and a target of exactly 1 are
  // accepted.
  EXPECT_EQ(config.min_charge_kwh, 60.0f);
  EXPECT_EQ(config.charge_target_pct, 1.0f);
  // The lower bound of min_charge_kwh is inclusive, unlike the "above 0" checks.
  EXPECT_EQ(load_ev_config_yaml(dir.write("zero.yaml", "min_charge_kwh: 0\n")).min_charge_kwh, 0.0f);
}

}  // namespace
}  // namespace torvi_router
