#pragma once
// A shared object opened at run time (dlopen), kept for the rest of the
// process: what it gave out may be in use until exit, so it is never closed.
//
//   auto object = util::SharedObject::open(path);
//   if (object) auto* entry = object->symbol("entry_point");
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brindor::util {

// Why the code in `path` may have been put there by someone else, as ssh
// judges its keys: the file and every folder above it (links resolved) must
// belong to this user or to root, and no group or other user may write to
// them, except a folder with the sticky bit (such as /tmp), where others may
// add names but not replace ours, and the owner's own group with no other
// member (what a umask of 002 leaves writable). None when it passes; a
// missing file passes (opening it says so).
std::optional<std::string> written_by_others(const std::filesystem::path& path);

class SharedObject {
 public:
  // The loader's message when it does not open; an object linked to bind at
  // load (-z now) also fails here when this process lacks a symbol it needs.
  static std::expected<SharedObject, std::string> open(const std::filesystem::path& path);
  // Code to trust: the file at `path` is opened once, never through a link
  // there; that open file is judged as written_by_others judges a file
  // (owner and mode by its descriptor), with every folder above the path,
  // and the loader is handed that same file. Refused with the reason.
  static std::expected<SharedObject, std::string> open_checked(const std::filesystem::path& path);

  // The address of `name`, or the loader's message when the object lacks it.
  std::expected<void*, std::string> symbol(const char* name) const;

 private:
  explicit SharedObject(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace brindor::util
