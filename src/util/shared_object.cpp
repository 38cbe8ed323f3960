#include "util/shared_object.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "util/unique_fd.h"

namespace brindor::util {

namespace {

std::string loader_message() {
  const char* message = ::dlerror();
  return message ? message : "unknown error";
}

// Whether `gid` is the owner's own group, with no one else in it (the
// private group a umask of 002 leaves writable): its writers are the owner.
bool private_group(gid_t gid, uid_t owner) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &user) != 0 || !user || user->pw_gid != gid) return false;
  const std::string name = user->pw_name;
  std::vector<char> group_buffer(65536);
  struct group gr {};
  struct group* group = nullptr;
  if (::getgrgid_r(gid, &gr, group_buffer.data(), group_buffer.size(), &group) != 0 || !group) return false;
  for (char** member = group->gr_mem; member && *member; ++member) {
    if (name != *member) return false;
  }
  return true;
}

// Why one file or folder, as `st` shows it, could be changed by another user, or none.
std::optional<std::string> foreign_stat(const std::filesystem::path& path, const struct stat& st, bool folder) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return fmt::format("{} belongs to another user (uid {})", path.string(), st.st_uid);
  }
  const bool sticky_folder = folder && (st.st_mode & S_ISVTX) != 0;
  mode_t others = S_IWOTH;
  if (!private_group(st.st_gid, st.st_uid)) others |= S_IWGRP;
  if ((st.st_mode & others) != 0 && !sticky_folder) {
    return fmt::format("{} can be written by its group or by others (mode {:o})", path.string(), st.st_mode & 07777);
  }
  return std::nullopt;
}

std::optional<std::string> foreign(const std::filesystem::path& path, bool folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return foreign_stat(path, st, folder);
}

// Every folder above `file`, links among them resolved.
std::optional<std::string> foreign_folders(const std::filesystem::path& file) {
  std::error_code ec;
  auto folder = std::filesystem::canonical(std::filesystem::absolute(file, ec).parent_path(), ec);
  if (ec) return fmt::format("the folder of {} cannot be resolved: {}", file.string(), ec.message());
  for (;; folder = folder.parent_path()) {
    if (auto why = foreign(folder, true)) return why;
    if (folder == folder.root_path()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> written_by_others(const std::filesystem::path& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  if (auto why = foreign(real, false)) return why;
  for (auto folder = real.parent_path();; folder = folder.parent_path()) {
    if (auto why = foreign(folder, true)) return why;
    if (folder == folder.root_path()) return std::nullopt;
  }
}

std::expected<SharedObject, std::string> SharedObject::open(const std::filesystem::path& path) {
  // Lazy binding for the libraries it pulls in (the object's own are bound at
  // load by its link); local, so its symbols never stand in for the program's.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return std::unexpected(loader_message());
  return SharedObject(handle);
}

std::expected<SharedObject, std::string> SharedObject::open_checked(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected(fmt::format("{} is a symbolic link", path.string()));
    return std::unexpected(fmt::format("{} does not open: {}", path.string(), std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  if (auto why = foreign_stat(path, st, false)) return std::unexpected(*why);
  if (auto why = foreign_folders(path)) return std::unexpected(*why);
  // The loader opens the descriptor's own file, whatever the path names by now.
  return open(fmt::format("/proc/self/fd/{}", fd.get()));
}

std::expected<void*, std::string> SharedObject::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) return std::unexpected(loader_message());
  return address;
}

}  // namespace brindor::util
