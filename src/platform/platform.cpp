#include "platform/platform.h"

#include "platform/posix/linux_latency_activity.h"
#include "platform/posix/linux_mic_permission.h"
#include "platform/posix/linux_system_facts.h"
#include "platform/posix/hunspell_spell_check.h"
#include "platform/posix/password_entry.h"
#include "platform/posix/posix_file_cloner.h"
#include "platform/posix/posix_relauncher.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/posix/pulse_audio_host.h"
#include "platform/posix/queue_main_loop.h"
#include "platform/posix/secret_service_keychain.h"
#include "platform/posix/xdg_login_item.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_account_info.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_file_cloner.h"
#include "platform/sim/sim_hud_mouse.h"
#include "platform/sim/sim_hud_panel.h"
#include "platform/sim/sim_surface_view.h"
#include "platform/sim/sim_pill_view.h"
#include "platform/sim/sim_text_measure.h"
#include "platform/sim/sim_relauncher.h"
#include "platform/sim/sim_spell_check.h"
#include "platform/sim/sim_file_dialog.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_key_synth.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_login_item.h"
#include "platform/sim/sim_mic_permission.h"
#include "platform/sim/sim_mic_volume.h"
#include "platform/sim/sim_status_menu.h"
#include "platform/sim/sim_system_facts.h"
#include "platform/sim/sim_system_tools.h"
#include "platform/sim/sim_workspace.h"
#include "platform/sim/sim_output_route.h"
#include "platform/sim/sim_system_audio.h"
#include "platform/x11/x11_desktop.h"
#include "util/log.h"

#include <cstdlib>

namespace brindor::platform {

namespace {

constexpr std::string_view kTarget = "brindor::platform";

// The Secret Service when one answers on the session bus, else a keychain
// that lives as long as the process.
std::unique_ptr<Keychain> default_keychain(Platform& platform) {
  auto real = posix::SecretServiceKeychain::connect();
  if (real) {
    note_choice(platform, util::log::Level::Info, "platform: the cloud key is kept in the secret service");
    return std::move(*real);
  }
  note_choice(platform, util::log::Level::Warn,
              fmt::format("platform: no secret service answers on the session bus ({}); the cloud key is kept in "
                          "memory and will not outlive the process",
                          real.error().message));
  return std::make_unique<sim::SimKeychain>();
}

// The pulse server's sources when a server answers, else the stand-in.
std::unique_ptr<AudioHost> default_audio_host(Platform& platform) {
  auto real = posix::PulseAudioHost::connect();
  if (real) {
    note_choice(platform, util::log::Level::Info, "platform: the microphone is the pulse server's");
    return std::move(*real);
  }
  note_choice(platform, util::log::Level::Warn,
              fmt::format("platform: no pulse server answers ({}); the microphone is the simulated one", real.error()));
  return sim::make_sim_audio_host();
}

// Meeting audio from the pulse server the microphone uses, on its connection;
// the stand-ins when no server answered.
void choose_meeting_audio(Platform& platform) {
  auto* pulse = dynamic_cast<posix::PulseAudioHost*>(platform.audio_host.get());
  if (!pulse) {
    note_choice(platform, util::log::Level::Warn,
                "platform: no pulse server answers; meeting audio and the output route are simulated");
    return;
  }
  platform.system_audio = pulse->system_audio();
  platform.output_route = pulse->output_route();
  note_choice(platform, util::log::Level::Info,
              "platform: meeting audio is the pulse server's (the output through every sink's monitor)");
}

// The desktop module's GLib main loop and GTK facilities when it opens the
// display; else the plain queue of a headless process.
void choose_main_loop(Platform& platform, DesktopFacilities* desktop) {
  if (desktop && desktop->open_windows(platform)) {
    platform.desktop_windows = true;
    return;
  }
  note_choice(platform, util::log::Level::Info, "platform: no display opens; windows and the menu-bar menu are kept as records only");
}

}  // namespace

void note_choice(Platform& platform, util::log::Level level, std::string line) {
  auto write = [level, line = std::move(line)] {
    if (level == util::log::Level::Warn) {
      util::log::warn(kTarget, "{}", line);
    } else {
      util::log::info(kTarget, "{}", line);
    }
  };
  if (platform.main_loop && platform.main_loop->post(write)) return;
  write();
}

std::unique_ptr<Platform> Platform::make_sim() {
  auto p = std::make_unique<Platform>();
  p->main_loop = std::make_unique<posix::QueueMainLoop>();
  p->audio_host = sim::make_sim_audio_host();
  p->mic_volume = std::make_unique<sim::SimMicVolume>();
  p->mic_permission = std::make_unique<sim::SimMicPermission>();
  p->keychain = std::make_unique<sim::SimKeychain>();
  p->system_facts = std::make_unique<sim::SimSystemFacts>();
  // The simulated desktop: synthetic keys reach the workspace's front
  // application, which pastes from the sim pasteboard.
  auto pasteboard = std::make_unique<sim::SimPasteboard>();
  auto layout = std::make_unique<sim::SimKeyboardLayout>();
  auto workspace = std::make_unique<sim::SimWorkspace>(*pasteboard, *layout);
  p->key_synth = std::make_unique<sim::SimKeySynth>(workspace.get());
  p->accessibility = std::make_unique<sim::SimAccessibility>(workspace.get());
  p->pasteboard = std::move(pasteboard);
  p->keyboard_layout = std::move(layout);
  p->workspace = std::move(workspace);
  p->system_tools = std::make_unique<sim::SimSystemTools>();
  p->keyboard_tap = std::make_unique<sim::SimKeyboardTap>();
  // Without a display every panel is a cancel unless a run scripts it.
  p->file_dialog = std::make_unique<sim::SimFileDialog>();
  p->global_shortcuts = std::make_unique<sim::SimGlobalShortcuts>();
  // The menu-bar menu kept in the process; a desktop with a session bus gets the indicator.
  p->status_menu = std::make_unique<sim::SimStatusMenu>();
  // Nothing to hold on Linux; the real part is the no-op.
  p->latency_activity = std::make_unique<posix::LinuxLatencyActivity>();
  p->file_cloner = std::make_unique<sim::SimFileCloner>();
  p->hud_panel = std::make_unique<sim::SimHudPanel>();
  p->hud_mouse = std::make_unique<sim::SimHudMouse>();
  p->relauncher = std::make_unique<sim::SimRelauncher>();
  p->login_item = std::make_unique<sim::SimLoginItem>();
  p->account_info = std::make_unique<sim::SimAccountInfo>();
  // No language until a test gives it words.
  p->spell_check = std::make_unique<sim::SimSpellCheck>();
  p->text_measure = std::make_unique<sim::SimTextMeasure>();
  p->surface_views = std::make_unique<sim::SimSurfaceViews>();
  p->pill_views = std::make_unique<sim::SimPillViews>();
  // Meeting audio.
  p->system_audio = std::make_unique<sim::SimSystemAudio>();
  p->output_route = std::make_unique<sim::SimOutputRoute>();
  return p;
}

std::unique_ptr<Platform> Platform::make_default(const AppIdentity& identity, DesktopFacilities* desktop) {
  auto p = make_sim();
  choose_main_loop(*p, desktop);  // first: the choices noted below wait on it
  p->system_facts = std::make_unique<posix::LinuxSystemFacts>();
  p->system_tools = std::make_unique<posix::PosixSystemTools>();
  p->file_cloner = std::make_unique<posix::PosixFileCloner>();
  p->mic_permission = std::make_unique<posix::LinuxMicPermission>();
  p->relauncher = std::make_unique<posix::PosixRelauncher>();
  p->account_info = std::make_unique<posix::PasswdAccountInfo>();
  // A file in the user's config folder: it answers with or without a desktop.
  p->login_item = std::make_unique<posix::XdgLoginItem>(
      posix::XdgLoginItem::Options{.entry_id = identity.bundle_id, .name = identity.product_name});
  p->spell_check = std::make_unique<posix::HunspellSpellCheck>();
  p->keychain = default_keychain(*p);
  p->audio_host = default_audio_host(*p);
  // The input levels of the same pulse server; the sim's go with the sim microphone.
  if (auto* pulse = dynamic_cast<posix::PulseAudioHost*>(p->audio_host.get())) p->mic_volume = pulse->mic_volume();
  choose_meeting_audio(*p);
  // The desktop, the keyboard tap included: the X11 server DISPLAY names
  // when it answers, else the stand-ins of make_sim.
  x11::use_desktop_if_present(*p);
  return p;
}

}  // namespace brindor::platform
