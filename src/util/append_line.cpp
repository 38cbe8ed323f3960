#include "util/append_line.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/unique_fd.h"
#include "util/write_all.h"

namespace brindor::util {

namespace {

// Whether the file's last byte is something other than a line feed.
bool ends_mid_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  char last = '\n';
  ssize_t got = 0;
  do {
    got = ::pread(fd, &last, 1, st.st_size - 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 && last != '\n';
}

}  // namespace

std::expected<void, AppendFailure> append_line_to(const std::filesystem::path& path, std::string_view line,
                                                  mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(AppendFailure{AppendFailure::Step::Open, IoError::from_errno(errno, "open " + path.string())});
  std::string bytes;
  bytes.reserve(line.size() + 2);
  if (ends_mid_line(fd.get())) bytes.push_back('\n');
  bytes.append(line);
  bytes.push_back('\n');
  if (auto written = write_all_to(fd.get(), bytes, path); !written) {
    return std::unexpected(AppendFailure{AppendFailure::Step::Write, written.error()});
  }
  // Each row reaches the disk before the append answers: a power cut keeps every acknowledged row.
  if (::fsync(fd.get()) != 0) {
    return std::unexpected(AppendFailure{AppendFailure::Step::Write, IoError::from_errno(errno, "fsync " + path.string())});
  }
  return {};
}

}  // namespace brindor::util
