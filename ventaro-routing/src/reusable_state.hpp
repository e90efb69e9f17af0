#pragma once

// Working memory that a thread's searches reuse from one search to the next. Creating and
// dropping large arrays per search would map and unmap memory each time, which takes the
// process's memory-map lock (serialising concurrent searches) and faults every page in
// again. Instead each slot carries the generation of the search that last wrote it: a new
// search bumps the generation, and every slot of an older one reads as fresh, so a reset
// costs nothing however much the previous search touched.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lazy_zeroed_array.hpp"

namespace ventaro_routing::search {

// Slots of a type with a `stamp` member (all-zero bytes never match a live generation) and
// default member values that describe a fresh slot.
template <class Slot>
class StampedSlots {
 public:
  // Starts a search over slots [0, size): all of them read as fresh.
  void begin(std::size_t size) {
    ++generation_;
    if (size > slots_.size() || generation_ == 0) {
      slots_ = LazyZeroedArray<Slot>(size);
      generation_ = 1;
    }
    touched_ = 0;
  }

  [[nodiscard]] bool is_touched(std::size_t index) const { return slots_[index].stamp == generation_; }

  // The slot as this search left it, or nullptr when it has not written it.
  [[nodiscard]] const Slot* find(std::size_t index) const {
    const Slot& slot = slots_[index];
    return slot.stamp == generation_ ? &slot : nullptr;
  }

  // The slot, made fresh first when this search has not written it yet.
  Slot& touch(std::size_t index) {
    Slot& slot = slots_[index];
    if (slot.stamp != generation_) {
      slot = Slot{};
      slot.stamp = generation_;
      ++touched_;
    }
    return slot;
  }

  // The number of slots this search has touched.
  [[nodiscard]] std::size_t touched() const { return touched_; }

  [[gnu::always_inline]] void prefetch(std::size_t index) const { slots_.prefetch(index); }

 private:
  LazyZeroedArray<Slot> slots_;
  std::uint32_t generation_ = 0;
  std::size_t touched_ = 0;
};

// Lends the calling thread's working memory of type `Scratch` for the life of the lease. A
// search started while the thread's own is lent (from within another search) gets a
// fresh one of its own.
template <class Scratch>
class ScratchLease {
 public:
  ScratchLease() {
    Owned& owned = thread_owned();
    if (!owned.lent) {
      owned.lent = true;
      scratch_ = &owned.scratch;
    } else {
      spare_ = std::make_unique<Scratch>();
      scratch_ = spare_.get();
    }
  }
  ~ScratchLease() {
    if (!spare_) thread_owned().lent = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  Scratch& operator*() const { return *scratch_; }

 private:
  struct Owned {
    Scratch scratch;
    bool lent = false;
  };
  static Owned& thread_owned() {
    thread_local Owned owned;
    return owned;
  }

  Scratch* scratch_ = nullptr;
  std::unique_ptr<Scratch> spare_;
};

}  // namespace ventaro_routing::search
