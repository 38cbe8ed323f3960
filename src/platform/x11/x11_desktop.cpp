#include "platform/x11/x11_desktop.h"

#include <cstdlib>

#include "platform/x11/x11_accessibility.h"
#include "platform/x11/x11_connection.h"
#include "platform/posix/linux_system_facts.h"
#include "platform/x11/x11_global_shortcuts.h"
#include "platform/x11/x11_idle_time.h"
#include "platform/x11/x11_key_synth.h"
#include "platform/x11/x11_keyboard_layout.h"
#include "platform/x11/x11_keyboard_tap.h"
#include "platform/x11/x11_pasteboard.h"
#include "platform/x11/x11_workspace.h"
#include "util/log.h"

namespace brindor::platform::x11 {

namespace {

constexpr std::string_view kTarget = "brindor::platform";
constexpr std::string_view kThreadName = "x11-desktop";
constexpr std::string_view kUsingX11 = "platform: desktop facilities from the X11 display {}";
constexpr std::string_view kNoRawKeys =
    "platform: the X11 display {} lacks XInput 2; the hotkey listens to the simulated keyboard";
constexpr std::string_view kNoServer = "platform: no X11 server answers at DISPLAY={}; desktop facilities are stand-ins";
constexpr std::string_view kNoDisplay = "platform: DISPLAY is not set; desktop facilities are stand-ins";
constexpr std::string_view kWaylandOnly =
    "platform: Wayland session without X11: pasting into other applications is unavailable; transcripts stay on "
    "the clipboard";

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::optional<X11Desktop> open_desktop(std::string_view display_name) {
  auto pasteboard = X11Pasteboard::open(display_name);
  if (!pasteboard) return std::nullopt;
  auto watch = std::make_shared<LayoutWatch>();
  ConnectionHooks hooks;
  hooks.setup = [watch](Display* d) { watch->setup(d); };
  hooks.on_event = [watch](Display*, XEvent& e) { watch->on_event(e); };
  std::shared_ptr<X11Connection> connection = X11Connection::open(display_name, std::string(kThreadName), hooks);
  if (!connection) return std::nullopt;
  X11Desktop desktop;
  auto tap = X11KeyboardTap::open(display_name);
  auto key_synth = std::make_unique<X11KeySynth>(connection, tap ? tap->clock() : nullptr);
  key_synth->set_primary_offer([clipboard = pasteboard.get()] { return clipboard->offer_as_primary(); });
  desktop.pasteboard = std::move(pasteboard);
  desktop.key_synth = std::move(key_synth);
  desktop.keyboard_tap = std::move(tap);
  desktop.keyboard_layout = std::make_unique<X11KeyboardLayout>(connection, watch);
  desktop.accessibility = std::make_unique<X11Accessibility>(connection);
  desktop.workspace = std::make_unique<X11Workspace>(connection);
  desktop.global_shortcuts = X11GlobalShortcuts::open(display_name);
  return desktop;
}

void use_desktop_if_present(Platform& platform) {
  const std::string_view display = env("DISPLAY");
  if (display.empty()) {
    if (!env("WAYLAND_DISPLAY").empty()) {
      note_choice(platform, util::log::Level::Warn, std::string(kWaylandOnly));
      platform.accessibility = std::make_unique<UnavailableAccessibility>();
      return;
    }
    note_choice(platform, util::log::Level::Info, std::string(kNoDisplay));
    return;
  }
  auto desktop = open_desktop(display);
  if (!desktop) {
    note_choice(platform, util::log::Level::Info, fmt::format(kNoServer, display));
    return;
  }
  note_choice(platform, util::log::Level::Info, fmt::format(kUsingX11, display));
  platform.pasteboard = std::move(desktop->pasteboard);
  platform.key_synth = std::move(desktop->key_synth);
  platform.keyboard_layout = std::move(desktop->keyboard_layout);
  platform.accessibility = std::move(desktop->accessibility);
  platform.workspace = std::move(desktop->workspace);
  if (desktop->global_shortcuts) platform.global_shortcuts = std::move(desktop->global_shortcuts);
  if (auto* facts = dynamic_cast<posix::LinuxSystemFacts*>(platform.system_facts.get())) {
    if (std::shared_ptr<X11IdleTime> idle = X11IdleTime::open(display)) {
      facts->set_idle_query([idle] { return idle->seconds(); });
    }
  }
  if (desktop->keyboard_tap) {
    platform.keyboard_tap = std::move(desktop->keyboard_tap);
  } else {
    note_choice(platform, util::log::Level::Warn, fmt::format(kNoRawKeys, display));
  }
}

}  // namespace brindor::platform::x11
