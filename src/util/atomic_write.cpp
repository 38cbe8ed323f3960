#include "util/atomic_write.h"
#include "util/unique_fd.h"

#include "util/log.h"
#include "util/write_all.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace brindor::util {

IoError IoError::from_errno(int err, std::string_view what) {
  return IoError{err, fmt::format("{}: {}", what, std::strerror(err))};
}

namespace {

constexpr std::string_view kTarget = "brindor::util::atomic_write";
constexpr std::string_view kSwept = "atomic_write: removed {} leftover temporary files";
constexpr std::string_view kTmpMark = ".tmp-";
constexpr size_t kHexDigits = 16;


// The target name and writer pid of a temporary's name, or none when the name
// is not one of ours.
struct TemporaryName {
  std::string_view target;
  pid_t pid = 0;
};

std::optional<TemporaryName> parse_temporary(std::string_view name) {
  if (name.size() < 1 + 1 + kTmpMark.size() + 1 + 1 + kHexDigits || name.front() != '.') return std::nullopt;
  const auto hex = name.substr(name.size() - kHexDigits);
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  auto rest = name.substr(1, name.size() - 1 - kHexDigits);
  if (rest.back() != '-') return std::nullopt;
  rest.remove_suffix(1);
  const auto mark = rest.rfind(kTmpMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const auto digits = rest.substr(mark + kTmpMark.size());
  TemporaryName out{rest.substr(0, mark), 0};
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), out.pid);
  if (err != std::errc{} || end != digits.data() + digits.size() || out.pid <= 0) return std::nullopt;
  return out;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A writer that may still be at work: this process, or a live process running
// the same program. A pid reused by anything else is not a writer of ours.
bool is_live_writer(pid_t pid) {
  if (pid == ::getpid()) return true;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  struct stat mine {}, theirs {};
  if (::stat("/proc/self/exe", &mine) != 0) return true;  // cannot tell: keep it
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &theirs) != 0) return false;
  return same_file(mine, theirs);
}

// A device, pipe or socket at the target is not ours to replace (a link is:
// the rename replaces the link, never what it points to; a folder fails the
// rename).
std::optional<IoError> not_replaceable(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return std::nullopt;
  return IoError{EEXIST, fmt::format("{} is not a regular file; it was not replaced", target.string())};
}

// Puts `tmp` in place of `target`. A regular file or a link at the target is
// swapped with the temporary and then unlinked under the temporary's name (a
// crash in between leaves the old bytes there, for the sweep); anything else,
// or a file system without the swap, gets a plain rename.
int replace_with(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      (void)::unlink(tmp.c_str());
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return -1;
  }
  return ::rename(tmp.c_str(), target.c_str());
}

}  // namespace

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto name = fmt::format(".{}{}{}-{:016x}", target.filename().string(), kTmpMark, ::getpid(), rng());
  return target.parent_path() / name;
}

size_t sweep_stale_temporaries(const std::filesystem::path& folder, std::span<const std::string_view> targets) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  size_t removed = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto parsed = parse_temporary(name);
    if (!parsed) continue;
    if (!targets.empty() && std::find(targets.begin(), targets.end(), parsed->target) == targets.end()) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || is_live_writer(parsed->pid)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  if (removed > 0) util::log::info(kTarget, kSwept, removed);
  return removed;
}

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
  if (auto refused = not_replaceable(target)) {
    note(AtomicWriteStep::Create);
    return std::unexpected(std::move(*refused));
  }
  const auto tmp = temporary_beside(target);
  const mode_t create_mode = options.mode.value_or(0666);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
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
  if (auto written = write_all_to(fd, bytes, tmp); !written) return fail(AtomicWriteStep::Write, written.error());
  if (options.sync_file && ::fsync(fd) != 0) {
    return fail(AtomicWriteStep::Sync, IoError::from_errno(errno, "fsync " + tmp.string()));
  }
  if (::close(closer.release()) != 0) {
    return fail(AtomicWriteStep::Close, IoError::from_errno(errno, "close " + tmp.string()));
  }
  if (replace_with(tmp, target) != 0) {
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
