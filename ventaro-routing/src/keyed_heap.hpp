#pragma once

// A 4-ary min-heap ordered by a double key alone, which keeps the keys apart from the
// rest of each entry. Removal walks down the heap comparing children's keys, one memory
// read after another: with the keys alone, the four children of an entry share one cache
// line, and the rest of the entry moved up is read off that chain. It moves entries
// exactly as MinHeap does with a comparison of the keys, so entries of equal keys leave in
// the same order.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "min_heap.hpp"

namespace ventaro_routing::search {

template <class Item>
class KeyedMinHeap {
 public:
  KeyedMinHeap() : keys_(kLead), items_(kLead) {}
  // Empties the heap and keeps its memory for the next search.
  void clear() {
    keys_.resize(kLead);
    items_.resize(kLead);
  }
  [[nodiscard]] bool empty() const { return keys_.size() == kLead; }
  [[nodiscard]] const Item& top() const { return items_[kLead]; }
  [[nodiscard]] double top_key() const { return keys_[kLead]; }

  void push(double key, const Item& entry) {
    keys_.push_back(key);
    items_.push_back(entry);
    sift_up(size() - 1, key, entry);
  }

  // Removes the top and returns its key and item.
  std::pair<double, Item> pop() {
    const std::pair<double, Item> top{key(0), item(0)};
    const double last_key = keys_.back();
    const Item last_item = items_.back();
    keys_.pop_back();
    items_.pop_back();
    if (!empty()) sift_down_to_bottom(last_key, last_item);
    return top;
  }

 private:
  static constexpr std::size_t kArity = 4;
  static constexpr std::size_t kLead = kArity - 1;

  [[nodiscard]] std::size_t size() const { return keys_.size() - kLead; }
  double& key(std::size_t pos) { return keys_[kLead + pos]; }
  [[nodiscard]] double key(std::size_t pos) const { return keys_[kLead + pos]; }
  Item& item(std::size_t pos) { return items_[kLead + pos]; }
  [[nodiscard]] const Item& item(std::size_t pos) const { return items_[kLead + pos]; }
  void move(std::size_t to, std::size_t from) {
    key(to) = key(from);
    item(to) = item(from);
  }

  // The first of the children from `child` on (below `end`) whose key is smallest, chosen
  // without branches: which child wins is a coin toss for the branch predictor.
  [[nodiscard]] std::size_t best_child(std::size_t child, std::size_t end) const {
    std::size_t best = child;
    double best_key = key(child);
    const std::size_t last_child = std::min(child + kArity, end);
    for (std::size_t other = child + 1; other < last_child; ++other) {
      const double other_key = key(other);
      const bool smaller = other_key < best_key;
      best = smaller ? other : best;
      best_key = smaller ? other_key : best_key;
    }
    return best;
  }

  void sift_up(std::size_t pos, double entry_key, const Item& entry) {
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / kArity;
      if (!(entry_key < key(parent))) break;
      move(pos, parent);
      pos = parent;
    }
    key(pos) = entry_key;
    item(pos) = entry;
  }

  void sift_down_to_bottom(double entry_key, const Item& entry) {
    const std::size_t end = size();
    std::size_t pos = 0;
    for (std::size_t child = 1; child < end; child = kArity * pos + 1) {
      const std::size_t best = best_child(child, end);
      move(pos, best);
      pos = best;
    }
    sift_up(pos, entry_key, entry);
  }

  std::vector<double, CacheLineAllocator<double>> keys_;
  std::vector<Item> items_;
};

}  // namespace ventaro_routing::search
