#include "app/launch.h"

#include "app/app_hosts.h"
#include "app/sim_script.h"
#include "app/single_instance.h"
#include "core/app_context.h"
#include "core/paths.h"
#include "dictionary/route.h"
#include "core/secrets.h"
#include "dictation/mirror_host.h"
#include "dictation/take_host.h"
#include "dictation/telemetry_hosts.h"
#include "history/pending.h"
#include "hotkey/binding.h"
#include "hotkey/default_hotkey.h"
#include "inference/inference_process.h"
#include "mirror/adoption.h"
#include "inference/sidecar_env.h"
#include "inference/supervisor.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app {

namespace {
constexpr std::string_view kTarget = "brindor::app::launch";
constexpr std::string_view kSetupFirst = "On-device model not set up yet. Finish setup to start.";

// What a take uses beyond the defaults: the trace and the statistics.
void register_take_services(shell::AppHandle app) {
  auto services = std::make_shared<dictation::TakeServices>();
  services->trace = std::make_shared<dictation::TelemetryTraceHost>();
  services->telemetry = std::make_shared<dictation::StatsTakeTelemetry>(app.state<AppContext>()->stats);
  services->mirror = std::make_shared<dictation::DiskTakeMirror>();
  app.manage(services);
}

// Steps 33 and 34: the sidecar supervisor, and the sidecar started when setup is complete.
void start_sidecar(shell::AppHandle app) {
  auto ctx = app.state<AppContext>();
  auto platform = app.state<platform::Platform>();
  auto supervisor = std::make_shared<inference::Supervisor>(
      app, ctx->sidecar, app.state<util::Runtime>(), std::make_shared<AppSupervisorHost>(),
      [platform] { return inference::build_inference_env(*platform->system_facts); });
  app.manage(supervisor);
  supervisor->install_exit_monitor();
  if (!secrets::is_setup_complete(secrets::load())) {
    util::log::warn(kTarget, "onboarding incomplete; opening setup window");
    supervisor->emit_inference_status("down", std::string(kSetupFirst));
    if (auto setup = app.window("setup")) {
      (void)setup->show();
      (void)setup->focus();
    }
    return;
  }
  util::log::info(kTarget, "secrets present; spawning inference");
  supervisor->start_inference_async();
}

// The keyboard: the guard owns the hotkey tap, whose worker starts, stops and
// cancels takes; the hold hint serves the setup's try-it step.
void install_hotkeys(shell::AppHandle app, platform::Platform& platform, HotkeyParts& parts) {
  parts.hint.install(std::make_unique<hotkey::hold_hint::LiveShower>(app));
  parts.host = std::make_unique<AppHotkeyHost>(app, app.state<AppContext>()->state);
  parts.guard = std::make_unique<hotkey::tap_guard::TapGuard>(
      *platform.keyboard_tap, *platform.accessibility, hotkey::tap_guard::GuardConfig{app.context().bundle_identifier});
  parts.tap = std::make_unique<hotkey::event_tap::EventTap>(hotkey::event_tap::Deps{
      *parts.guard, *platform.keyboard_tap, *platform.accessibility, *parts.host, parts.holds, &parts.hint});
  const auto text = hotkey::configured_hotkey_string(*platform.system_facts);
  if (auto binding = hotkey::binding::parse(text)) {
    parts.tap->set_recording_binding(*binding);
  } else {
    util::log::warn(kTarget, "hotkey: invalid hotkey {}: {}", hotkey::binding::quoted(text),
                    hotkey::binding::message(binding.error()));
  }
  if (auto installed = parts.tap->install(); !installed) util::log::error(kTarget, "hotkey: {}", installed.error());
}

}  // namespace

std::expected<void, std::string> launch(shell::AppHandle app, RunEvents& run_events, HotkeyParts& hotkeys,
                                        dictionary::route::Route& dictionary_route) {
  run_events.spawn_quit_on_signal(app);
  serve_reopen(app);
  util::log::info(kTarget, "brindor client ready. hotkey: {} (toggle), Esc (cancel) | accessibility_trusted={}",
                  hotkey::configured_hotkey_string(*app.state<platform::Platform>()->system_facts), false);
  register_take_services(app);
  install_hotkeys(app, *app.state<platform::Platform>(), hotkeys);
  // The launch sweep: interrupted clips become failed clips a retry can find,
  // takes a crash cut off are adopted and announced, old cancelled takes go.
  pending::promote_in_flight_orphans();
  mirror::announce_leftovers(app, mirror::adopt_crash_leftovers());
  (void)mirror::sweep_cancelled();
  // ---- dictionary wiring: opens the database and sets the route the dictionary commands read.
  // Before the sidecar starts, so the recogniser's first start reads this dictionary's snapshot.
  dictionary::route::open_at_launch(dictionary_route, paths::app_data_dir(), dictionary::system_clock);
  // ---- end of dictionary wiring
  start_sidecar(app);
  sim_script::start_from_environment(app);
  return {};
}

}  // namespace brindor::app
