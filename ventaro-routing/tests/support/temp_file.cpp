/*
 * Creates uniquely named files in the system temporary directory and removes them when their owner
 * goes away. Names combine the process id with a process-wide atomic counter, so parallel test
 * processes and threads get distinct paths. Moves hand ownership over by leaving the source with
 * an empty path. An empty path means the object owns nothing to delete.
 */
#include "temp_file.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace test_support {
namespace {

std::filesystem::path unique_path(std::string_view suffix) {
  static std::atomic<std::uint64_t> counter{0};
  return std::filesystem::temp_directory_path() /
         ("torvi-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + std::string(suffix));
}

}  // namespace

TempFile::TempFile(std::string_view suffix) : path_(unique_path(suffix)) {
  std::ofstream created(path_, std::ios::binary);
  if (!created) throw std::runtime_error("cannot create " + path_.string());
}

TempFile TempFile::with_bytes(std::span<const std::uint8_t> bytes, std::string_view suffix) {
  TempFile file(suffix);
  std::ofstream out(file.path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.path_.string());
  return file;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

// Removes the file this object already owns before taking the other's path; removal errors are
// ignored so this stays noexcept.
TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFile::~TempFile() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove(path_, ignored);
}

}  // namespace test_support
