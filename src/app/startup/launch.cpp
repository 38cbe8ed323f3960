#include "app/startup/launch.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/settings/account_name.h"
#include "app/app_context.h"
#include "app/hosts/app_hosts.h"
#include "app/hosts/mirror_host.h"
#include "app/startup/held_deletes.h"
#include "app/startup/launch_hotkeys.h"
#include "app/startup/launch_sequence.h"
#include "app/windows.h"
#include "audio/audio_trace.h"
#include "util/fatal.h"
#include "app/startup/models_launch.h"
#include "app/startup/sim_script.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup_steps.h"
#include "app/hosts/telemetry_hosts.h"
#include "app/settings/terms.h"
#include "app/hosts/trace_test_host.h"
#include "app/tray/tray_launch.h"
#include "core/build_gate.h"
#include "core/paths.h"
#include "dictionary/route.h"
#include "core/config.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/pending.h"
#include "hotkey/default_hotkey.h"
#include "inference/supervisor.h"
#include "crash/prompt.h"
#include "mirror/adoption.h"
#include "platform/platform.h"
#include "recordings/gate/gate.h"
#include "recordings/store/library.h"
#include "recordings/store/store.h"
#include "report_intake/resend.h"
#include "report_intake/submission.h"
#include "report_intake/working_files.h"
#include "telemetry/control.h"
#include "telemetry/record.h"
#include "telemetry/worker.h"
#include "updater/update_schedule.h"
#include "updater/updater_flow.h"
#include "rivozuv_cloud/pinger.h"
#include "app/meetings/meeting_bookmarks.h"
#include "app/meetings/meeting_capture.h"
#include "app/meetings/meeting_engine.h"
#include "recordings/events/events.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::app::startup {

namespace {
constexpr std::string_view kTarget = "brindor::app::launch";
constexpr std::string_view kTraceSpecVariable = "MERLOW_TRACE_SPEC";
constexpr std::string_view kAuditTabVariable = "BRINDOR_UI_AUDIT_TAB";
constexpr std::string_view kSetupFirst = "On-device model not set up yet. Finish setup to start.";
constexpr std::string_view kTermsReprompt =
    "terms acceptance missing/stale (need {}); opening setup window for terms re-prompt";
// Pastes go through the X server's key synthesis, which a pure Wayland session does not offer.
constexpr std::string_view kUntrustedWarning =
    "accessibility is NOT available to this binary. Paste-via-Ctrl-V will silently fail. Run it in an X11 session "
    "(or under XWayland) with DISPLAY set; the binary is at: {}";
constexpr uint64_t kThirtyDays = 2'592'000;

using startup::launch_sequence::absent;
using startup::launch_sequence::Done;
using startup::launch_sequence::ran;

// The interrupted clips become failed clips a retry can find.
void promote_pending_orphans() {
  sweep_store_temporaries();  // what killed writers left beside the stores
  history::pending::promote_in_flight_orphans();
}

// Takes a crash cut off are adopted and announced; true when there were any.
bool adopt_mirror_leftovers(const shell::AppHandle& app) {
  auto leftovers = mirror::adopt_crash_leftovers();
  const bool rescued = !leftovers.empty();
  mirror::announce_leftovers(app, std::move(leftovers));
  return rescued;
}

// What a quit or a crash inside an undo window left held.
void settle_held_deletes(const shell::AppHandle& app, AppContext& ctx) {
  if (size_t settled = complete_held_deletes(app, ctx); settled > 0) {
    util::log::info(kTarget, "held history deletes completed: {}", settled);
  }
}

// Meetings are a developer build's: their trash lets go of what has waited 30 days.
void sweep_meeting_trash() {
  (void)recordings::store::sweep_trash_at_launch(recordings::store::Store::open(), recordings::store::now_ms());
}

std::string running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("(unknown)") : path.string();
}

// The ready line, with the Accessibility facility's answer; a set-up user
// whose pastes cannot work is told why.
void log_ready(platform::Platform& platform, bool setup_complete) {
  const bool trusted = platform.accessibility && platform.accessibility->is_trusted();
  util::log::info(kTarget, kReadyLine, hotkey::configured_hotkey_string(*platform.system_facts, *platform.keyboard_tap), trusted);
  if (!trusted && setup_complete) util::log::warn(kTarget, fmt::runtime(kUntrustedWarning), running_executable());
}

// Setup incomplete: the pages hear that the recogniser waits for setup, and setup shows.
void open_setup_for_onboarding(const shell::AppHandle& app, inference::Supervisor& supervisor) {
  util::log::warn(kTarget, "onboarding incomplete; opening setup window");
  supervisor.emit_inference_status("down", std::string(kSetupFirst));
  if (auto setup = app.window("setup")) {
    (void)setup->show();
    (void)setup->focus();
  }
}

// Setup complete: the setup window goes, unless the terms want a new acceptance.
void settle_setup_window(const shell::AppHandle& app, bool terms_current) {
  util::log::info(kTarget, "secrets present; spawning inference");
  auto setup = app.window("setup");
  if (!setup) return;
  if (terms_current) {
    (void)setup->hide();
    return;
  }
  util::log::info(kTarget, fmt::runtime(kTermsReprompt), settings::terms::kCurrentVersion);
  (void)setup->show();
  (void)setup->focus();
}

// A developer trace-test run records no statistics.
void note_synthetic_run(const shell::AppHandle& app) {
  const bool dev = app.context().bundle_identifier.ends_with(".dev");
  telemetry::set_synthetic_run(dev && std::getenv(kTraceSpecVariable.data()) != nullptr);
}

// The day's heartbeat and the worker, for a user who is set up and has
// accepted the current terms or turned usage statistics on.
bool run_launch_pass(const shell::AppHandle& app, const LaunchParts& parts) {
  const bool terms = parts.terms->current();
  const telemetry::GateFacts facts{.set_up = telemetry::counts_as_set_up(core::secrets::load(), terms),
                                   .terms_current = terms};
  auto handle = [&]() -> telemetry::Telemetry& {
    return telemetry::force_telemetry(*parts.platform->system_facts, app.context().version);
  };
  return telemetry::run_gated_pass(handle, telemetry::PassGate::Launch, facts);
}

// The hourly ask for the updater page's automatic check, in builds that poll.
void start_update_pinger(const shell::AppHandle& app, const LaunchParts& parts) {
  if (!updater::schedule::spawn_update_pinger(app, parts.runtime, app.try_state<updater::flow::UpdaterFlow>())) {
    util::log::warn(kTarget, "updater: the update pinger did not start: no update flow or runtime");
  }
}

// The account's first name, read off the main thread so the home screen's
// first greeting does not wait for the account database.
void warm_account_first_name(const LaunchParts& parts) {
  if (!parts.account_first_name) return;
  parts.runtime->spawn_blocking([account = parts.account_first_name] {
    const auto start = std::chrono::steady_clock::now();
    (void)account->get();
    if (!core::build_gate::is_dev_build()) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    util::log::info(settings::account_name::kTarget, fmt::runtime(settings::account_name::kLaunchReadLine), ms.count());
  });
}

// Reports left in the outbox by earlier runs, sent on a blocking worker; nobody waits for it.
void spawn_outbox_pass(const LaunchParts& parts) {
  report_intake::SendServices s;
  s.tools = parts.platform->system_tools.get();
  s.facts = parts.platform->system_facts.get();
  s.reports = report_intake::submission::reports_dir();
  // Recording never builds the statistics handle.
  s.record_failure = [](std::string_view kind, std::optional<uint16_t> status, bool dropped) {
    telemetry::record_feedback_failed(telemetry::telemetry_if_built(), kind, status, dropped);
  };
  parts.runtime->spawn_blocking([s = std::move(s), platform = parts.platform] {
    report_intake::resend::at_launch(s, report_intake::working_files::description_file_name());
  });
}

// The audit build's tab, for a user who is set up under the current terms.
void open_audit_tab(const shell::AppHandle& app) {
  const char* value = std::getenv(kAuditTabVariable.data());
  auto tab = core::build_gate::ui_audit_tab(core::paths::bundle_id(), value ? std::optional<std::string_view>(value) : std::nullopt);
  if (!tab) return;
  if (auto opened = windows::open_manage(app, *tab); !opened) {
    util::log::error(kTarget, "ui audit: open {}: {}", *tab, opened.error());
  }
}

void run(const std::function<void()>& start) {
  if (start) start();
}

// The launch's steps over the application's subsystems. Built and run once,
// on the main thread; the objects the steps start come from wire().
class AppLaunchHost final : public startup::launch_sequence::LaunchHost {
 public:
  AppLaunchHost(shell::AppHandle app, RunEvents& run_events, const LaunchParts& parts)
      : app_(std::move(app)), run_events_(run_events), parts_(parts) {}

  bool developer_build() override { return core::build_gate::is_dev_build(); }
  bool audit_build() override { return core::config::flavour() == core::config::Flavour::Audit; }
  bool meetings_allowed() override { return recordings::gate::require().has_value(); }
  bool synthetic_run() override { return telemetry::synthetic_run(); }
  bool setup_complete() override { return core::secrets::is_setup_complete(core::secrets::load()); }
  bool terms_current() override { return parts_.terms->current(); }
  bool retention_forever() override {
    return core::secrets::load().privacy.archive_retention_days == core::secrets::kRetentionForever;
  }
  bool polls_for_updates() override { return updater::schedule::polls_for_updates(core::paths::bundle_id()); }
  bool rivozuv_pinger_wanted() override {
    return rivozuv_cloud::pinger::rivozuv_pinger_wanted(core::paths::bundle_id(), parts_.ctx->cloud_endpoints,
                                                        core::config::env_text);
  }

  Done require_identifier() override {
    if (core::paths::bundle_id().empty()) util::fatal("launch: the bundle identifier was not fixed at start-up");
    return ran();
  }
  Done note_synthetic_run() override {
    startup::note_synthetic_run(app_);
    return ran();
  }
  Done spawn_quit_on_signal() override {
    run_events_.spawn_quit_on_signal(app_);
    return ran();
  }
  Done serve_reopen() override {
    app::startup::serve_reopen(app_);
    return ran();
  }
  Done wire() override {
    starts_ = app::startup::wire(app_, parts_);
    app_.manage(parts_.ctx->supervisor);  // the restart commands find it here
    return ran();
  }
  // The take's gates read the terms from the wiring; a meeting start asks these.
  Done fill_terms_hooks() override {
    (void)recordings::gate::TERMS_CHECK.set([terms = parts_.terms] { return terms->current(); });
    (void)recordings::gate::TERMS_REPROMPT.set([](const shell::AppHandle& app) {
      (void)app.run_on_main_thread([app] { windows::show_terms_reprompt(app); });
    });
    return ran();
  }
  Done set_tracer_flag() override {
    if (parts_.ctx->audio_trace) parts_.ctx->audio_trace->set_developer(core::build_gate::is_dev_build());
    return ran();
  }
  Done store_meetings_app() override {
    (void)recordings::gate::APP.set(app_);
    return ran();
  }
  Done sweep_meeting_trash() override {
    startup::sweep_meeting_trash();
    return ran();
  }
  Done store_meeting_events_app() override {
    recordings::events::APP.set(app_);
    return ran();
  }
  // The recorder, then its local engine, then the press machine of live bookmarks.
  Done init_meeting_capture() override {
    app::meetings::init_meeting_capture(*parts_.platform, *parts_.ctx, app_.context().version, core::build_gate::is_dev_build());
    app::meetings::init_meeting_engine(app_, *parts_.ctx);
    if (!parts_.runtime) return ran("the recorder and the engine; no runtime for live bookmarks");
    app::meetings::init_meeting_bookmarks(*parts_.runtime, *parts_.platform->system_tools);
    return ran("the recorder, the engine and live bookmarks");
  }
  Done warm_account_first_name() override {
    startup::warm_account_first_name(parts_);
    return ran();
  }
  Done install_hud_shadow() override { return started(starts_.hud_shadow); }
  Done disable_app_nap() override {
    parts_.platform->latency_activity->hold();
    return ran();
  }
  // The pointer passes through the panel outside its buttons, which serves as the click tap.
  Done make_hud_panel() override { return started(starts_.hud_panel); }
  Done hud_native_switches() override { return started(starts_.hud_native); }
  Done set_hud_anchor() override { return started(starts_.hud_anchor); }
  Done start_hud_companions() override { return started(starts_.hud_companions); }
  Done start_hud_twin_driver() override { return started(starts_.hud_twin); }
  Done start_microphone_services() override { return started(starts_.microphone); }
  Done append_recording_hook() override { return started(starts_.recording_hook); }
  Done set_recording_hotkey() override {
    auto& facts = *parts_.platform->system_facts;
    auto& keys = *parts_.platform->keyboard_tap;
    auto in_force = hotkey::configured_hotkey_string(facts, keys, hotkey::FnTapNotice::Said);
    auto choice = startup::launch_hotkeys::choose_recording_hotkey(in_force, hotkey::detected_default_hotkey(facts, keys));
    if (choice.warning) util::log::warn(kTarget, "{}", *choice.warning);
    recording_text_ = choice.text;
    parts_.hotkeys->recording->set_desired(choice.binding);
    parts_.hotkeys->recording->schedule_reconcile();
    return ran();
  }
  Done init_recording_shortcut() override {
    auto& hotkeys = *parts_.hotkeys;
    hotkeys.paste->attach(main_post());
    const char* shortcuts_off = std::getenv(hotkey::shortcuts::kShortcutsOffVariable.data());
    hotkeys.recording->init(main_post(), hotkey::shortcuts::RecordingShortcut::shortcuts_off(
                                             app_.context().bundle_identifier,
                                             shortcuts_off ? std::optional<std::string>(shortcuts_off) : std::nullopt));
    return ran();
  }
  Done set_paste_chord() override {
    auto choice = startup::launch_hotkeys::choose_paste_chord(core::secrets::load().hotkeys.paste, recording_text_);
    for (const auto& warning : choice.warnings) util::log::warn(kTarget, "{}", warning);
    if (choice.binding) parts_.hotkeys->paste->set_desired(*choice.binding);
    run(starts_.paste_chord_arming);
    if (choice.binding) parts_.hotkeys->paste->schedule_reconcile();
    return ran(choice.binding ? "" : "unbound");
  }
  Done start_phantom_shadow() override { return started(starts_.phantom_shadow); }
  Done install_event_tap() override {
    if (!starts_.event_tap) return absent("the wiring's event tap");
    if (auto installed = starts_.event_tap(); !installed) {
      util::log::error(kTarget, "hotkey: install_event_tap failed: {}", installed.error());
      return ran("failed: " + installed.error());
    }
    return ran();
  }
  Done promote_pending_orphans() override {
    startup::promote_pending_orphans();
    return ran();
  }
  Done adopt_mirror_leftovers(bool& rescued) override {
    rescued = startup::adopt_mirror_leftovers(app_);
    return ran();
  }
  Done sweep_recovery_stores() override {
    app::hosts::sweep_recovery_stores(app_, *parts_.ctx);
    return ran();
  }
  Done complete_held_deletes() override {
    settle_held_deletes(app_, *parts_.ctx);
    return ran();
  }
  // The history keeps its own rule for the trash: recent audio off or kept for ever.
  Done sweep_history_trash(bool) override {
    (void)parts_.ctx->history->trash_sweep(history::archive::archive_retention_secs());
    return ran();
  }
  Done offer_crash_prompt(bool rescued, bool set_up_and_current) override {
    const bool idle = parts_.ctx->state->is_idle();
    crash::prompt::on_recovery_placed(app_, rescued, set_up_and_current, idle);
    return ran();
  }
  // The statistics take the version each time the handle is built.
  Done store_app_version() override { return ran("passed to the statistics handle"); }
  Done run_telemetry_pass() override { return ran(run_launch_pass(app_, parts_) ? "" : "gated"); }
  Done spawn_outbox_pass() override {
    startup::spawn_outbox_pass(parts_);
    return ran();
  }
  Done enforce_archive_retention() override {
    history::archive::enforce_retention(kThirtyDays);
    return ran();
  }
  std::expected<Done, std::string> build_menu() override {
    if (auto tray = tray::build_tray(app_, run_events_, parts_); !tray) return std::unexpected("tray: " + tray.error());
    return ran();
  }
  Done log_ready(bool setup_complete) override {
    startup::log_ready(*parts_.platform, setup_complete);
    return ran();
  }
  Done hide_hud() override {
    if (auto hud = app_.window("hud")) (void)hud->hide();
    return ran();
  }
  Done supervise_sidecar() override {
    parts_.ctx->supervisor->install_exit_monitor();
    run(starts_.memory_sampler);
    return ran();
  }
  // Before the sidecar's first start, so it starts with the on-device engine.
  Done retire_cloud_option() override {
    (void)core::secrets::retire_cloud_option_at_launch(core::config::flavour());
    return ran();
  }
  // Before the sidecar starts, so the recogniser's first start reads this dictionary's snapshot.
  Done open_dictionary() override {
    dictionary::route::open_at_launch(*parts_.dictionary_route, core::paths::app_data_dir(), dictionary::system_clock,
                                      std::make_shared<hosts::AppDictionaryReloadHost>(parts_.ctx->supervisor));
    return ran();
  }
  // Before the settings are read for the sidecar, whose spawn waits for it.
  Done start_bundled_model() override {
    start_shipped_model(app_, parts_);
    return ran();
  }
  Done open_setup_for_onboarding() override {
    startup::open_setup_for_onboarding(app_, *parts_.ctx->supervisor);
    return ran();
  }
  Done settle_setup_window(bool terms_current) override {
    startup::settle_setup_window(app_, terms_current);
    return ran();
  }
  Done start_sidecar() override {
    parts_.ctx->supervisor->start_inference_async();
    return ran();
  }
  Done open_audit_tab() override {
    startup::open_audit_tab(app_);
    return ran();
  }
  Done spawn_update_pinger() override {
    start_update_pinger(app_, parts_);
    return ran();
  }
  Done spawn_degraded_watcher() override { return started(starts_.degraded_watcher); }
  Done maybe_spawn_trace_test() override {
    app::hosts::maybe_spawn_trace_test(app_, parts_.ctx, parts_.runtime);
    return ran();
  }
  Done spawn_vocabulary_pinger() override {
    if (rivozuv_cloud::pinger::spawn_rivozuv_pinger(app_, parts_.runtime)) return ran();
    util::log::warn(kTarget, "vocab: the vocabulary pinger did not start: no runtime");
    return ran("no runtime");
  }
  Done start_scripted_run() override {
    app::startup::sim_script::start_from_environment(app_);
    return ran();
  }

 private:
  static Done started(const std::function<void()>& start) {
    if (!start) return absent("the wiring's part");
    start();
    return ran();
  }
  hotkey::shortcuts::MainPost main_post() const {
    return [weak = shell::WeakAppHandle(app_)](std::function<void()> job) {
      auto live = weak.lock();
      return live && live->run_on_main_thread(std::move(job));
    };
  }

  shell::AppHandle app_;
  RunEvents& run_events_;
  const LaunchParts& parts_;
  WiredStarts starts_;
  std::string recording_text_;
};

}  // namespace

std::expected<void, std::string> launch(shell::AppHandle app, RunEvents& run_events, const LaunchParts& parts) {
  auto log = std::make_shared<startup::launch_sequence::CallLog>();
  app.manage(log);
  AppLaunchHost host(app, run_events, parts);
  return startup::launch_sequence::run(host, *log);
}

}  // namespace brindor::app::startup
