#include "util/shared_object.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace brindor::util {

namespace {

std::string loader_message() {
  const char* message = ::dlerror();
  return message ? message : "unknown error";
}

// Why one file or folder could be changed by another user, or none.
std::optional<std::string> foreign(const std::filesystem::path& path, bool folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return fmt::format("{} belongs to another user (uid {})", path.string(), st.st_uid);
  }
  const bool sticky_folder = folder && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) {
    return fmt::format("{} can be written by its group or by others (mode {:o})", path.string(), st.st_mode & 07777);
  }
  return std::nullopt;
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

std::expected<void*, std::string> SharedObject::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) return std::unexpected(loader_message());
  return address;
}

}  // namespace brindor::util
