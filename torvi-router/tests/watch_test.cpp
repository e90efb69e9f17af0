/*
 * Tests a single-value watch channel in which make_watch returns a sender and a receiver that
 * share one value and its write count, and each receiver copy remembers the last write it has
 * seen. Each send or modify counts as a change even when the value stays the same, and reading
 * never marks it seen. The tests cover copies of receivers, waits woken by a write, by closing the
 * sender or by a stop token, the sender's count of live receivers, and one notifier shared by
 * several receivers.
 */
#include "torvi_router/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace torvi_router {
namespace {

using namespace std::chrono_literals;

TEST(Watch, EveryWriteIsOneChangeAndReadsDoNotConsumeIt) {
  auto [tx, rx] = make_watch(0);
  EXPECT_FALSE(rx.has_changed());
  tx.send(0);  // same value: still a change
  // get only reads the value, so the change stays pending until changed() or get_and_mark_seen
  // consumes it.
  EXPECT_EQ(rx.get(), 0);
  EXPECT_TRUE(rx.has_changed());
  // changed() returns at once because an unseen write is pending, and it marks that write seen.
  EXPECT_TRUE(rx.changed());
  EXPECT_FALSE(rx.has_changed());

  tx.send(1);
  tx.modify([](int& value) { value += 1; });
  // Two writes made before any read leave only the latest value visible.
  EXPECT_EQ(rx.get(), 2);
  EXPECT_TRUE(rx.changed());  // one wake-up for both writes
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, ClonesInheritTheLastSeenVersion) {
  auto [tx, service] = make_watch(0);
  tx.send(5);
  WatchReceiver<int> session(service);  // the service's handle never marks anything seen
  EXPECT_TRUE(session.has_changed());
  EXPECT_EQ(session.get_and_mark_seen(), 5);
  // A copy starts from the last write its source has seen, so it is caught up here, while the
  // original handle still reports the write.
  WatchReceiver<int> caught_up(session);
  EXPECT_FALSE(caught_up.has_changed());
  EXPECT_TRUE(service.has_changed());
}

TEST(Watch, WaiterWakesOnWriteAndOnClose) {
  auto [tx, rx] = make_watch(0);
  // The sender is held through a pointer so that the writer thread can destroy it and close the
  // channel while rx is still waiting.
  auto sender = std::make_unique<WatchSender<int>>(std::move(tx));
  std::jthread writer([&] {
    std::this_thread::sleep_for(10ms);
    sender->send(7);
    std::this_thread::sleep_for(10ms);
    sender.reset();
  });
  // Blocks until the writer's send, about 10 ms later.
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(rx.get(), 7);
  EXPECT_FALSE(rx.changed());  // closed without a further write
  EXPECT_TRUE(rx.closed());
}

TEST(Watch, StopEndsAWait) {
  auto [tx, rx] = make_watch(0);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  // tx stays alive the whole time, so only the stop request can end this wait, and the wait then
  // returns false.
  EXPECT_FALSE(rx.changed(stop.get_token()));
}

TEST(Watch, SenderKnowsWhetherAnyReceiverIsLeft) {
  auto [tx, rx] = make_watch(false);
  auto first = std::make_unique<WatchReceiver<bool>>(std::move(rx));
  // A copy of first, so two receivers share tx's channel until first is reset.
  auto second = std::make_unique<WatchReceiver<bool>>(*first);
  first.reset();
  EXPECT_TRUE(tx.has_receivers());
  auto [other_tx, other_rx] = make_watch(true);
  *second = other_rx;  // moves the last receiver to the other channel
  EXPECT_FALSE(tx.has_receivers());
  second.reset();
  EXPECT_TRUE(other_tx.has_receivers());  // `other_rx` itself
}

TEST(Watch, AttachedNotifierWakesAWaitOnSeveralSources) {
  auto [flag_tx, flag_rx] = make_watch(false);
  auto [value_tx, value_rx] = make_watch(0);
  // One notifier attached to both receivers lets a single wait cover both sources, bounded here by
  // a 5 s deadline.
  auto wake = std::make_shared<Notifier>();
  flag_rx.attach(wake);
  value_rx.attach(wake);
  std::jthread writer([&] {
    std::this_thread::sleep_for(10ms);
    value_tx.send(3);
  });
  const bool woken = wake->wait_until({}, Notifier::Clock::now() + 5s,
                                      [&] { return flag_rx.has_changed() || value_rx.has_changed(); });
  EXPECT_TRUE(woken);
  EXPECT_TRUE(value_rx.has_changed());
  // The write on value_tx does not make the other receiver report a change.
  EXPECT_FALSE(flag_rx.has_changed());
}

}  // namespace
}  // namespace torvi_router
