#include "torvi_router/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace torvi_router {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, SenderWaitsWhileFullAndResumesWhenAnItemIsTaken) {
  auto [tx, rx] = make_bounded_queue<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  std::atomic<bool> third_sent = false;
  std::jthread sender([&, copy = tx]() mutable { third_sent = copy.send(3); });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(rx.receive(), 1);
  sender.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), 3);
}

TEST(BoundedQueue, SendFailsOnceTheReceiverIsGoneEvenWhileWaiting) {
  auto [tx, rx] = make_bounded_queue<int>(1);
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
    auto sender = std::move(tx);  // the last sender, once this scope ends
    auto second = sender;
    ASSERT_TRUE(second.send(9));
  }
  EXPECT_EQ(rx.receive(), 9);
  EXPECT_EQ(rx.receive(), std::nullopt);
  EXPECT_TRUE(rx.finished());
}

TEST(BoundedQueue, WaitsEndOnStopOrDeadline) {
  auto [tx, rx] = make_bounded_queue<int>(1);
  EXPECT_EQ(rx.receive_until(Notifier::Clock::now() + 10ms), std::nullopt);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(rx.receive(stop.get_token()), std::nullopt);
  ASSERT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2, stop.get_token()));
  EXPECT_FALSE(rx.finished());
}

}  // namespace
}  // namespace torvi_router
