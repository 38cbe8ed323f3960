/*
 * Wraps the system calls so that a failure comes back as a value holding its errno, and adds the
 * clamped time arithmetic that retention and durations rest on.
 */
#include "mirror/files.h"
#include "util/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace brindor::mirror {

// Code 0 can never equal ENOENT, so is_not_found does not mistake such an error for a missing
// file.
IoError other_error(std::string text) { return IoError{0, std::move(text)}; }

bool is_not_found(const IoError& e) { return e.code == ENOENT; }

std::expected<bool, IoError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  // A missing file is no error, which lets an interrupted delete be repeated.
  if (errno == ENOENT) return false;
  return std::unexpected(IoError::from_errno(errno, "remove " + path.string()));
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling symlink exists here although size_of, which
  // follows links, fails on it.
  return ::lstat(path.c_str(), &st) == 0;
}

std::expected<uint64_t, IoError> size_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno, "stat " + path.string()));
  return static_cast<uint64_t>(st.st_size);
}

std::expected<util::SystemTime, IoError> modified_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno, "stat " + path.string()));
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return util::SystemTime(std::chrono::duration_cast<util::SystemTime::duration>(since));
}

std::expected<void, IoError> rename_file(const fs::path& from, const fs::path& to) {
  // An existing target is replaced in one step. Between file systems rename fails instead of
  // copying.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(IoError::from_errno(errno, "rename " + from.string() + " to " + to.string()));
  }
  return {};
}

std::expected<void, IoError> touch_private(const fs::path& path) {
  // Without O_TRUNC an existing file keeps its content, and O_NOFOLLOW refuses a symlink as the
  // last component.
  const util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return std::unexpected(IoError::from_errno(errno, "create " + path.string()));
  return {};
}

int64_t unix_now(const util::Clock& clock) {
  const uint64_t s = util::unix_seconds(clock.now());
  return s > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(s);
}

int64_t saturating_add(int64_t t, int64_t d) {
  int64_t out = 0;
  if (__builtin_add_overflow(t, d, &out)) {
    // Overflow can only go in the direction of d, so its sign picks the limit.
    return d > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

uint64_t duration_ms(uint64_t frames, uint32_t rate) {
  // 128 bits keep frames × 1000 from wrapping. 72,000 frames at rate 48,000 give 1,500 ms.
  const unsigned __int128 ms = static_cast<unsigned __int128>(frames) * 1000u / std::max<uint32_t>(rate, 1);
  return ms > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(ms);
}

}  // namespace brindor::mirror
