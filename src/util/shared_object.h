#pragma once
// A shared object opened at run time (dlopen), kept for the rest of the
// process: what it gave out may be in use until exit, so it is never closed.
//
//   auto object = util::SharedObject::open(path);
//   if (object) auto* entry = object->symbol("entry_point");
#include <expected>
#include <filesystem>
#include <string>

namespace brindor::util {

class SharedObject {
 public:
  // The loader's message when it does not open; an object linked to bind at
  // load (-z now) also fails here when this process lacks a symbol it needs.
  static std::expected<SharedObject, std::string> open(const std::filesystem::path& path);

  // The address of `name`, or the loader's message when the object lacks it.
  std::expected<void*, std::string> symbol(const char* name) const;

 private:
  explicit SharedObject(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace brindor::util
