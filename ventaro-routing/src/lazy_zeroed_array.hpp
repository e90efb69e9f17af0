#pragma once

// A fixed-size array whose memory starts as zero pages of an anonymous mapping, so that
// creating it costs nothing per element: only the pages a search touches are ever
// materialised. Element types must treat all-zero bytes as their initial state.

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace ventaro_routing::search {

template <class T>
class LazyZeroedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LazyZeroedArray() = default;
  explicit LazyZeroedArray(std::size_t size) : bytes_(size * sizeof(T)) {
    if (bytes_ == 0) return;
    void* memory =
        mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(memory);
  }
  ~LazyZeroedArray() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  LazyZeroedArray(const LazyZeroedArray&) = delete;
  LazyZeroedArray& operator=(const LazyZeroedArray&) = delete;
  LazyZeroedArray(LazyZeroedArray&& other) noexcept
      : bytes_(std::exchange(other.bytes_, 0)), data_(std::exchange(other.data_, nullptr)) {}
  LazyZeroedArray& operator=(LazyZeroedArray&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(data_, other.data_);
    return *this;
  }

  [[nodiscard]] std::size_t size() const { return bytes_ / sizeof(T); }
  T& operator[](std::size_t index) { return data_[index]; }
  const T& operator[](std::size_t index) const { return data_[index]; }
  // Asks for an element's cache line ahead of its use (inlined by force, see
  // MappedGraph::prefetch_edge).
  [[gnu::always_inline]] void prefetch(std::size_t index) const { __builtin_prefetch(data_ + index); }

 private:
  std::size_t bytes_ = 0;
  T* data_ = nullptr;
};

}  // namespace ventaro_routing::search
