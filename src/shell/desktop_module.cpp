#include "shell/desktop_module.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "util/shared_object.h"

namespace brindor::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnloadable =
    "platform: the desktop module {} does not load ({}); windows and the menu-bar menu are kept as records only";

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

DesktopModuleFailure unloadable(const fs::path& path, std::string_view why) {
  return {DesktopModuleFailure::Kind::Unloadable, fmt::format(kUnloadable, path.string(), why)};
}

}  // namespace

std::expected<DesktopModule*, DesktopModuleFailure> open_desktop_module_at(const fs::path& path) {
  // Code anyone else could have replaced is not run in this process.
  auto object = util::SharedObject::open_checked(path);
  if (!object) return std::unexpected(unloadable(path, object.error()));
  auto entry = object->symbol(kDesktopEntrySymbol);
  if (!entry) return std::unexpected(unloadable(path, entry.error()));
  DesktopModule* module = reinterpret_cast<DesktopEntry>(*entry)(kDesktopInterfaceVersion);
  if (!module) return std::unexpected(unloadable(path, "it was built for another version of the program"));
  return module;
}

std::expected<DesktopModule*, DesktopModuleFailure> open_desktop_module() {
  static const auto opened = []() -> std::expected<DesktopModule*, DesktopModuleFailure> {
    if (!display_named()) return std::unexpected(DesktopModuleFailure{DesktopModuleFailure::Kind::NoDisplay, {}});
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Never a bare name: the loader would look for it along the library path.
    if (ec || !self.is_absolute()) {
      return std::unexpected(unloadable(kDesktopModuleFile, "the program's own folder is unknown: " + ec.message()));
    }
    return open_desktop_module_at(self.parent_path() / kDesktopModuleFile);
  }();
  return opened;
}

}  // namespace brindor::shell
