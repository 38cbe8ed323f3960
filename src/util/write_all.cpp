/*
 * Tracks the bytes still owed across short writes, and can turn the errno of a failure into an
 * error that names the path.
 */
#include "util/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace brindor::util {

bool write_all(int fd, const void* data, size_t size) noexcept {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this exit the size would never shrink and the loop would not end.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::expected<void, IoError> write_all_to(int fd, const void* data, size_t size, const std::filesystem::path& path) {
  if (write_all(fd, data, size)) return {};
  // Saved first, since building the message allocates and may change errno.
  const int err = errno;
  return std::unexpected(IoError::from_errno(err, "write " + path.string()));
}

}  // namespace brindor::util
