#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace test_support {

// A uniquely named file in the system's temporary directory, removed with the object.
class TempFile {
 public:
  // An empty file whose name ends in `suffix`.
  explicit TempFile(std::string_view suffix = ".bin");
  // A file holding `bytes`.
  static TempFile with_bytes(std::span<const std::uint8_t> bytes, std::string_view suffix = ".bin");

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
