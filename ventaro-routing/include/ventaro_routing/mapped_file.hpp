#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace ventaro_routing {

// A whole file mapped read-only for the life of the object. The file descriptor is
// closed once the map exists; the map alone keeps the bytes. An empty file maps to an
// empty span (the kernel refuses zero-length maps), so callers can report its size.
class MappedFile {
 public:
  // Opens and maps `path`. A failure to open throws an `Error` whose outer message is
  // `open_context` and whose cause is the operating system's message; a failure to query
  // the length or to map throws one with `map_context` instead.
  static MappedFile map(const std::filesystem::path& path, std::string_view open_context,
                        std::string_view map_context);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }
  [[nodiscard]] const std::byte* data() const { return data_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  MappedFile(const std::byte* data, std::uint64_t size) : data_(data), size_(size) {}
  void unmap() noexcept;

  const std::byte* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace ventaro_routing
