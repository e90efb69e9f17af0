#include "ventaro_routing/log_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventaro_routing::log {
namespace {

using spdlog::level::level_enum;

struct Expect {
  std::string target;
  level_enum level;
};

struct FilterCase {
  const char* directives;
  std::vector<Expect> expected;
};

TEST(LogFilter, LevelsPerTarget) {
  const std::vector<FilterCase> cases = {
      {"info", {{"torvi_router_server", level_enum::info}, {"grpc", level_enum::info}}},
      {"WARN", {{"ventaro_routing::graph", level_enum::warn}}},
      {"off", {{"ventaro_routing::graph", level_enum::off}}},
      {"0,1", {{"x", level_enum::err}}},
      {"5", {{"x", level_enum::trace}}},
      // A target alone enables every level of it; other targets pass at ERROR only.
      {"ventaro_routing::graph", {{"ventaro_routing::graph", level_enum::trace}, {"grpc", level_enum::err}}},
      {"ventaro_routing::graph=", {{"ventaro_routing::graph", level_enum::trace}}},
      // The longest matching target decides, in whatever order the directives come.
      {"ventaro_routing=warn,ventaro_routing::graph=debug,info",
       {{"ventaro_routing::graph", level_enum::debug},
        {"ventaro_routing::router", level_enum::warn},
        {"torvi_router::spine", level_enum::info}}},
      {"ventaro_routing::graph=debug,ventaro_routing=warn",
       {{"ventaro_routing::graph", level_enum::debug}, {"ventaro_routing::router", level_enum::warn}}},
      // Targets match as text prefixes, not by path segments.
      {"torvi_router=warn",
       {{"torvi_router_server", level_enum::warn}, {"torvi_router::nav", level_enum::warn}}},
      // Of two directives for the same target the later wins.
      {"info,warn", {{"x", level_enum::warn}}},
      {"a=info,a=error", {{"a", level_enum::err}}},
      // Set but empty: no directives, so every target passes at ERROR only.
      {"", {{"torvi_router_server", level_enum::err}}},
      {",,", {{"torvi_router_server", level_enum::err}}},
      {"warn,", {{"x", level_enum::warn}}},
      // Span selectors parse but never match, since events here are never inside a span.
      {"[request]=trace", {{"x", level_enum::err}}},
      {"x[span{a=1}]=trace,warn", {{"x", level_enum::warn}}},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter.has_value()) << c.directives;
    for (const auto& e : c.expected) {
      EXPECT_EQ(filter->level_for(e.target), e.level) << '"' << c.directives << "\" for " << e.target;
    }
  }
}

TEST(LogFilter, RefusesDirectivesThatDoNotParse) {
  for (const char* text : {"x=loud", "=info", "=", "a b", " info", "info ", "x=info=warn", "x=6",
                           "[unclosed=info", "a[b]c[d]=info", "ventaro/graph=info", "info,x=nope"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(LogFilter, EnvironmentValueFallsBackToInfo) {
  struct Case {
    const char* value;
    level_enum level_of_x;
  };
  for (const Case& c :
       {Case{nullptr, level_enum::info}, Case{"x=loud,warn", level_enum::info},
        Case{"\xff", level_enum::info}, Case{"", level_enum::err}, Case{"debug", level_enum::debug}}) {
    EXPECT_EQ(Filter::from_env_value(c.value).level_for("x"), c.level_of_x)
        << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(Filter().level_for("anything"), level_enum::info);
}

}  // namespace
}  // namespace ventaro_routing::log
