#include "util/shared_object.h"

#include <dlfcn.h>

namespace brindor::util {

namespace {

std::string loader_message() {
  const char* message = ::dlerror();
  return message ? message : "unknown error";
}

}  // namespace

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
