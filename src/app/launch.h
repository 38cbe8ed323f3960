#pragma once
// The launch sequence: runs once on the main thread when the shell's event
// loop is up and wires the subsystems in a fixed order.
#include <memory>

#include "app/app_hosts.h"
#include "app/run_events.h"
#include "dictionary/route.h"
#include "hotkey/event_tap.h"
#include "hotkey/hold_hint.h"
#include "hotkey/record_hold.h"
#include "hotkey/tap_guard.h"
#include "shell/app.h"

namespace brindor::app {

inline constexpr std::string_view kReadyLine = "brindor client ready. hotkey: {} (toggle), Esc (cancel) | accessibility_trusted={}";

// The keyboard's parts: built by the launch, reached by the window events.
// Members end in reverse order, so the tap stops before what it uses.
struct HotkeyParts {
  hotkey::record_hold::Holds holds;
  hotkey::hold_hint::HoldHint hint;
  std::unique_ptr<AppHotkeyHost> host;
  std::unique_ptr<hotkey::tap_guard::TapGuard> guard;
  std::unique_ptr<hotkey::event_tap::EventTap> tap;
};

// `dictionary_route` is the route the dictionary commands read; the launch sets it.
std::expected<void, std::string> launch(shell::AppHandle app, RunEvents& run_events, HotkeyParts& hotkeys,
                                        dictionary::route::Route& dictionary_route);

}  // namespace brindor::app
