// The child-process helper that the end-to-end tests rely on to never leave a process behind.

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ProcessSupport, CapturesBothStreamsStatusAndEnvironment) {
  const auto result =
      test_support::run("/bin/sh", {{"-c", "echo out $GREETING; echo err >&2; exit 3"},
                                    test_support::Environment::empty().set("GREETING", "hello")});
  EXPECT_EQ(result.status.code, 3);
  EXPECT_EQ(result.out, "out hello\n");
  EXPECT_EQ(result.err, "err\n");
}

TEST(ProcessSupport, AChildThatOutlivesItsTimeoutIsKilled) {
  const auto result = test_support::run("/bin/sleep", {{"30"}}, 100ms);
  EXPECT_EQ(result.status.signal, SIGKILL);
}

TEST(ProcessSupport, DestructionKillsARunningChild) {
  pid_t pid = 0;
  {
    test_support::Process sleeper("/bin/sleep", {{"30"}});
    pid = sleeper.pid();
    EXPECT_FALSE(sleeper.wait(10ms).has_value());
  }
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the pid no longer names a process of ours
}

}  // namespace
