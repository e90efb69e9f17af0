#pragma once

// A latest-value channel: one current value with a version that every write advances, read
// by copying under a brief shared lock. Each receiver remembers the version it last marked
// as seen; waiting for a change completes as soon as the channel's version differs from it.
// Every write wakes every waiter, whether or not the value changed.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "torvi_router/notifier.hpp"

namespace torvi_router {

namespace watch_detail {

template <class T>
struct State {
  explicit State(T initial) : value(std::move(initial)) {}

  void notify_all() {
    changed.notify();
    std::vector<std::shared_ptr<Notifier>> live;
    {
      std::lock_guard lock(listeners_mutex);
      std::erase_if(listeners, [](const auto& weak) { return weak.expired(); });
      for (const auto& weak : listeners) {
        if (auto listener = weak.lock()) live.push_back(std::move(listener));
      }
    }
    for (const auto& listener : live) listener->notify();
  }

  mutable std::shared_mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::size_t receivers = 0;

  Notifier changed;
  std::mutex listeners_mutex;
  std::vector<std::weak_ptr<Notifier>> listeners;
};

}  // namespace watch_detail

template <class T>
class WatchReceiver;

// The writing side. Releasing it closes the channel and wakes every waiter.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<watch_detail::State<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Changes the value in place under the exclusive lock as one write; waiters are woken after
  // the lock is released.
  template <class Modify>
  void modify(Modify&& modify) {
    {
      std::unique_lock lock(state_->mutex);
      std::forward<Modify>(modify)(state_->value);
      ++state_->version;
    }
    state_->notify_all();
  }

  void send(T value) {
    modify([&](T& current) { current = std::move(value); });
  }

  [[nodiscard]] bool has_receivers() const {
    std::shared_lock lock(state_->mutex);
    return state_->receivers > 0;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::unique_lock lock(state_->mutex);
      state_->closed = true;
    }
    state_->notify_all();
    state_.reset();
  }

  std::shared_ptr<watch_detail::State<T>> state_;
};

// The reading side. Copies share the channel and start from the copied last-seen version; a
// moved-from receiver may only be destroyed or assigned to.
template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<watch_detail::State<T>> state) : state_(std::move(state)) {
    std::unique_lock lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
  }
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    std::unique_lock lock(state_->mutex);
    ++state_->receivers;
  }
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) {
      WatchReceiver copy(other);
      std::swap(state_, copy.state_);
      std::swap(seen_, copy.seen_);
    }
    return *this;
  }
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  ~WatchReceiver() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    --state_->receivers;
  }

  // A copy of the current value; marks nothing as seen.
  [[nodiscard]] T get() const {
    std::shared_lock lock(state_->mutex);
    return state_->value;
  }

  // Whether a write happened since this receiver last marked a version as seen.
  [[nodiscard]] bool has_changed() const {
    std::shared_lock lock(state_->mutex);
    return state_->version != seen_;
  }

  // The channel's version: the number of writes so far.
  [[nodiscard]] std::uint64_t version() const {
    std::shared_lock lock(state_->mutex);
    return state_->version;
  }

  // A copy of the current value, marking its version as seen.
  T get_and_mark_seen() {
    std::shared_lock lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Waits for a write not yet seen and marks it seen. False when the channel closed without
  // one, or when stop was requested.
  bool changed(std::stop_token stop = {}) {
    state_->changed.wait(stop, [&] { return has_changed() || closed(); });
    std::shared_lock lock(state_->mutex);
    if (state_->version == seen_) return false;
    seen_ = state_->version;
    return true;
  }

  [[nodiscard]] bool closed() const {
    std::shared_lock lock(state_->mutex);
    return state_->closed;
  }

  // `listener` is notified on every write and on close, for waiting on several sources.
  void attach(const std::shared_ptr<Notifier>& listener) {
    std::lock_guard lock(state_->listeners_mutex);
    state_->listeners.push_back(listener);
  }

 private:
  std::shared_ptr<watch_detail::State<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<watch_detail::State<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace torvi_router
