/*
 * Creates a uniquely named folder under the system temporary folder, writes files into it on
 * request and deletes it with all its contents when the object is destroyed.
 */
#include "temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

TempDir::TempDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so after the call this buffer holds the created
  // folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "torvi-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The destructor must not throw, so removal errors are ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& name, std::string_view content) const {
  const std::filesystem::path full = path_ / name;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The flush result catches a failed open or write, which the stream itself does not report.
  if (!out.flush()) throw std::runtime_error("cannot write " + full.string());
  return full;
}

}  // namespace test_support
