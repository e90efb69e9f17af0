/*
 * Tests the bounded queue built by make_bounded_queue: senders wait while it is full, by item
 * count or by byte budget. A send fails once the receiver is gone or a stop token the sender waits
 * on is requested, and copies of the sender share that token. The receiver sees the end only after
 * every sender copy is gone and its items are drained. The waiting cases rely on short sleeps for
 * one thread to block before another acts.
 */
#include "torvi_router/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace torvi_router {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, SenderWaitsWhileFullAndResumesWhenAnItemIsTaken) {
  auto [tx, rx] = make_bounded_queue<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  std::atomic<bool> third_sent = false;
  // The copy keeps a second sender alive inside the thread, so this send blocks in the full queue.
  std::jthread sender([&, copy = tx]() mutable { third_sent = copy.send(3); });
  std::this_thread::sleep_for(20ms);
  // If the thread has not reached send yet, this still holds; it shows blocking only once the
  // thread is waiting.
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(rx.receive(), 1);
  // join returns once the receive above has freed a slot for item 3.
  sender.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), 3);
}

TEST(BoundedQueue, SendFailsOnceTheReceiverIsGoneEvenWhileWaiting) {
  auto [tx, rx] = make_bounded_queue<int>(1);
  // Kept on the heap so that another thread can destroy it with reset.
  auto receiver = std::make_unique<QueueReceiver<int>>(std::move(rx));
  ASSERT_TRUE(tx.send(1));
  std::jthread dropper([&] {
    std::this_thread::sleep_for(10ms);
    receiver.reset();
  });
  EXPECT_FALSE(tx.send(2));  // waits in a full queue until the receiver goes
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(3));
}

TEST(BoundedQueue, ReceiverSeesTheEndAfterTheLastSenderAndItsItems) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  {
    // Moving out of tx leaves the binding empty, so the end of this scope drops every sender.
    auto sender = std::move(tx);  // the last sender, once this scope ends
    auto second = sender;
    ASSERT_TRUE(second.send(9));
  }
  EXPECT_EQ(rx.receive(), 9);
  // The end is reported only after the queued item has been taken.
  EXPECT_EQ(rx.receive(), std::nullopt);
  EXPECT_TRUE(rx.finished());
}

TEST(BoundedQueue, WaitsEndOnStopOrDeadline) {
  auto [tx, rx] = make_bounded_queue<int>(1);
  // Nothing was sent, so the wait ends at the deadline.
  EXPECT_EQ(rx.receive_until(Notifier::Clock::now() + 10ms), std::nullopt);
  std::stop_source stop;
  stop.request_stop();
  // The token is already stopped, so receive returns without waiting.
  EXPECT_EQ(rx.receive(stop.get_token()), std::nullopt);
  ASSERT_TRUE(tx.send(1));
  tx.stop_waiting_on(stop.get_token());
  // Capacity 1 is already used by item 1, so this send would wait; the stopped token makes it
  // fail.
  EXPECT_FALSE(tx.send(2));
  // Not finished: the sender is still alive and item 1 is still queued.
  EXPECT_FALSE(rx.finished());
}

TEST(BoundedQueue, AStopEndsTheWaitOfASenderAndOfItsLaterCopies) {
  auto [tx, rx] = make_bounded_queue<int>(1);
  std::stop_source stop;
  tx.stop_waiting_on(stop.get_token());
  ASSERT_TRUE(tx.send(1));
  // The copy is made after stop_waiting_on, so it waits on the same token.
  std::jthread copy_sender([copy = tx]() mutable { EXPECT_FALSE(copy.send(2)); });
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  EXPECT_FALSE(tx.send(3));  // waits in a full queue until the stop
  copy_sender.join();
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

// Items of 3 bytes in a queue of 4 items that holds at most 7 bytes.
TEST(BoundedQueue, AByteBudgetBoundsTheQueueButLetsALargeItemPassAlone) {
  // Capacity 4 items, a 7-byte budget, and item size taken from the string length.
  auto [tx, rx] = make_bounded_queue<std::string>(4, 7, [](const std::string& item) { return item.size(); });
  std::stop_source stop;
  tx.stop_waiting_on(stop.get_token());
  stop.request_stop();  // a send that would wait fails at once
  ASSERT_TRUE(tx.send("aaa"));
  ASSERT_TRUE(tx.send("bbb"));
  EXPECT_FALSE(tx.send("ccc"));  // 9 bytes would be over the budget
  EXPECT_EQ(rx.try_receive(), "aaa");
  EXPECT_TRUE(tx.send("ddd"));
  EXPECT_EQ(rx.try_receive(), "bbb");
  EXPECT_EQ(rx.try_receive(), "ddd");
  // The queue is empty, so an item over the whole budget is accepted.
  EXPECT_TRUE(tx.send(std::string(100, 'x')));  // alone in the queue, over the budget
  EXPECT_FALSE(tx.send("e"));
  EXPECT_EQ(rx.try_receive()->size(), 100u);
  EXPECT_TRUE(tx.send("e"));
}

TEST(BoundedQueue, TheReceiverIsToldWhenTheLastSenderGoesWithItemsLeft) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  // The token is taken before any sender goes, so it can be watched for the change.
  const std::stop_token senders_gone = rx.senders_gone();
  {
    auto sender = std::move(tx);
    auto copy = sender;
    ASSERT_TRUE(copy.send(1));
    EXPECT_FALSE(senders_gone.stop_requested());
  }
  EXPECT_TRUE(senders_gone.stop_requested());
  EXPECT_FALSE(rx.finished());  // the item is still there
  EXPECT_EQ(rx.receive(), 1);
}

}  // namespace
}  // namespace torvi_router
