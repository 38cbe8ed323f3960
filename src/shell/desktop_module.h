#pragma once
// The desktop front end in its own shared object, brindor-desktop.so beside
// the program: GTK windows with WebKitGTK views and the GTK facilities of the
// platform. A headless run never opens it, so it never loads GTK, WebKitGTK
// or the indicator's libraries.
//
// The module has one C entry point, kDesktopEntrySymbol, of type
// DesktopEntry: given the interface version the program was built with, it
// returns the module's one DesktopModule (null when the versions differ).
// Everything else passes through the C++ interfaces below.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_facilities.h"
#include "shell/front_end.h"

namespace brindor::shell {

struct DesktopFrontEndOptions {
  // Hands an outside address to the desktop (SystemTools::open_address).
  std::function<void(const std::string& address)> open_outside;
  // The URI schemes besides the page scheme that go to the host (kept audio).
  std::vector<std::string> extra_schemes;
  // The web inspector and the context menu's developer items.
  bool developer_extras = false;
  // WebDriver may drive the views (WebKitWebDriver through the remote
  // inspector address it sets); developer and audit builds only.
  bool automation = false;
};

class DesktopModule {
 public:
  virtual ~DesktopModule() = default;
  virtual platform::DesktopFacilities& facilities() = 0;
  // The GTK front end. Only once facilities() opened the display, on the
  // thread that opened it (the main thread).
  virtual std::unique_ptr<FrontEnd> make_front_end(DesktopFrontEndOptions options) = 0;
};

// Changes whenever the interfaces the module and the program share change.
inline constexpr int kDesktopInterfaceVersion = 1;
inline constexpr std::string_view kDesktopModuleFile = "brindor-desktop.so";
inline constexpr const char* kDesktopEntrySymbol = "brindor_desktop_module";
using DesktopEntry = DesktopModule* (*)(int interface_version);

struct DesktopModuleFailure {
  enum class Kind {
    NoDisplay,   // neither DISPLAY nor WAYLAND_DISPLAY is set: not looked for
    Unloadable,  // missing, or it does not load: `line` says why
  };
  Kind kind;
  std::string line;
};

// The desktop module beside this program (/proc/self/exe), when a display
// is named. Opened once for the process; later calls give the same answer.
std::expected<DesktopModule*, DesktopModuleFailure> open_desktop_module();
// The module at a path, opened each call (open_desktop_module opens the one
// beside the program, once): refused when the path is a link, or the file or
// a folder above it may be written by another user.
std::expected<DesktopModule*, DesktopModuleFailure> open_desktop_module_at(const std::filesystem::path& path);

}  // namespace brindor::shell
