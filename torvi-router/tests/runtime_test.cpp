/*
 * Tests the task runtime: its worker count, that posted tasks run in parallel on its own threads
 * and never on the poster's, and that destruction drains the queue, including tasks posted while
 * draining. It also checks that try_post refuses at a queue limit and that a throwing task is
 * logged without stopping its worker. Latches hold tasks in place, so each outcome is fixed by
 * order rather than by timing.
 */
#include "torvi_router/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "log_capture.hpp"

namespace torvi_router {
namespace {

TEST(Runtime, DefaultsToOneWorkerPerCore) {
  Runtime runtime;
  EXPECT_EQ(runtime.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Runtime, RunsTasksConcurrentlyOnItsWorkers) {
  Runtime runtime(3);
  // Each task waits for all three to have started, which only works if three workers run them.
  std::latch all_started(3);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::latch done(3);
  for (int i = 0; i < 3; ++i) {
    runtime.post([&] {
      all_started.arrive_and_wait();
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(threads.size(), 3u);
  // The caller's thread is not among them, so post never runs a task inline.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Runtime, DestructionRunsQueuedTasksIncludingOnesTheyPost) {
  std::atomic<int> ran = 0;
  {
    Runtime runtime(1);
    std::latch release(1);
    // This task holds the only worker, so all ten tasks queue before any runs. The destructor must
    // then run those ten and the ten they post, 20 in all.
    runtime.post([&] { release.wait(); });
    for (int i = 0; i < 10; ++i) {
      runtime.post([&] {
        ++ran;
        runtime.post([&] { ++ran; });
      });
    }
    release.count_down();
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(Runtime, TryPostRefusesOnceTheQueueHoldsTheLimit) {
  std::atomic<int> ran = 0;
  {
    Runtime runtime(1);
    std::latch started(1);
    std::latch release(1);
    runtime.post([&] {
      started.count_down();
      release.wait();
    });
    // Without this wait, the first task could still be queued and count against the limit of 2.
    started.wait();  // the running task no longer counts as waiting
    EXPECT_TRUE(runtime.try_post([&] { ++ran; }, 2));
    EXPECT_TRUE(runtime.try_post([&] { ++ran; }, 2));
    // Two tasks are already waiting, which equals the limit, so the third is refused and its 100
    // is never added.
    EXPECT_FALSE(runtime.try_post([&] { ran += 100; }, 2));
    release.count_down();
  }
  EXPECT_EQ(ran.load(), 2);
}

TEST(Runtime, ATaskThatThrowsIsLoggedAndTheWorkerCarriesOn) {
  test_support::LogCapture capture;
  std::atomic<bool> after = false;
  {
    Runtime runtime(1);
    runtime.post([] { throw std::runtime_error("boom"); });
    runtime.post([&] { after = true; });
  }
  EXPECT_TRUE(after.load());
  EXPECT_EQ(capture.messages("torvi_router::runtime"), std::vector<std::string>{"task failed: boom"});
}

}  // namespace
}  // namespace torvi_router
