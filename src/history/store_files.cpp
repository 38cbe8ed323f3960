/*
 * Wraps the POSIX calls for reading, removing and testing store files and turns read and removal
 * failures into IoError values. The tests look at a symbolic link itself: exists counts a dangling
 * one as present, and is_regular_file refuses it.
 */
#include "history/store_files.h"
#include "util/no_follow.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace brindor::history::store_files {

namespace {

using util::IoError;
using Fd = util::UniqueFd;

}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  Fd fd(util::no_follow::open(path, O_RDONLY));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
  std::string out;
  struct stat st {};
  // The size only guides the allocation; reading goes on until read returns 0, so a file that has
  // grown since is still taken in.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, "read " + path.string()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(IoError::from_errno(errno, "remove " + path.string()));
}

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace brindor::history::store_files
