/*
 * Puts new contents under a temporary name first and gives them the target's name only once they
 * are complete. The writer and the copier both end in finish_temp, which syncs, closes and moves,
 * in that order. temp and target must be on one file system, since neither a rename nor a hard
 * link crosses between two.
 */
#include "util/private_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "util/private_dirs.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace brindor::util {

namespace {

using Fd = UniqueFd;

std::expected<void, IoError> finish_temp(Fd& fd, const std::filesystem::path& temp, const std::filesystem::path& target,
                                         bool no_replace) {
  if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno(errno, "fsync " + temp.string()));
  // release() gives up ownership before the close, so the destructor does not close the same
  // number again after it may have been reused.
  if (::close(fd.release()) != 0) return std::unexpected(IoError::from_errno(errno, "close " + temp.string()));
  if (no_replace) return rename_no_replace(temp, target);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return std::unexpected(IoError::from_errno(errno, "rename " + temp.string() + " -> " + target.string()));
  }
  return {};
}

}  // namespace

std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel checks and moves in one step; a separate existence check would leave a gap in which
  // another writer could create the target.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // A file system without the flag: a hard link refuses an existing target too.
  if (err == EINVAL || err == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    // The link's error replaces the rename's, so a taken target reports EEXIST and not EINVAL.
    err = errno;
  }
  return std::unexpected(IoError::from_errno(err, "rename " + from.string() + " -> " + to.string()));
}

std::expected<void, IoError> write_through_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                                                std::string_view head, std::span<const uint8_t> body,
                                                bool no_replace) {
  // A temporary file left by an earlier run is emptied and reused, so concurrent calls need
  // different temp names.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno, "create " + temp.string()));
  auto written = write_all_to(fd.get(), head, temp);
  if (written) written = write_all_to(fd.get(), body.data(), body.size(), temp);
  // Each step runs only if the one before succeeded, and `written` carries the first error to the
  // end. Under no_replace a taken target counts as a failure, so the temporary file goes then as
  // well.
  if (written) written = finish_temp(fd, temp, target, no_replace);
  if (!written) ::unlink(temp.c_str());
  return written;
}

std::expected<void, IoError> copy_through_temp(const std::filesystem::path& source, const std::filesystem::path& target,
                                               const std::filesystem::path& temp) {
  // The source is opened first, so a missing one fails before temp is created or truncated.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(IoError::from_errno(errno, "open " + source.string()));
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (out.get() < 0) return std::unexpected(IoError::from_errno(errno, "create " + temp.string()));
  auto fail = [&](IoError e) -> std::expected<void, IoError> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  std::vector<char> buf(256 * 1024);
  while (true) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno, "read " + source.string()));
    }
    if (n == 0) break;
    if (auto w = write_all_to(out.get(), buf.data(), static_cast<size_t>(n), temp); !w) return fail(w.error());
  }
  if (auto done = finish_temp(out, temp, target, true); !done) return fail(done.error());
  return {};
}

}  // namespace brindor::util
