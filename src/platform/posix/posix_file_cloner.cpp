/*
 * Recreates a file, link or folder tree at a new path, sharing file data through the FICLONE ioctl
 * instead of copying it. clone_entry picks the handler by type, and clone_folder calls it again
 * for each child. The first error ends the walk and is returned as text; what was created by then
 * stays in place.
 */
#include "platform/posix/posix_file_cloner.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/unique_fd.h"

namespace brindor::platform::posix {

namespace fs = std::filesystem;

namespace {

std::string errno_text(std::string_view what, const fs::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

std::expected<void, std::string> clone_file(const fs::path& from, const fs::path& to) {
  // O_NOFOLLOW makes the open fail if the path has become a link since clone_entry looked at its
  // type.
  util::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return std::unexpected(errno_text("open", from, errno));
  // O_EXCL refuses an existing target, so nothing is overwritten.
  util::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(errno_text("create", to, errno));
  // Fails where the file system cannot share blocks or the two paths lie on different ones; there
  // is no fallback to a byte copy.
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) return std::unexpected(errno_text("clone", from, errno));
  return {};
}

std::expected<void, std::string> clone_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path dest = fs::read_symlink(from, ec);
  // The link's text is copied unchanged, so a relative link resolves from its new place.
  if (!ec) fs::create_symlink(dest, to, ec);
  if (ec) return std::unexpected(fmt::format("link {}: {}", from.string(), ec.message()));
  return {};
}

std::expected<void, std::string> clone_entry(const fs::path& from, const fs::path& to);

std::expected<void, std::string> clone_folder(const fs::path& from, const fs::path& to) {
  if (::mkdir(to.c_str(), 0777) != 0) return std::unexpected(errno_text("mkdir", to, errno));
  std::error_code ec;
  // A failed increment sets ec and ends the loop, so the check after it tells a broken listing
  // from a finished one.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto done = clone_entry(it->path(), to / it->path().filename()); !done) return done;
  }
  if (ec) return std::unexpected(fmt::format("list {}: {}", from.string(), ec.message()));
  return {};
}

std::expected<void, std::string> clone_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a parent folder is recreated as a link
  // rather than walked without end.
  const fs::file_status status = fs::symlink_status(from, ec);
  if (ec) return std::unexpected(fmt::format("stat {}: {}", from.string(), ec.message()));
  switch (status.type()) {
    case fs::file_type::symlink: return clone_link(from, to);
    case fs::file_type::directory: return clone_folder(from, to);
    case fs::file_type::regular: return clone_file(from, to);
    default: return std::unexpected(fmt::format("{} is not a file, folder or link", from.string()));
  }
}

}  // namespace

std::expected<void, std::string> PosixFileCloner::clone_tree(const fs::path& source, const fs::path& target) {
  return clone_entry(source, target);
}

}  // namespace brindor::platform::posix
