/*
 * Opens, reads and classifies paths without going through a symbolic link at the end of the path.
 * The open calls turn the kernel's refusal of a link into ENOENT, and is_dir and is_file answer
 * false for one, so callers meet the same result as for a missing file. All of them report through
 * note_link, whose process-wide set of paths keeps the warning to one per path.
 */
#include "util/no_follow.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "util/log.h"
#include "util/read_file.h"
#include "util/unique_fd.h"

namespace brindor::util::no_follow {

namespace {

constexpr std::string_view kTarget = "brindor::util::no_follow";
constexpr std::string_view kLinkSkipped = "store: {} is a symbolic link; treated as absent";

void note_link(const std::filesystem::path& path) {
  static std::mutex mu;
  static std::set<std::string> seen;
  {
    std::lock_guard hold(mu);
    if (!seen.insert(path.string()).second) return;
  }
  util::log::warn(kTarget, kLinkSkipped, path.string());
}

bool lstat_link(const std::filesystem::path& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return false;
  note_link(path);
  return true;
}

}  // namespace

int open(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NOFOLLOW covers only the last component; links in earlier folders are still followed here,
  // which is what open_below is for.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  // ELOOP also comes from too many links among the earlier folders, so lstat confirms the last
  // component before the answer becomes ENOENT. errno is set again on both branches because the
  // calls between may change it.
  struct stat st {};
  if (lstat_link(path, st)) {
    errno = ENOENT;
  } else {
    errno = ELOOP;
  }
  return -1;
}

int open_below(const std::filesystem::path& root, const std::filesystem::path& relative, int flags, mode_t mode) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return -1;
  std::filesystem::path walked = root;
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  for (size_t i = 0; i < parts.size(); ++i) {
    // ".." would climb out of the root. A trailing slash yields an empty last part, so "a/" is
    // refused too.
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") {
      errno = ENOENT;
      return -1;
    }
    walked /= parts[i];
    const bool last = i + 1 == parts.size();
    // For a/b/c, a and b are opened as folders and only c gets the caller's flags.
    const int step = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = ::openat(dir.get(), parts[i].c_str(), step, mode);
    if (fd < 0) {
      // A folder link answers ENOTDIR under O_DIRECTORY, a file link ELOOP.
      const int err = errno;
      struct stat st {};
      // ENOTDIR also comes from a plain file in the middle of the path, which keeps its errno.
      if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        note_link(walked);
        errno = ENOENT;
      } else {
        errno = err;
      }
      return -1;
    }
    if (last) return fd;
    dir = UniqueFd(fd);
  }
  // Reached only when `relative` is empty.
  errno = ENOENT;
  return -1;
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  const UniqueFd fd(open(path, O_RDONLY));
  if (!fd) return std::unexpected(errno);
  return util::read_all(fd.get());
}

// The lstat kind of the path; a link answers 0 and is logged once.
mode_t kind_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) {
    note_link(path);
    return 0;
  }
  return st.st_mode & S_IFMT;
}

bool is_dir(const std::filesystem::path& path) { return kind_of(path) == S_IFDIR; }

bool is_file(const std::filesystem::path& path) { return kind_of(path) == S_IFREG; }

bool is_link(const std::filesystem::path& path) {
  struct stat st {};
  return lstat_link(path, st);
}

}  // namespace brindor::util::no_follow
