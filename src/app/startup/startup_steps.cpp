#include "app/startup/startup_steps.h"

#include "app/app_context.h"
#include "app/degraded.h"
#include "app/meetings/meeting_capture.h"
#include "app/startup/held_deletes.h"
#include "app/settings/terms.h"
#include "app/windows.h"
#include "util/log.h"

#include "hotkey/shadow.h"
#include "hud/shadow.h"

#include <filesystem>

#include "audio/audio_controller.h"
#include "audio/audio_trace.h"
#include "audio/mic_notices.h"
#include "audio/silence_watch.h"
#include "core/paths.h"
#include "crash/launch.h"
#include "crash/logtap.h"
#include "crash/session.h"
#include "crash/uptime.h"
#include "core/secrets.h"
#include "dictation/paste.h"
#include "hotkey/tap_guard.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/text.h"
#include "util/atomic_write.h"

namespace brindor::app::startup {

void crash_steps_at_launch(const std::string& version, const platform::SystemFacts& facts) {
  // The crash folder in the data folder, fixed for the run; both private.
  std::error_code ec;
  const auto crash_dir = core::paths::app_data_dir() / "crash";
  std::filesystem::create_directories(crash_dir, ec);
  for (const auto& dir : {core::paths::app_data_dir(), crash_dir}) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  crash::init_at_launch(version, facts);
  // Step 8: what the tap guard reports about this process.
  hotkey::tap_guard::set_process_facts({hotkey::tap_guard::os_tag(facts.os_product_version().value_or(""),
                                                                  facts.os_version().value_or("")),
                                        [] { return crash::uptime(); }});
}

void sweep_store_temporaries() {
  const auto root = core::paths::app_data_dir();
  (void)util::sweep_stale_temporaries(root);
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) (void)util::sweep_stale_temporaries(it->path());
  }
}

std::shared_ptr<util::log::Sink> context_log_target() { return crash::logtap::context_dispatch(); }

namespace {

constexpr std::string_view kTarget = "brindor::app::run_events";
// Long enough for a paste still at its chord gate (800 ms) to reach its
// restore, and for a target that reads a paste late to read it first.
constexpr std::chrono::milliseconds kRestoresAtQuitWait{1500};

void log_clipboard_hand_over(platform::Pasteboard::HandOver outcome, std::chrono::milliseconds wait) {
  using HandOver = platform::Pasteboard::HandOver;
  switch (outcome) {
    case HandOver::NotOurs: return;
    case HandOver::Saved: util::log::info(kTarget, "clipboard: handed to the clipboard manager at quit"); return;
    case HandOver::NoManager:
      util::log::info(kTarget, "clipboard: no clipboard manager runs; what Brindor held on the clipboard ends with it");
      return;
    case HandOver::Refused:
      util::log::warn(kTarget, "clipboard: the clipboard manager refused the clipboard at quit");
      return;
    case HandOver::NoAnswer:
      util::log::warn(kTarget, "clipboard: the clipboard manager did not answer within {} ms; quitting without it",
                      wait.count());
      return;
  }
}

// The run marker's two quit notes, and the hotkey shadow's histogram written
// before the process ends (when there is a shadow); the other exit steps keep
// their defaults.
class AppExitHost final : public ExitHost {
 public:
  AppExitHost(std::shared_ptr<hotkey::shadow::Shadow> shadow, hosts::TelemetryLookup telemetry,
              std::shared_ptr<hud::controller::shadow::Shadow> hud_shadow, std::shared_ptr<settings::terms::Terms> terms)
      : shadow_(std::move(shadow)),
        telemetry_(telemetry ? std::move(telemetry) : hosts::process_telemetry()),
        hud_shadow_(std::move(hud_shadow)),
        terms_(terms ? std::move(terms) : settings::terms::Terms::in_data_folder()) {}
  void log_hud_shadow_summary() override {
    if (hud_shadow_) hud_shadow_->log_summary();
  }
  void mark_quitting() override { crash::note_quitting(); }
  void finish_meeting_for_quit() override { app::meetings::finish_meeting_for_quit(); }
  void note_clean_exit() override { crash::note_clean_exit(); }
  size_t complete_held_deletes(shell::AppHandle app) override {
    auto ctx = app.try_state<AppContext>();
    return ctx ? app::startup::complete_held_deletes(app, *ctx) : 0;
  }
  void flush_hotkey_shadow(std::chrono::milliseconds wait) override {
    if (shadow_) (void)shadow_->flush(wait);
  }
  void hand_over_clipboard(shell::AppHandle app, std::chrono::milliseconds wait) override {
    // A restore still waiting puts the user's clipboard back first (once the
    // target has read its paste): else the manager would keep the transcript
    // and the user's own clipboard would go.
    if (!dictation::paste::process_paste_state().restore_waits.finish_now(kRestoresAtQuitWait)) {
      util::log::warn(kTarget, "clipboard: a paste's restore had not ended {} ms into the quit",
                      kRestoresAtQuitWait.count());
    }
    auto platform = app.try_state<platform::Platform>();
    if (platform && platform->pasteboard) log_clipboard_hand_over(platform->pasteboard->hand_over_contents(wait), wait);
  }
  void record_guard_failure(const std::string& code, const std::string& backend) override {
    hosts::record_exit_guard_failure(telemetry_(), code, backend);
  }
  // A second launch may follow a permission grant: the watcher looks again.
  void reopen(shell::AppHandle app) override {
    if (auto degraded = app.try_state<degraded::DegradedState>()) degraded->raise_recheck();
    const windows::OpenFacts facts{.setup_complete = core::secrets::is_setup_complete(core::secrets::load()),
                                   .terms_current = terms_->current()};
    if (auto opened = windows::open_brindor(app, facts); !opened) {
      util::log::error(kTarget, "dock reopen: {}", opened.error());
    }
  }

 private:
  std::shared_ptr<hotkey::shadow::Shadow> shadow_;
  hosts::TelemetryLookup telemetry_;
  std::shared_ptr<hud::controller::shadow::Shadow> hud_shadow_;
  std::shared_ptr<settings::terms::Terms> terms_;
};

}  // namespace

std::shared_ptr<ExitHost> make_exit_host(std::shared_ptr<hotkey::shadow::Shadow> shadow, hosts::TelemetryLookup telemetry,
                                         std::shared_ptr<hud::controller::shadow::Shadow> hud_shadow,
                                         std::shared_ptr<settings::terms::Terms> terms) {
  return std::make_shared<AppExitHost>(std::move(shadow), std::move(telemetry), std::move(hud_shadow), std::move(terms));
}

AudioParts start_audio(platform::Platform& platform) {
  // [microphone wiring] The lid for built-in captures and the silence watch,
  // whose notices wait for their listener until the launch starts it.
  auto notices = std::make_shared<audio::mic_rule::NoticeListener>();
  audio::CaptureHooks hooks;
  platform::SystemFacts* facts = platform.system_facts.get();
  hooks.lid_closed = [facts] { return facts ? facts->lid_closed() : std::nullopt; };
  hooks.silence = std::make_shared<audio::DeviceSilenceWatch>(notices->sender());
  // Every open is traced; the lines go to the log under the trace's own target.
  auto trace = std::make_shared<audio::audio_trace::Tracer>(audio::audio_trace::Tracer::Options{
      .sink = [](std::string_view line) { util::log::info("brindor::audio::audio_trace", "{}", line); }});
  hooks.open_begun = [trace](const audio::OpenFacts& facts) -> std::unique_ptr<audio::OpenTrace> {
    return trace->open_begun(audio::audio_trace::Kind::Dictation, facts);
  };
  hooks.trace_pick = [trace](const std::string& name) { trace->pick(name); };
  auto audio = audio::AudioController::spawn(*platform.audio_host, std::move(hooks));
  // [end microphone wiring]
  // The saved device as stored; one of only blanks means the system default.
  auto saved = core::secrets::load().audio.input_device;
  if (!util::is_blank(saved)) audio->set_preferred_device(saved);
  return {std::move(audio), std::move(notices), std::move(trace)};
}

}  // namespace brindor::app::startup
