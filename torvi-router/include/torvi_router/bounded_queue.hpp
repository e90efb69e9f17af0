#pragma once

// A bounded multi-producer, single-consumer queue. Senders wait while it is full; a send
// fails once the receiver is gone. The receiver sees the end of the queue once every sender
// is gone and the queued items are taken.
//
// The bound is a number of items and, optionally, a number of bytes that the queued items may
// hold together (an item larger than that still passes alone), so that large items cannot make
// a full queue a large one.

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "torvi_router/notifier.hpp"

namespace torvi_router {

namespace queue_detail {

template <class T>
struct State {
  State(std::size_t capacity, std::size_t byte_budget, std::function<std::size_t(const T&)> size_of)
      : capacity(capacity), byte_budget(byte_budget), size_of(std::move(size_of)) {}

  struct Queued {
    T item;
    std::size_t bytes;
  };

  // Whether an item of `bytes` fits now; an empty queue takes any item.
  [[nodiscard]] bool has_room_for(std::size_t bytes) const {
    if (items.empty()) return true;
    return items.size() < capacity && queued_bytes <= byte_budget && bytes <= byte_budget - queued_bytes;
  }

  std::mutex mutex;
  std::deque<Queued> items;
  std::size_t queued_bytes = 0;
  const std::size_t capacity;
  const std::size_t byte_budget;
  const std::function<std::size_t(const T&)> size_of;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::stop_source senders_gone;

  Notifier not_full;
  Notifier not_empty;
};

}  // namespace queue_detail

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<queue_detail::State<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  QueueSender(const QueueSender& other) : QueueSender(other.state_) { stop_ = other.stop_; }
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(const QueueSender&) = delete;
  QueueSender& operator=(QueueSender&&) = delete;
  ~QueueSender() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->senders_gone.request_stop();
    state_->not_empty.notify();
  }

  // Every later wait of this sender, and of copies made from it afterwards, also ends when
  // `stop` is requested.
  void stop_waiting_on(std::stop_token stop) { stop_ = std::move(stop); }

  // Queues `item`, waiting while the queue is full. False when the receiver is gone (before
  // or while waiting) or stop was requested while waiting; the item is then dropped.
  bool send(T item) {
    const std::size_t bytes = state_->size_of(item);
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        if (state_->has_room_for(bytes)) {
          state_->items.push_back({std::move(item), bytes});
          state_->queued_bytes += bytes;
          break;
        }
      }
      const bool woken = state_->not_full.wait(stop_, [&] {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive || state_->has_room_for(bytes);
      });
      if (!woken) return false;
    }
    state_->not_empty.notify();
    return true;
  }

  [[nodiscard]] bool stop_requested() const { return stop_.stop_requested(); }

  [[nodiscard]] bool receiver_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  std::shared_ptr<queue_detail::State<T>> state_;
  std::stop_token stop_;
};

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<queue_detail::State<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  QueueReceiver& operator=(QueueReceiver&&) = delete;
  ~QueueReceiver() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
      state_->queued_bytes = 0;
    }
    state_->not_full.notify();
  }

  // The next item, waiting for one. Nothing once every sender is gone and the queue is empty,
  // or when stop was requested.
  std::optional<T> receive(std::stop_token stop = {}) {
    state_->not_empty.wait(stop, [&] { return ready(); });
    return try_receive();
  }

  // As `receive`, but gives up at `deadline`.
  std::optional<T> receive_until(Notifier::Clock::time_point deadline, std::stop_token stop = {}) {
    state_->not_empty.wait_until(stop, deadline, [&] { return ready(); });
    return try_receive();
  }

  std::optional<T> try_receive() {
    std::optional<T> item;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->items.empty()) return item;
      item.emplace(std::move(state_->items.front().item));
      state_->queued_bytes -= state_->items.front().bytes;
      state_->items.pop_front();
    }
    state_->not_full.notify();
    return item;
  }

  // Requested once every sender is gone, whether or not items are left to take.
  [[nodiscard]] std::stop_token senders_gone() const { return state_->senders_gone.get_token(); }

  // Every sender is gone and nothing is left to take.
  [[nodiscard]] bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

 private:
  [[nodiscard]] bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->items.empty() || state_->senders == 0;
  }

  std::shared_ptr<queue_detail::State<T>> state_;
};

// At most `capacity` items, and at most `byte_budget` bytes of them as `size_of` counts them.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(
    std::size_t capacity, std::size_t byte_budget = std::numeric_limits<std::size_t>::max(),
    std::function<std::size_t(const T&)> size_of = [](const T&) { return std::size_t{0}; }) {
  auto state = std::make_shared<queue_detail::State<T>>(capacity, byte_budget, std::move(size_of));
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace torvi_router
