/*
 * Tests pin how plug names are matched between a charger and a vehicle, and how a charger's usable
 * power and display text are derived. offer_matches_vehicle is called directly.
 * charger_has_compatible_plug and charger_effective_kw_and_display get ChargerRecords from two
 * builders: one with connector offers, one with only the plug_types string and power fields. The
 * tables show that offers, when present, are the only source and that plug_types is the fallback.
 * They also show that an empty vehicle list accepts every plug and that a power must reach 0.05
 * kW.
 */
#include "torvi_router/plug_compat.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace torvi_router::soc_forecast {
namespace {

using routing_store::ChargerRecord;
using routing_store::ConnectorOffer;
using Plugs = std::vector<std::string>;

// The table pins the rules. An empty vehicle list accepts any plug, even an unknown name, while an
// empty plug never matches a listed one. Both sides are trimmed of white space and only A to Z are
// lower-cased. type2 and type2_cable stand for each other, but type2cable does not.
TEST(OfferMatchesVehicle, ComparesTrimmedAsciiLowerCaseNamesWithType2Interchangeable) {
  struct Case {
    std::string plug;
    Plugs vehicle;
    bool matches;
  };
  const Case cases[] = {
      {"ccs", {}, true},
      {"anything", {}, true},
      {"ccs", {"ccs"}, true},
      {" CCS\t", {"ccs"}, true},
      {"ccs",
       {"\xC2\xA0"
        "CcS"
        "\xE3\x80\x80"},
       true},  // no-break and ideographic spaces
      {"\xE2\x80\xA8"
       "ccs"
       "\xC2\x85",
       {"ccs"},
       true},  // line separator, next line
      {"type2_cable", {" Type2 "}, true},
      {"type2", {"TYPE2_CABLE"}, true},
      {"type2_cable", {"type2_cable"}, true},
      {"chademo", {"ccs", "chademo"}, true},
      {"type1", {"type2"}, false},
      {"type2", {"type1", "ccs"}, false},
      {"type2cable", {"type2"}, false},
      {"ccs"
       "\xE2\x80\x8B",
       {"ccs"},
       false},  // zero-width space is no white space
      {"\xC3\x87"
       "CS",
       {"\xC3\xA7"
        "cs"},
       false},  // only A to Z are lower-cased
      {"", {"ccs"}, false},
  };
  // Printing both sides names the failing row, since the rows carry no names.
  for (const Case& c : cases) {
    EXPECT_EQ(offer_matches_vehicle(c.plug, c.vehicle), c.matches)
        << testing::PrintToString(c.plug) << " vs " << testing::PrintToString(c.vehicle);
  }
}

// Builds a charger with offers and, optionally, a plug_types string, so a case can show that the
// string is ignored once offers exist.
ChargerRecord with_offers(std::vector<ConnectorOffer> offers, std::optional<std::string> plug_types = {}) {
  ChargerRecord charger;
  charger.id = 7;
  charger.connector_offers = std::move(offers);
  charger.plug_types = std::move(plug_types);
  return charger;
}

// Builds a charger with no offers, so only plug_types and the three power fields describe it.
ChargerRecord with_plug_types(std::optional<std::string> plug_types, std::optional<float> power_kw = {},
                              std::optional<float> type2_max_kw = {},
                              std::optional<float> type2_cable_max_kw = {}) {
  ChargerRecord charger;
  charger.id = 8;
  charger.plug_types = std::move(plug_types);
  charger.power_kw = power_kw;
  charger.type2_max_kw = type2_max_kw;
  charger.type2_cable_max_kw = type2_cable_max_kw;
  return charger;
}

// Without offers, plug_types is split at commas into trimmed, lower-cased pieces, and empty pieces
// are dropped. A missing string is incompatible even with power_kw set, and so is one of only
// empty pieces. A semicolon does not split, so ccs;type2 is one unknown name.
TEST(ChargerHasCompatiblePlug, OffersAreTheOnlySourceWhenPresent) {
  struct Case {
    const char* name;
    ChargerRecord charger;
    Plugs vehicle;
    bool compatible;
  };
  const Case cases[] = {
      {"matching offer", with_offers({{"ccs", 1, 50.0f}}), {"CCS"}, true},
      {"offers ignore plug_types", with_offers({{"ccs", 1, 50.0f}}, "chademo"), {"chademo"}, false},
      {"offer type2 for a type2_cable vehicle", with_offers({{"Type2", 2, 22.0f}}), {"type2_cable"}, true},
      {"no plug_types", with_plug_types(std::nullopt, 50.0f), {"ccs"}, false},
      {"only empty pieces", with_plug_types(" , ,\t"), {"ccs"}, false},
      {"pieces trimmed and lower-cased", with_plug_types(" CCS, ,Type2 "), {"type2_cable"}, true},
      {"type2_cable listed for a type2 vehicle", with_plug_types("TYPE2_CABLE"), {" type2"}, true},
      {"no listed plug fits", with_plug_types("ccs,type1"), {"chademo", "type2"}, false},
      {"split at commas only", with_plug_types("ccs;type2"), {"type2"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(charger_has_compatible_plug(c.charger, c.vehicle), c.compatible) << c.name;
}

// An empty maximum: the charger's power is used uncapped.
constexpr std::optional<float> kNoCap;

struct PowerCase {
  const char* name;
  ChargerRecord charger;
  Plugs vehicle;
  std::optional<float> max_kw;
  std::optional<float> kw;  // none: the charger is unusable
  std::string display;
};

// The failure message reads result->effective_kw, but gtest only builds it when EXPECT_FALSE
// fails, that is when result holds a value. ASSERT_TRUE below likewise returns before any
// dereference of an empty result.
void expect_power(const PowerCase& c) {
  const auto result = charger_effective_kw_and_display(c.charger, c.vehicle, c.max_kw);
  if (!c.kw) {
    EXPECT_FALSE(result.has_value()) << c.name << ": " << result->effective_kw;
    return;
  }
  ASSERT_TRUE(result.has_value()) << c.name;
  // Compared exactly against the float widened to double, so 22.4f must come through as that
  // float, not as the double 22.4.
  EXPECT_EQ(result->effective_kw, double{*c.kw}) << c.name;
  EXPECT_EQ(result->display, c.display) << c.name;
}

// Two type2 sockets at 22 kW and one ccs socket at 50 kW. The middle field is the count that the
// display shows as × 2.
const ChargerRecord kTwoOffers = with_offers({{"type2", 2, 22.0f}, {"ccs", 1, 50.0f}});

// The effective power is the highest among matching offers, then lowered by the cap. The display
// has one part per matching offer, in offer order, joined by ' · '. Each part shows the power
// rounded to whole kW (22.4 gives 22, 7.6 gives 8), with × count only above 1. A known name gets
// its display name only when written exactly so. A matching offer at 0 kW or below counts as
// unusable.
TEST(ChargerEffectiveKwAndDisplay, OffersGiveTheBestMatchingPowerAndOnePartEach) {
  const PowerCase cases[] = {
      {"only the ccs offer fits", kTwoOffers, {"ccs"}, kNoCap, 50.0f, "CCS 50 kW"},
      {"every offer for an empty list", kTwoOffers, {}, kNoCap, 50.0f, "Typ 2 Dose 22 kW × 2 · CCS 50 kW"},
      {"type2 vehicle", kTwoOffers, {"type2_cable"}, kNoCap, 22.0f, "Typ 2 Dose 22 kW × 2"},
      {"no offer fits", kTwoOffers, {"chademo"}, kNoCap, std::nullopt, ""},
      {"upper-case plug shown as written",
       with_offers({{"CCS", 1, 50.0f}}),
       {"ccs"},
       kNoCap,
       50.0f,
       "CCS 50 kW"},
      {"capital T shown as written",
       with_offers({{"Type2", 1, 22.0f}}),
       {"type2"},
       kNoCap,
       22.0f,
       "Type2 22 kW"},
      {"untrimmed plug shown as written",
       with_offers({{" ccs", 1, 50.0f}}),
       {"ccs"},
       kNoCap,
       50.0f,
       " ccs 50 kW"},
      {"display names",
       with_offers({{"type1", 1, 7.0f},
                    {"type2_cable", 1, 11.0f},
                    {"schuko", 1, 2.3f},
                    {"chademo", 1, 50.0f},
                    {"tesla", 3, 150.0f}}),
       {},
       kNoCap,
       150.0f,
       "Typ 1 7 kW · Typ 2 Stecker 11 kW · Schuko 2 kW · CHAdeMO 50 kW · tesla 150 kW × 3"},
      {"powers shown without decimals",
       with_offers({{"ccs", 0, 22.4f}, {"ccs", 1, 7.6f}}),
       {},
       kNoCap,
       22.4f,
       "CCS 22 kW · CCS 8 kW"},
      {"cap lowers the power, not the display",
       with_offers({{"type2", 1, 22.0f}}),
       {"type2"},
       11.0f,
       11.0f,
       "Typ 2 Dose 22 kW"},
      {"cap above the power",
       with_offers({{"type2", 1, 22.0f}}),
       {"type2"},
       150.0f,
       22.0f,
       "Typ 2 Dose 22 kW"},
      {"matching offers at 0 kW",
       with_offers({{"ccs", 1, 0.0f}, {"type2", 1, 22.0f}}),
       {"ccs"},
       kNoCap,
       std::nullopt,
       ""},
      {"negative offer power", with_offers({{"ccs", 1, -5.0f}}), {"ccs"}, kNoCap, std::nullopt, ""},
  };
  for (const PowerCase& c : cases) expect_power(c);
}

// Without offers, the fields compete. power_kw counts for any vehicle. The two type2 maxima count
// only for a type2 or type2_cable vehicle or an empty list, and the highest counting field wins:
// 22 over 11 and 3.7. The display stays empty.
TEST(ChargerEffectiveKwAndDisplay, WithoutOffersTheChargerFieldsCompete) {
  const PowerCase cases[] = {
      {"type2 maximum ignored for a ccs vehicle",
       with_plug_types("ccs,type2", 22.0f, 11.0f),
       {"ccs"},
       kNoCap,
       22.0f,
       ""},
      {"both type2 maxima for a type2 vehicle",
       with_plug_types("type2", std::nullopt, 11.0f, 22.0f),
       {"type2"},
       kNoCap,
       22.0f,
       ""},
      {"both type2 maxima for a type2_cable vehicle",
       with_plug_types("type2", 3.7f, 22.0f, 11.0f),
       {"Type2_Cable"},
       kNoCap,
       22.0f,
       ""},
      {"every field for an empty list",
       with_plug_types(std::nullopt, 3.0f, 11.0f, 7.0f),
       {},
       kNoCap,
       11.0f,
       ""},
      {"no compatible plug", with_plug_types("type2", 22.0f), {"ccs"}, kNoCap, std::nullopt, ""},
      {"no power fields", with_plug_types("ccs"), {"ccs"}, kNoCap, std::nullopt, ""},
      {"type2 maximum alone for a ccs vehicle",
       with_plug_types("ccs,type2", std::nullopt, 11.0f),
       {"ccs"},
       kNoCap,
       std::nullopt,
       ""},
      {"capped", with_plug_types("ccs", 150.0f), {"ccs"}, 50.0f, 50.0f, ""},
  };
  for (const PowerCase& c : cases) expect_power(c);
}

TEST(ChargerEffectiveKwAndDisplay, UsableFromFiftyWattsBeforeAndAfterTheCap) {
  const auto ccs_at = [](float kw) { return with_offers({{"ccs", 1, kw}}); };
  const PowerCase cases[] = {
      {"0.05 kW", ccs_at(0.05f), {"ccs"}, kNoCap, 0.05f, "CCS 0 kW"},
      {"just under 0.05 kW", ccs_at(0.0499f), {"ccs"}, kNoCap, std::nullopt, ""},
      {"capped to 0.05 kW", ccs_at(22.0f), {"ccs"}, 0.05f, 0.05f, "CCS 22 kW"},
      {"capped under 0.05 kW", ccs_at(22.0f), {"ccs"}, 0.0499f, std::nullopt, ""},
      {"a maximum of 0", ccs_at(22.0f), {"ccs"}, 0.0f, std::nullopt, ""},
      {"a negative maximum", ccs_at(22.0f), {"ccs"}, -1.0f, std::nullopt, ""},
      {"under 0.05 kW with a high maximum", ccs_at(0.04f), {"ccs"}, 50.0f, std::nullopt, ""},
      {"fields under 0.05 kW", with_plug_types("ccs", 0.04f), {"ccs"}, kNoCap, std::nullopt, ""},
  };
  for (const PowerCase& c : cases) expect_power(c);
}

// Values a hand-edited vehicle or station file could hold must not make a charger look
// usable with a power that is not a number.
TEST(ChargerEffectiveKwAndDisplay, NotANumberNeverBecomesAPower) {
  // A NaN power_kw makes the charger unusable with or without a cap. A NaN offer loses to a real
  // one, and a NaN cap acts as no cap.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(charger_effective_kw_and_display(with_plug_types("ccs", nan), {}, std::nullopt).has_value());
  const Plugs ccs = {"ccs"};
  EXPECT_FALSE(charger_effective_kw_and_display(with_plug_types("ccs", nan), ccs, 50.0f).has_value());

  const auto nan_offer =
      charger_effective_kw_and_display(with_offers({{"ccs", 1, nan}, {"ccs", 1, 22.0f}}), ccs, std::nullopt);
  ASSERT_TRUE(nan_offer.has_value());
  EXPECT_EQ(nan_offer->effective_kw, 22.0);

  const auto nan_cap = charger_effective_kw_and_display(with_offers({{"ccs", 1, 22.0f}}), ccs, nan);
  ASSERT_TRUE(nan_cap.has_value());
  EXPECT_EQ(nan_cap->effective_kw, 22.0);
}

}  // namespace
}  // namespace torvi_router::soc_forecast
