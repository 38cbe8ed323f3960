#pragma once
// One Platform, built once at start-up, owns one implementation of every
// operating-system facility; code receives the facilities it needs by
// reference. A new facility is an interface header here, a sim/ stand-in
// (and a posix/ part where Linux has the real thing), one member below and
// one line in each builder.
#include <memory>
#include <string>

#include "platform/accessibility.h"
#include "platform/account_info.h"
#include "platform/key_synth.h"
#include "platform/keyboard_layout.h"
#include "platform/keyboard_tap.h"
#include "platform/keychain.h"
#include "platform/login_item.h"
#include "platform/latency_activity.h"
#include "platform/audio_host.h"
#include "platform/desktop_facilities.h"
#include "platform/file_cloner.h"
#include "platform/file_dialog.h"
#include "platform/global_shortcuts.h"
#include "platform/hud_mouse.h"
#include "platform/hud_panel.h"
#include "platform/main_loop.h"
#include "platform/mic_permission.h"
#include "platform/mic_volume.h"
#include "platform/pasteboard.h"
#include "platform/relauncher.h"
#include "platform/spell_check.h"
#include "platform/surface_view.h"
#include "platform/pill_view.h"
#include "platform/text_measure.h"
#include "platform/status_menu.h"
#include "platform/system_facts.h"
#include "platform/system_tools.h"
#include "platform/workspace.h"
// Meeting audio: the sources a meeting records and where the output goes.
#include "platform/output_route.h"
#include "platform/system_audio.h"
#include "util/log.h"

namespace brindor::platform {

// Who the application is, for the facilities that name it to the desktop.
struct AppIdentity {
  std::string bundle_id;     // the autostart entry's file name
  std::string product_name;  // the autostart entry's Name
};

struct Platform {
  std::unique_ptr<MainLoop> main_loop;
  std::unique_ptr<AudioHost> audio_host;
  std::unique_ptr<MicVolumeHal> mic_volume;
  std::unique_ptr<MicPermission> mic_permission;
  std::unique_ptr<Keychain> keychain;
  std::unique_ptr<SystemFacts> system_facts;
  std::unique_ptr<Pasteboard> pasteboard;
  std::unique_ptr<KeySynth> key_synth;
  std::unique_ptr<KeyboardTap> keyboard_tap;
  std::unique_ptr<GlobalShortcuts> global_shortcuts;
  std::unique_ptr<KeyboardLayout> keyboard_layout;
  std::unique_ptr<Accessibility> accessibility;
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<SystemTools> system_tools;
  std::unique_ptr<FileDialog> file_dialog;
  std::unique_ptr<StatusMenu> status_menu;
  std::unique_ptr<LatencyActivity> latency_activity;
  std::unique_ptr<FileCloner> file_cloner;
  std::unique_ptr<HudPanel> hud_panel;
  // The HUD window's own presses, for its click tap.
  std::unique_ptr<HudMouse> hud_mouse;
  std::unique_ptr<Relauncher> relauncher;
  std::unique_ptr<LoginItem> login_item;
  std::unique_ptr<AccountInfo> account_info;
  std::unique_ptr<SpellCheck> spell_check;
  // The HUD's native surfaces: text measurement, and the view trees laid
  // over the HUD window (declared in this order: the views draw with the measurer).
  std::unique_ptr<TextMeasure> text_measure;
  std::unique_ptr<SurfaceViews> surface_views;
  std::unique_ptr<PillViews> pill_views;
  // Meeting audio.
  std::unique_ptr<SystemAudio> system_audio;
  std::unique_ptr<OutputRoute> output_route;
  // The display opened: the main loop is GTK's and windows can be real.
  bool desktop_windows = false;

  // Every facility from sim/, with a real main loop: what tests script.
  static std::unique_ptr<Platform> make_sim();
  // What the application runs on here: the desktop module's GLib main loop
  // and GTK facilities when `desktop` is given and opens the display, the
  // real Linux parts from posix/ where Linux has them, the X11 desktop from
  // x11/ when DISPLAY answers, the sim/ stand-ins for the rest.
  // Launch at login is always the XDG autostart entry named after `identity`.
  static std::unique_ptr<Platform> make_default(const AppIdentity& identity, DesktopFacilities* desktop = nullptr);
};

// One line saying which implementation of a facility was chosen. Start-up
// builds the platform before the log has its targets, so the line waits for
// the main loop, which runs once they are installed.
void note_choice(Platform& platform, util::log::Level level, std::string line);

}  // namespace brindor::platform
