#pragma once

// A bounded multi-producer, single-consumer queue. Senders wait while it is full; a send
// fails once the receiver is gone. The receiver sees the end of the queue once every sender
// is gone and the queued items are taken.

#include <cstddef>
#include <deque>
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
  explicit State(std::size_t capacity) : capacity(capacity) {}

  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;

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
  QueueSender(const QueueSender& other) : QueueSender(other.state_) {}
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(const QueueSender&) = delete;
  QueueSender& operator=(QueueSender&&) = delete;
  ~QueueSender() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->not_empty.notify();
  }

  // Queues `item`, waiting while the queue is full. False when the receiver is gone (before
  // or while waiting) or stop was requested; the item is then dropped.
  bool send(T item, std::stop_token stop = {}) {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        if (state_->items.size() < state_->capacity) {
          state_->items.push_back(std::move(item));
          break;
        }
      }
      const bool woken = state_->not_full.wait(stop, [&] {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive || state_->items.size() < state_->capacity;
      });
      if (!woken) return false;
    }
    state_->not_empty.notify();
    return true;
  }

  [[nodiscard]] bool receiver_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  std::shared_ptr<queue_detail::State<T>> state_;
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
      item.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
    }
    state_->not_full.notify();
    return item;
  }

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

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity) {
  auto state = std::make_shared<queue_detail::State<T>>(capacity);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace torvi_router
