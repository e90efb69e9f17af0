#pragma once

// The searches' priority queue: a 4-ary min-heap in cache-line-aligned memory.

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <vector>

namespace ventaro_routing::search {

// Allocates on cache-line boundaries.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};

  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), kAlignment)); }
  void deallocate(T* items, std::size_t) { ::operator delete(items, kAlignment); }
  friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) = default;
};

// A 4-ary min-heap: half the depth of a binary heap, and the children of an entry lie
// side by side in memory, which matters once the queue outgrows the caches. Removal
// moves the last entry to the root, sifts it down to the bottom along the preferred
// children and back up. `ComesFirst(a, b)` is true when a must leave before b; among
// entries that tie, the order is the heap's own.
//
// The entries sit behind three unused ones in cache-line-aligned memory, so that the four
// children of an entry start on a cache line boundary: with 16-byte entries they share one
// line, and a step down the heap waits for one memory read rather than two.
template <class Entry, class ComesFirst>
class MinHeap {
 public:
  MinHeap() : items_(kLead) {}
  void reserve(std::size_t capacity) { items_.reserve(kLead + capacity); }
  // Empties the heap and keeps its memory for the next search.
  void clear() { items_.resize(kLead); }
  [[nodiscard]] bool empty() const { return items_.size() == kLead; }
  [[nodiscard]] const Entry& top() const { return items_[kLead]; }
  // The top's children, among which is the entry that comes out after the top unless a
  // push overtakes it.
  [[nodiscard]] std::span<const Entry> below_top() const {
    const std::size_t count = std::min(kArity, size() == 0 ? 0 : size() - 1);
    return {items_.data() + kLead + 1, count};
  }

  void push(const Entry& entry) {
    items_.push_back(entry);
    sift_up(size() - 1, entry);
  }

  Entry pop() {
    const Entry top = at(0);
    const Entry last = items_.back();
    items_.pop_back();
    if (!empty()) sift_down_to_bottom(last);
    return top;
  }

 private:
  static constexpr std::size_t kArity = 4;
  static constexpr std::size_t kLead = kArity - 1;

  [[nodiscard]] std::size_t size() const { return items_.size() - kLead; }
  Entry& at(std::size_t pos) { return items_[kLead + pos]; }

  void sift_up(std::size_t pos, const Entry& entry) {
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / kArity;
      if (!ComesFirst{}(entry, at(parent))) break;
      at(pos) = at(parent);
      pos = parent;
    }
    at(pos) = entry;
  }

  void sift_down_to_bottom(const Entry& entry) {
    const std::size_t end = size();
    std::size_t pos = 0;
    for (std::size_t child = 1; child < end; child = kArity * pos + 1) {
      // A full group of children, the common case, has a fixed count, so the compiler unrolls it.
      const std::size_t best =
          child + kArity <= end ? first_child(child, child + kArity) : first_child(child, end);
      at(pos) = at(best);
      pos = best;
    }
    sift_up(pos, entry);
  }

  // The entry of [child, last) that must leave first, the earliest of equals. Chosen by
  // conditional moves rather than branches: which child wins is a coin toss that a branch
  // predictor would often get wrong.
  std::size_t first_child(std::size_t child, std::size_t last) {
    std::size_t best = child;
    for (std::size_t other = child + 1; other < last; ++other) {
      const std::size_t comes_first = ComesFirst{}(at(other), at(best)) ? 1 : 0;
      best += (other - best) * comes_first;
    }
    return best;
  }

  std::vector<Entry, CacheLineAllocator<Entry>> items_;
};

}  // namespace ventaro_routing::search
