#include "app/launch.h"

#include <chrono>
#include <cstdlib>

#include "app/account_name.h"
#include "app/app_context.h"
#include "app/app_hosts.h"
#include "app/mirror_host.h"
#include "app/held_deletes.h"
#include "app/models_launch.h"
#include "app/sim_script.h"
#include "app/single_instance.h"
#include "app/startup_steps.h"
#include "app/telemetry_hosts.h"
#include "app/terms.h"
#include "app/trace_test_host.h"
#include "app/tray_launch.h"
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
#include "util/log.h"

namespace brindor::app {

namespace {
constexpr std::string_view kTarget = "brindor::app::launch";
constexpr std::string_view kTraceSpecVariable = "MERLOW_TRACE_SPEC";
constexpr std::string_view kSetupFirst = "On-device model not set up yet. Finish setup to start.";

// The interrupted clips become failed clips a retry can find, takes a crash
// cut off are adopted and announced, old cancelled takes go, and the history
// trash finishes what a crash cut off and lets expired rows go.
// Then the crash report waiting from the last session is offered, once.
void sweep_crash_safe_stores(const shell::AppHandle& app, AppContext& ctx) {
  sweep_store_temporaries();  // what killed writers left beside the stores
  history::pending::promote_in_flight_orphans();
  auto leftovers = mirror::adopt_crash_leftovers();
  const bool rescued = !leftovers.empty();
  mirror::announce_leftovers(app, std::move(leftovers));
  sweep_recovery_stores(app, ctx);
  // What a quit or a crash inside an undo window left held.
  if (size_t settled = complete_held_deletes(app, ctx); settled > 0) {
    util::log::info(kTarget, "held history deletes completed: {}", settled);
  }
  (void)ctx.history->trash_sweep(history::archive::archive_retention_secs());
  const bool idle = !ctx.state || ctx.state->is_idle();
  crash::prompt::on_recovery_placed(app, rescued, secrets::is_setup_complete(secrets::load()), idle);
}

// Meetings are a developer build's: their trash lets go of what has waited 30 days.
void sweep_meeting_trash() {
  if (!recordings::gate::require()) return;
  (void)recordings::store::sweep_trash_at_launch(recordings::store::Store::open(), recordings::store::now_ms());
}

// The ready line, with the Accessibility facility's answer.
void log_ready(platform::Platform& platform) {
  const bool trusted = platform.accessibility && platform.accessibility->is_trusted();
  util::log::info(kTarget, kReadyLine, hotkey::configured_hotkey_string(*platform.system_facts), trusted);
}

// The sidecar's exit monitor, then the sidecar started when setup is complete,
// else the setup window.
void start_sidecar(shell::AppHandle app, inference::Supervisor& supervisor) {
  supervisor.install_exit_monitor();
  if (!secrets::is_setup_complete(secrets::load())) {
    util::log::warn(kTarget, "onboarding incomplete; opening setup window");
    supervisor.emit_inference_status("down", std::string(kSetupFirst));
    if (auto setup = app.window("setup")) {
      (void)setup->show();
      (void)setup->focus();
    }
    return;
  }
  util::log::info(kTarget, "secrets present; spawning inference");
  supervisor.start_inference_async();
}


// A developer trace-test run records no statistics.
void note_synthetic_run(const shell::AppHandle& app) {
  const bool dev = app.context().bundle_identifier.ends_with(".dev");
  telemetry::set_synthetic_run(dev && std::getenv(kTraceSpecVariable.data()) != nullptr);
}

// The day's heartbeat and the worker, for a user who is set up and has
// accepted the current terms or turned usage statistics on.
void run_launch_pass(const shell::AppHandle& app, const LaunchParts& parts) {
  const bool terms = parts.terms->current();
  const telemetry::GateFacts facts{.set_up = telemetry::counts_as_set_up(secrets::load(), terms),
                                   .terms_current = terms};
  auto handle = [&]() -> telemetry::Telemetry& {
    return telemetry::force_telemetry(*parts.platform->system_facts, app.context().version);
  };
  (void)telemetry::run_gated_pass(handle, telemetry::PassGate::Launch, facts);
}

// The hourly ask for the updater page's automatic check, in builds that poll.
void start_update_pinger(const shell::AppHandle& app) {
  if (!updater::schedule::polls_for_updates(paths::bundle_id())) return;
  if (!updater::schedule::spawn_update_pinger(app)) {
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
    if (!build_gate::is_dev_build()) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    util::log::info(account_name::kTarget, fmt::runtime(account_name::kLaunchReadLine), ms.count());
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

}  // namespace

std::expected<void, std::string> launch(shell::AppHandle app, RunEvents& run_events, const LaunchParts& parts) {
  note_synthetic_run(app);
  run_events.spawn_quit_on_signal(app);
  serve_reopen(app);
  warm_account_first_name(parts);
  wire(app, parts);
  app.manage(parts.ctx->supervisor);  // the restart commands find it here
  sweep_crash_safe_stores(app, *parts.ctx);
  sweep_meeting_trash();
  if (auto tray = build_tray(app, run_events, parts); !tray) return std::unexpected("tray: " + tray.error());
  log_ready(*parts.platform);
  // Before the sidecar starts, so the recogniser's first start reads this dictionary's snapshot.
  dictionary::route::open_at_launch(
      *parts.dictionary_route, paths::app_data_dir(), dictionary::system_clock,
      std::make_shared<AppDictionaryReloadHost>(parts.ctx->supervisor));
  // Before the sidecar's first start, so it starts with the on-device engine.
  (void)secrets::retire_cloud_option_at_launch(config::flavour());
  // Before the settings are read for the sidecar, whose spawn waits for it.
  start_shipped_model(app, parts);
  start_sidecar(app, *parts.ctx->supervisor);
  run_launch_pass(app, parts);
  start_update_pinger(app);
  spawn_outbox_pass(parts);
  maybe_spawn_trace_test(app, parts.ctx, parts.runtime);
  sim_script::start_from_environment(app);
  return {};
}

}  // namespace brindor::app
