/*
 * Maps a whole file read-only into memory. MappedFile owns the mapping and releases it on
 * destruction or move-assignment; a moved-from object is left empty. OS failures become an Error
 * that carries the system message, the code and a caller-supplied context.
 */
#include "ventaro_routing/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "ventaro_routing/error.hpp"

namespace ventaro_routing {
namespace {

Error os_error(int code, std::string_view context) {
  return Error(std::system_category().message(code) + " (os error " + std::to_string(code) + ")")
      .context(std::string(context));
}

// Closes the descriptor when the scope ends, whichever way.
struct FdGuard {
  int fd;
  ~FdGuard() { ::close(fd); }
};

}  // namespace

MappedFile MappedFile::map(const std::filesystem::path& path, std::string_view open_context,
                           std::string_view map_context) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // open_context labels only a failure to open; map_context labels every later failure.
  if (fd < 0) throw os_error(errno, open_context);
  // The descriptor is closed on every exit, including after a successful mmap, because a mapping
  // stays valid after its descriptor is closed.
  const FdGuard guard{fd};

  struct stat status {};
  if (::fstat(fd, &status) != 0) throw os_error(errno, map_context);
  if (status.st_size < 0) throw os_error(EINVAL, map_context);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // mmap rejects a zero length, so an empty file yields a null, zero-size mapping without calling
  // it.
  if (size == 0) return MappedFile(nullptr, 0);

  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) throw os_error(errno, map_context);
  return MappedFile(static_cast<const std::byte*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The current mapping is released first so it is not leaked. The self check keeps a self-move
    // from unmapping the data it would then keep.
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() noexcept {
  // munmap takes a non-const pointer, so the const is cast away.
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace ventaro_routing
