#include "util/atomic_write.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace brindor::util {

IoError IoError::from_errno(int err, std::string_view what) {
  return IoError{err, fmt::format("{}: {}", what, std::strerror(err))};
}

namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto name = fmt::format(".{}.tmp-{}-{:016x}", target.filename().string(), ::getpid(), rng());
  return target.parent_path() / name;
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, "write " + path.string()));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<void, IoError> fsync_dir(const std::filesystem::path& dir) {
  const auto name = dir.empty() ? std::filesystem::path(".") : dir;
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno, "open folder " + name.string()));
  UniqueFd closer(fd);
  if (::fsync(fd) != 0) return std::unexpected(IoError::from_errno(errno, "fsync folder " + name.string()));
  return {};
}

std::expected<void, IoError> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                          const AtomicWriteOptions& options) {
  auto note = [&](AtomicWriteStep step) {
    if (options.failed_step) *options.failed_step = step;
  };
  const auto tmp = temporary_beside(target);
  const mode_t create_mode = options.mode.value_or(0666);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
  if (fd < 0) {
    note(AtomicWriteStep::Create);
    return std::unexpected(IoError::from_errno(errno, "create " + tmp.string()));
  }
  UniqueFd closer(fd);
  auto fail = [&](AtomicWriteStep step, IoError err) -> std::expected<void, IoError> {
    note(step);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(err));
  };
  // The creation mode is filtered by the umask; fchmod makes owner-only exact.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) {
    return fail(AtomicWriteStep::Create, IoError::from_errno(errno, "fchmod " + tmp.string()));
  }
  if (auto written = write_all(fd, bytes, tmp); !written) return fail(AtomicWriteStep::Write, written.error());
  if (::fsync(fd) != 0) return fail(AtomicWriteStep::Sync, IoError::from_errno(errno, "fsync " + tmp.string()));
  if (::close(closer.release()) != 0) {
    return fail(AtomicWriteStep::Close, IoError::from_errno(errno, "close " + tmp.string()));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(AtomicWriteStep::Rename, IoError::from_errno(errno, "rename " + tmp.string() + " -> " + target.string()));
  }
  if (options.sync_folder) {
    auto synced = fsync_dir(target.parent_path());
    if (!synced) note(AtomicWriteStep::SyncFolder);
    return synced;
  }
  return {};
}

}  // namespace brindor::util
