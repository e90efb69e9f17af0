/*
 * Checks the text layout of error_report. The first line is "Error: " followed by the outermost
 * context. A "Caused by:" block then lists the inner causes, indented four spaces and numbered
 * only when there is more than one. Lines after the first in a multi-line message continue under
 * that message's text column.
 */
#include "error_report.hpp"

#include <gtest/gtest.h>

namespace torvi_router_server {
namespace {

using ventaro_routing::Error;

TEST(ErrorReport, Layouts) {
  struct Case {
    Error error;
    const char* report;
  };
  const Case cases[] = {
      {Error("invalid socket address syntax"), "Error: invalid socket address syntax\n"},
      {Error("No such file or directory (os error 2)").context("read vehicle YAML config/vehicles/x.yaml"),
       "Error: read vehicle YAML config/vehicles/x.yaml\n"
       "\n"
       "Caused by:\n"
       "    No such file or directory (os error 2)\n"},
      {Error("Address already in use (os error 98)")
           .context("error creating server listener: Address already in use (os error 98)")
           .context("transport error"),
       "Error: transport error\n"
       "\n"
       "Caused by:\n"
       "    0: error creating server listener: Address already in use (os error 98)\n"
       "    1: Address already in use (os error 98)\n"},
      {Error("first line\nsecond line").context("outer"),
       "Error: outer\n"
       "\n"
       "Caused by:\n"
       "    first line\n"
       "    second line\n"},
      {Error("c\nd").context("a\nb").context("outer\nmore"),
       "Error: outer\n"
       "more\n"
       "\n"
       "Caused by:\n"
       "    0: a\n"
       "       b\n"
       "    1: c\n"
       "       d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_report(c.error), c.report);
}

// With twelve inner causes the indices 0 to 11 are right-aligned in five columns, so "    9:" and
// "   10:" end at the same column.
TEST(ErrorReport, IndicesStayRightAlignedInFiveColumns) {
  Error error("cause 11");
  // Wrapping from 10 down to 0 leaves "cause i" at index i under "outer".
  for (int i = 10; i >= 0; --i) error = error.context("cause " + std::to_string(i));
  const std::string report = error_report(error.context("outer"));
  EXPECT_NE(report.find("\n    9: cause 9\n   10: cause 10\n   11: cause 11\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace torvi_router_server
