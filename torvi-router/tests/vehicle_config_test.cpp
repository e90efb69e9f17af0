#include "torvi_router/vehicle_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"
#include "ventaro_routing/error.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::Error;
using ventaro_routing::EvConfig;

std::vector<std::string> chain_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.chain();
  }
  return {};
}

class VehicleConfig : public ::testing::Test {
 protected:
  test_support::TempDir dir;
};

TEST_F(VehicleConfig, NamedVehicleIsReadFromTheVehiclesFolder) {
  dir.write("vehicles/ev6.yaml", "battery_capacity_kwh: 77.4\n");
  EXPECT_EQ(load_ev_config_named(dir.path(), "ev6").battery_capacity_kwh, 77.4f);
}

TEST_F(VehicleConfig, NameJoinsAsAPathComponent) {
  dir.write("vehicles/.yaml", "aero_factor: 0.5\n");
  EXPECT_EQ(load_ev_config_named(dir.path(), "").aero_factor, 0.5f);
  // An absolute name replaces the folder part.
  const auto elsewhere = dir.write("elsewhere/car.yaml", "aero_factor: 0.4\n");
  EXPECT_EQ(load_ev_config_named("/nonexistent", (elsewhere.parent_path() / "car").string()).aero_factor,
            0.4f);
}

TEST_F(VehicleConfig, EmptyFileGivesTheDefaults) {
  EXPECT_EQ(load_ev_config_yaml(dir.write("empty.yaml", "")), EvConfig::defaults());
  EXPECT_EQ(load_ev_config_yaml(dir.write("comments.yaml", "# nothing\n")), EvConfig::defaults());
}

TEST_F(VehicleConfig, ReadFailuresNameTheFile) {
  const auto missing = dir.path() / "vehicles" / "missing.yaml";
  EXPECT_EQ(chain_of([&] { (void)load_ev_config_named(dir.path(), "missing"); }),
            (std::vector<std::string>{"read vehicle YAML " + missing.string(),
                                      "No such file or directory (os error 2)"}));

  std::filesystem::create_directories(dir.path() / "folder.yaml");
  EXPECT_EQ(chain_of([&] { (void)load_ev_config_yaml(dir.path() / "folder.yaml"); }),
            (std::vector<std::string>{"read vehicle YAML " + (dir.path() / "folder.yaml").string(),
                                      "Is a directory (os error 21)"}));

  const auto latin1 = dir.write("latin1.yaml", "name: Citro\xebn\n");
  EXPECT_EQ(chain_of([&] { (void)load_ev_config_yaml(latin1); }),
            (std::vector<std::string>{"read vehicle YAML " + latin1.string(),
                                      "stream did not contain valid UTF-8"}));
}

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
       }) {
    const auto path = dir.write("bad.yaml", c.yaml);
    EXPECT_EQ(chain_of([&] { (void)load_ev_config_yaml(path); }),
              (std::vector<std::string>{"parse vehicle YAML " + path.string(), c.cause}));
  }
}

}  // namespace
}  // namespace torvi_router
