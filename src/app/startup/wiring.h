#pragma once
// The one place the application builds its subsystem objects and their host
// adapters. Start-up builds the long-lived services (startup.cpp); the launch
// hands them here with the platform and the runtime, and wire() builds the
// sidecar supervisor, the retry host and every host part of a take, once,
// and completes the context with the take context. Subsystems receive what
// they use from here and never look anything up.
//
// Objects are built in two places only. Start-up (startup.cpp) builds, before the shell exists, the sidecar
// handle, the audio controller, the history, the statistics, the configuration, the data volume, the recorder
// state and the transcript handler, held by app::AppContext (app_context.h). The launch (launch.cpp, the
// shell's setup hook) calls wire(), which also builds the microphone's listeners and listing, the microphone
// input level (audio::mic_volume::Service), the microphone test (dictation::mic_test::MicTest) and the tray's
// microphone submenu (reaching the commands through commands::MicrophoneServices), and the hotkey tap with
// its guard and worker (HotkeyParts).
//
// wire() starts nothing the launch starts: it answers WiredStarts, one start per part (the HUD shadow, panel,
// anchor and companions, the microphone services, the phantom-press shadow, the event tap, the memory
// sampler, the degraded watcher), and the launch's steps call them in their order. A part left empty is a
// start-up error (util::fatal naming it), never a silent no-op.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/hosts/app_hosts.h"
#include "app/hosts/gallery_host.h"
#include "hotkey/event_tap.h"
#include "hotkey/hold_hint.h"
#include "hotkey/hotkey_settings.h"
#include "hotkey/record_hold.h"
#include "hotkey/shadow.h"
#include "hotkey/shortcuts.h"
#include "hotkey/tap_guard.h"
#include "shell/app.h"
#include "telemetry/memory_sampler.h"

namespace brindor::platform {
struct Platform;
}
namespace brindor::util {
class Runtime;
}
namespace brindor::app::settings::terms {
class Terms;
}

namespace brindor::app::settings::account_name {
class AccountFirstName;
}

namespace brindor::dictionary::route {
class Route;
}

namespace brindor::hud::controller::shadow {
class Shadow;
}

namespace brindor::app::tray::mic {
class TrayMicMenu;
}

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::startup {

// Takes the press handler off the global shortcuts when the parts end; it
// keeps the platform alive until then, whatever order the shell's managed
// values end in.
struct ShortcutHandlerScope {
  std::shared_ptr<platform::Platform> platform;
  ~ShortcutHandlerScope();
};

// The keyboard's parts: built by wire(), reached by the window events and
// the hotkey commands (managed state). Members end in reverse order, so the
// press handler goes first and the tap stops before what it uses.
struct HotkeyParts {
  std::shared_ptr<hotkey::shadow::Shadow> shadow = std::make_shared<hotkey::shadow::Shadow>();
  hotkey::record_hold::Holds holds;
  hotkey::hold_hint::HoldHint hint;
  std::atomic<bool> try_it_showing{false};  // the setup page's try-it step is on screen
  std::unique_ptr<hosts::AppHotkeyHost> host;
  std::unique_ptr<hotkey::tap_guard::TapGuard> guard;
  std::unique_ptr<hotkey::event_tap::EventTap> tap;
  std::unique_ptr<hotkey::SettingsRules> rules;
  std::unique_ptr<hotkey::shortcuts::RecordingShortcut> recording;
  std::unique_ptr<hotkey::shortcuts::PasteShortcut> paste;
  std::unique_ptr<hotkey::shortcuts::PressRoute> route;
  ShortcutHandlerScope handler_scope;
  // The gallery walk's Return and Escape, ahead of the hotkeys.
  std::shared_ptr<hosts::gallery::GalleryKeys> gallery_keys = std::make_shared<hosts::gallery::GalleryKeys>();
};

// The memory sampler over this machine's /proc, started by wire() (managed
// state; a dictation's sample reads it as its telemetry::MemorySampler).
struct MemorySampling {
  telemetry::memory_sampler::ProcFootprintReader reader;
  std::unique_ptr<telemetry::memory_sampler::Sampler> sampler;  // ends first: its thread reads the reader
  ~MemorySampling() { sampler.reset(); }
};

struct LaunchParts {
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime;
  std::shared_ptr<AppContext> ctx;
  std::shared_ptr<HotkeyParts> hotkeys;
  std::shared_ptr<dictionary::route::Route> dictionary_route;  // the route the dictionary commands read
  std::shared_ptr<settings::terms::Terms> terms;  // the acceptance the take's gate and the launch read
  // The HUD's controller shadow, which the exit host also reaches; made by the wiring when left empty.
  std::shared_ptr<hud::controller::shadow::Shadow> hud_shadow;
  // The account's first name the greeting rows read; the launch works it out early. None: not warmed.
  std::shared_ptr<settings::account_name::AccountFirstName> account_first_name;
};

// What wire() builds and leaves to the launch's steps to start, each once,
// in the launch's order.
struct WiredStarts {
  std::function<void()> hud_shadow;      // the HUD's controller shadow, over the degraded reason and ready flag
  std::function<void()> hud_panel;       // the HUD window as a panel, in the mode the environment names
  std::function<void()> hud_native;      // the native switches and the click tap over the HUD window
  std::function<void()> hud_anchor;      // the saved anchor
  std::function<void()> hud_companions;  // the monitor follower, the keep-warm ping, the hover watcher
  std::function<void()> hud_twin;        // the drawn pill, the parity twin and their driver
  std::function<void()> microphone;      // notices, the built-in pick, the device listener, the input level
  std::function<void()> recording_hook;  // the menu's after-recording hook (not in the audit build)
  std::function<void()> paste_chord_arming;  // the chord's armed flag, once the chord is wanted
  std::function<void()> phantom_shadow;  // "hotkey-shadow"
  std::function<std::expected<void, std::string>()> event_tap;
  std::function<void()> memory_sampler;
  std::function<void()> degraded_watcher;
};

// Sets ctx->supervisor and ctx->takes and builds the hotkey parts; starts
// nothing the launch starts. A part start-up left empty is fatal, with its name.
WiredStarts wire(const shell::AppHandle& app, const LaunchParts& parts);

// The menu's "Microphone" submenu wire() built; none before.
std::shared_ptr<tray::mic::TrayMicMenu> wired_tray_mic(const shell::AppHandle& app);

}  // namespace brindor::app::startup
