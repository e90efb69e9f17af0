/*
 * Tests LineFormatter, which renders an spdlog message as a UTC timestamp, a five-wide level, the
 * target and the text, with optional ANSI styling. It also tests the colour switch read from an
 * environment value and the configure and set_sink facade. format_line builds a log_msg at a fixed
 * instant and formats it directly, without any logger, so its output can be compared byte for
 * byte.
 */
#include "ventaro_routing/log_format.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <sstream>
#include <string>

#include "ventaro_routing/log.hpp"

namespace ventaro_routing::log {
namespace {

using spdlog::level::level_enum;

// 2024-02-29T23:59:58.000042Z
spdlog::log_clock::time_point sample_time() {
  // A fixed instant 42 microseconds past a whole second, so the fraction must be printed
  // zero-padded as .000042.
  return spdlog::log_clock::time_point(std::chrono::seconds(1709251198) + std::chrono::microseconds(42));
}

std::string format_line(bool colour, level_enum level, std::string_view target, std::string_view message) {
  const spdlog::details::log_msg msg(sample_time(), spdlog::source_loc{}, target, level, message);
  spdlog::memory_buf_t out;
  LineFormatter(colour).format(msg, out);
  return fmt::to_string(out);
}

TEST(LogFormat, PlainLines) {
  struct Case {
    level_enum level;
    const char* expected;
  };
  for (const Case& c : {
           // Levels are right-aligned to five characters, so INFO and WARN get a leading space,
           // and critical prints as ERROR. The message is not used as a format string, so "{}"
           // stays literal.
           Case{level_enum::info, "2024-02-29T23:59:58.000042Z  INFO torvi_router_server: hello {}\n"},
           Case{level_enum::warn, "2024-02-29T23:59:58.000042Z  WARN torvi_router_server: hello {}\n"},
           Case{level_enum::err, "2024-02-29T23:59:58.000042Z ERROR torvi_router_server: hello {}\n"},
           Case{level_enum::critical, "2024-02-29T23:59:58.000042Z ERROR torvi_router_server: hello {}\n"},
           Case{level_enum::debug, "2024-02-29T23:59:58.000042Z DEBUG torvi_router_server: hello {}\n"},
           Case{level_enum::trace, "2024-02-29T23:59:58.000042Z TRACE torvi_router_server: hello {}\n"},
       }) {
    EXPECT_EQ(format_line(false, c.level, "torvi_router_server", "hello {}"), c.expected);
  }
}

TEST(LogFormat, ColouredLinesDimTimeAndTargetAndColourTheLevel) {
  struct Case {
    level_enum level;
    const char* styled_level;
  };
  for (const Case& c : {
           Case{level_enum::info, "\x1b[32m INFO\x1b[0m"},
           Case{level_enum::warn, "\x1b[33m WARN\x1b[0m"},
           Case{level_enum::err, "\x1b[31mERROR\x1b[0m"},
           Case{level_enum::debug, "\x1b[34mDEBUG\x1b[0m"},
           Case{level_enum::trace, "\x1b[35mTRACE\x1b[0m"},
       }) {
    // Time and target are each wrapped in dim (ESC[2m) and reset codes, the colon is dimmed
    // separately, and only the padded level is coloured by severity.
    EXPECT_EQ(format_line(true, c.level, "ventaro_routing::graph", "m"),
              std::string("\x1b[2m2024-02-29T23:59:58.000042Z\x1b[0m ") + c.styled_level +
                  " \x1b[2mventaro_routing::graph\x1b[0m\x1b[2m:\x1b[0m m\n");
  }
}

TEST(LogFormat, TimestampIsUtcWithSixDigitMicroseconds) {
  // 999999 microseconds after the epoch is still second zero, which shows the fraction is
  // truncated, not rounded up.
  const spdlog::details::log_msg msg(spdlog::log_clock::time_point(std::chrono::microseconds(999'999)),
                                     spdlog::source_loc{}, "t", level_enum::info, "m");
  spdlog::memory_buf_t out;
  LineFormatter(false).format(msg, out);
  EXPECT_EQ(fmt::to_string(out), "1970-01-01T00:00:00.999999Z  INFO t: m\n");
}

TEST(LogFormat, ColourUnlessNoColorIsNonEmpty) {
  // Colour stays on when the value is unset or empty; any non-empty value turns it off.
  EXPECT_TRUE(colour_from_env_value(nullptr));
  EXPECT_TRUE(colour_from_env_value(""));
  EXPECT_FALSE(colour_from_env_value("1"));
}

// Through the facade: the filter set by configure applies to loggers made before and after.
TEST(LogFormat, ConfiguredFilterAppliesToEveryLogger) {
  auto stream = std::make_shared<std::ostringstream>();
  // Created before configure, so the test checks that configure updates existing loggers as well
  // as later ones.
  log::logger("log_format_test::early");
  configure(Settings{*Filter::parse("log_format_test::early=warn,log_format_test::late=info"), false});
  set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream));
  log::info("log_format_test::early", "dropped");
  log::warn("log_format_test::early", "kept {}", 1);
  log::info("log_format_test::late", "kept {}", 2);
  log::warn("log_format_test::other", "dropped");
  log::error("log_format_test::other", "kept {}", 3);
  // Restores the default settings so the filter does not reach other tests; the checks below read
  // text already captured.
  configure(Settings{});

  const std::string text = stream->str();
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN log_format_test::early: kept 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO log_format_test::late: kept 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR log_format_test::other: kept 3\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ventaro_routing::log
