/*
 * Connects the parts built at start-up into a running application. wire checks them and then
 * builds in order of need: menu rows, sidecar supervisor, retry host and memory sampler come
 * first, the take context is made from them, and the microphone, keyboard and degraded watch
 * follow. Shared objects are passed on as shared pointers or given to app.manage, while several
 * callbacks hold weak handles and do nothing once their target is gone. The order of calls in wire
 * matters, since some steps read fields that an earlier one fills.
 */
#include "app/wiring.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/app_hosts.h"
#include "app/app_retry_host.h"
#include "app/degraded.h"
#include "app/commands/microphone_commands.h"
#include "app/mirror_host.h"
#include "app/models_launch.h"
#include "app/paste_chord_hosts.h"
#include "app/take_adapters.h"
#include "app/telemetry_hosts.h"
#include "telemetry/record.h"
#include "telemetry/worker.h"
#include "app/tray_rows.h"
#include "audio/audio_controller.h"
#include "audio/device_listener.h"
#include "audio/input_devices.h"
#include "audio/mic_notices.h"
#include "core/config.h"
#include "dictation/attempt_ladder.h"
#include "dictation/feedback.h"
#include "dictation/failure_supervision.h"
#include "dictation/take_context.h"
#include "hotkey/binding.h"
#include "hotkey/default_hotkey.h"
#include "hotkey/hotkey_settings.h"
#include "hotkey/tap_passes.h"
#include "core/secrets.h"
#include "inference/inference_process.h"
#include "inference/sidecar_env.h"
#include "inference/supervisor.h"
#include "platform/platform.h"
#include "telemetry/worker.h"
#include "util/fatal.h"
#include "util/json.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app {

namespace {

constexpr std::string_view kTarget = "brindor::app::wiring";

// Serves shared and unique pointers alike, as it only tests for null. A missing runtime is
// reported as "launch: start-up did not build the runtime".
template <class Pointer>
void require(const Pointer& part, std::string_view name) {
  if (!part) util::fatal(fmt::format("launch: start-up did not build the {}", name));
}

// The outer pointers are tested before anything is read through them, so platform and ctx have to
// stay ahead of their members. ctx.audio is not required here; start_microphone tests it and goes
// on without it.
void require_parts(const LaunchParts& parts) {
  require(parts.platform, "platform");
  require(parts.runtime, "runtime");
  require(parts.ctx, "application context");
  require(parts.hotkeys, "hotkey parts");
  require(parts.dictionary_route, "dictionary route");
  require(parts.platform->keyboard_tap, "keyboard tap");
  require(parts.platform->accessibility, "accessibility");
  require(parts.platform->global_shortcuts, "global shortcuts");
  require(parts.platform->system_facts, "system facts");
  require(parts.platform->status_menu, "menu-bar menu");
  require(parts.platform->latency_activity, "latency activity");
  const auto& ctx = *parts.ctx;
  require(ctx.sidecar, "sidecar handle");
  require(ctx.state, "recorder state");
  require(ctx.stats, "statistics");
  require(ctx.chord_stamps, "paste chord stamps");
}

// The sidecar's supervisor; it alone builds the sidecar's environment, from
// the settings and the system facts, for every start and respawn.
std::shared_ptr<inference::Supervisor> make_supervisor(const shell::AppHandle& app, const LaunchParts& parts,
                                                      std::shared_ptr<tray::Rows> rows) {
  // The environment callback keeps its own reference to the platform, so system_facts is still
  // there whenever the supervisor asks for an environment.
  auto platform = parts.platform;
  return std::make_shared<inference::Supervisor>(
      app, parts.ctx->sidecar, parts.runtime, std::make_shared<AppSupervisorHost>(std::move(rows)),
      [platform] { return inference::build_inference_env(*platform->system_facts); }, parts.ctx->state);
}

// The host parts of a take: the real ones where their subsystem exists, the
// adapters of take_adapters.h where it does not yet.
dictation::TakeServices take_services(const shell::AppHandle& app, const std::shared_ptr<util::Runtime>& runtime,
                                      const AppContext& ctx, const std::shared_ptr<AppRetryHost>& retry_host,
                                      const std::shared_ptr<inference::Supervisor>& supervisor,
                                      const std::shared_ptr<hotkey::shadow::Shadow>& shadow,
                                      const std::shared_ptr<PasteChordArming>& chord,
                                      const std::shared_ptr<MemorySampling>& sampling) {
  dictation::TakeServices s;
  s.engine = std::make_shared<dictation::SidecarEngine>(ctx.sidecar);
  s.transcriber = std::make_shared<dictation::attempt_ladder::LadderTranscriber>(retry_host);
  // The sample's figures come from the sampler, which the managed state keeps alive.
  std::shared_ptr<telemetry::MemorySampler> memory(sampling, sampling->sampler.get());
  // The memory pointer shares ownership of the whole MemorySampling while pointing at its sampler.
  // The sampler therefore has to be built before this function runs, or telemetry would be handed
  // a null pointer.
  s.telemetry = std::make_shared<StatsTakeTelemetry>(ctx.stats, process_telemetry(), std::move(memory));
  // Uses the telemetry host assigned just above; with the two lines swapped it would receive a
  // null pointer.
  s.supervisor = std::make_shared<dictation::SidecarFailureSupervisor>(s.telemetry, retry_host, ctx.sidecar, supervisor);
  s.trace = std::make_shared<ShadowedTraceHost>(std::make_shared<TelemetryTraceHost>(), shadow);
  s.mirror = std::make_shared<DiskTakeMirror>(std::make_shared<AppCleanupHost>(app, runtime));
  s.segments = std::make_shared<LongDictationNotBuilt>();
  s.hud = std::make_shared<HudNotBuilt>();
  s.gates = std::make_shared<ShadowedTakeGates>(shadow, chord);
  s.recovery = std::make_shared<RecoveryNotBuilt>();
  return s;
}

// The microphone: the notice listener and its cues, the one-time
// built-in choice, the device listener, and what the microphone commands use.
// The tray's microphone submenu refresh is a seam until the tray lands.
// The listener unregisters from the host when it ends, so the platform goes last.
struct MicrophoneLaunch {
  // Members are destroyed in reverse order of declaration, so platform stays first: devices then
  // ends while the audio host it registered with still exists.
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<audio::DeviceListener> devices;
};

void start_microphone(const shell::AppHandle& app, const LaunchParts& parts) {
  const auto& ctx = parts.ctx;
  const auto& platform = parts.platform;
  const bool audit = config::flavour() == config::Flavour::Audit;
  auto mic = std::make_shared<commands::MicrophoneServices>();
  mic->listing = std::make_shared<audio::InputListing>(*platform->audio_host, parts.runtime,
                                                       audio::InputListing::Options{.audit = audit});
  mic->controller = ctx->audio;
  mic->platform = platform;
  app.manage(mic);
  // The audit build stops here: the commands have their services, but no notices start, no
  // built-in choice is seeded and no device listener runs.
  if (audit) return;
  if (ctx->mic_notices) {
    ctx->mic_notices->start({
        .waiting = [app](audio::mic_rule::Transport t) { dictation::emit_waiting(app, t); },
        .waiting_done = [app] { dictation::emit_waiting_done(app); },
        .silent = [] { dictation::clear_waiting_mark(); },
    });
  }
  if (ctx->audio) audio::seed_builtin_pick_once(*platform->audio_host, *ctx->audio, mic->refresh_tray_menu);
  auto launch_parts = std::make_shared<MicrophoneLaunch>();
  launch_parts->platform = platform;
  launch_parts->devices = std::make_shared<audio::DeviceListener>(
      *platform->audio_host,
      audio::DeviceListenerHooks{.emit_changed = [app] { app.emit(audio::kDevicesChangedEvent); },
                                 .refresh_tray_menu = mic->refresh_tray_menu});
  launch_parts->devices->start();
  app.manage(launch_parts);
}

// The hot-key registrations of both hotkeys: every key chord is grabbed
// from the desktop while the tap keeps modifier bindings and Esc; the
// facility's presses go to the tap's worker.
void install_registrations(const shell::AppHandle& app, const LaunchParts& parts) {
  auto& platform = *parts.platform;
  auto& hotkeys = *parts.hotkeys;
  // The lambdas below hold this raw pointer, so the tap has to be built before this function runs
  // and must not be replaced while the shortcuts are in use.
  auto* tap = hotkeys.tap.get();
  hotkeys.rules = std::make_unique<hotkey::SettingsRules>(*platform.system_facts);
  hotkeys.recording = std::make_unique<hotkey::shortcuts::RecordingShortcut>(
      *platform.global_shortcuts, [tap](const auto& b) { tap->set_recording_binding(b); });
  // The shortcut is given the tap's own paste_armed flag, the one connect_paste_chord writes, so
  // both work from a single value.
  hotkeys.paste = std::make_unique<hotkey::shortcuts::PasteShortcut>(
      *platform.global_shortcuts, [tap](const auto& b) { tap->set_paste_binding(b); }, tap->paste_armed,
      parts.ctx->chord_stamps);
  hotkeys.route = std::make_unique<hotkey::shortcuts::PressRoute>(hotkey::shortcuts::PressRoute{
      *hotkeys.paste, *hotkeys.recording, [tap](const hotkey::event_tap::Action& a) { return tap->request(a); },
      &hotkeys.hint, nullptr});
  platform.global_shortcuts->set_handler(
      [route = hotkeys.route.get()](const platform::Shortcut& s, platform::ShortcutState state) {
        hotkey::shortcuts::on_shortcut(*route, s, state);
      });
  // The handler set above holds a bare pointer to the route. Giving the scope the platform arms
  // its destructor, which clears that handler when the scope ends.
  hotkeys.handler_scope.platform = parts.platform;

  const auto settings = secrets::load();
  if (auto chord = hotkey::parse_hotkey(settings.hotkeys.paste_in_force())) hotkeys.paste->set_desired(*chord);
  // Jobs reach the main thread through a weak handle, so holding this function does not keep the
  // application alive. It returns false once the application is gone, and otherwise what
  // run_on_main_thread reports.
  const hotkey::shortcuts::MainPost post = [weak = shell::WeakAppHandle(app)](std::function<void()> job) {
    auto live = weak.lock();
    return live && live->run_on_main_thread(std::move(job));
  };
  hotkeys.paste->attach(post);
  hotkeys.paste->schedule_reconcile();

  const auto text = hotkey::configured_hotkey_string(*platform.system_facts);
  if (auto binding = hotkey::parse_hotkey(text)) {
    hotkeys.recording->set_desired(*binding);
  } else {
    util::log::warn(kTarget, "hotkey: {}", binding.error());
  }
  const auto bundle = app.context().bundle_identifier;
  const char* carbon_off = std::getenv(hotkey::shortcuts::kCarbonOffVariable.data());
  hotkeys.recording->init(post,
                          hotkey::shortcuts::RecordingShortcut::carbon_off(
                              bundle, carbon_off ? std::optional<std::string>(carbon_off) : std::nullopt));
}

// The keyboard: the guard owns the hotkey tap, whose worker starts, stops and
// cancels takes; the hold hint serves the setup's try-it step.
void install_hotkeys(const shell::AppHandle& app, const LaunchParts& parts) {
  // The tap takes references or pointers to the guard, host, holds, hint and shadow, so these are
  // prepared before it. The registrations come last because their callbacks call into the tap.
  auto& platform = *parts.platform;
  auto& hotkeys = *parts.hotkeys;
  hotkeys.hint.install(std::make_unique<hotkey::hold_hint::LiveShower>(app));
  hotkeys.shadow->install(
      app.context().bundle_identifier, hotkey::tap_guard::process_environment(),
      [accessibility = platform.accessibility.get()] { return accessibility->secure_input_enabled(); },
      [taps = platform.keyboard_tap.get()] { return taps->key_down_counter(); });
  // The host receives ctx->takes as it stands now, so wire has to fill that field first. The press
  // callback holds the application and the context weakly and drops the press if either has ended.
  hotkeys.host = std::make_unique<AppHotkeyHost>(
      app, parts.ctx->takes, parts.ctx->state,
      [weak = shell::WeakAppHandle(app), context = std::weak_ptr(parts.ctx)](std::optional<uint64_t> press) {
        auto live = weak.lock();
        auto ctx = context.lock();
        if (live && ctx) press_paste_chord(*live, *ctx, press);
      });
  hotkey::tap_guard::GuardConfig guard_config{app.context().bundle_identifier};
  // probe_interval reads guard_config, so the pass is built before the config is moved into the
  // guard. The last argument is true only for bundle identifiers ending in ".dev".
  guard_config.pass = std::make_unique<hotkey::tap_passes::LivePass>(
      util::system_clock(), hotkey::tap_guard::probe_interval(guard_config),
      app.context().bundle_identifier.ends_with(".dev"));
  hotkeys.guard = std::make_unique<hotkey::tap_guard::TapGuard>(*platform.keyboard_tap, *platform.accessibility,
                                                                std::move(guard_config));
  hotkeys.tap = std::make_unique<hotkey::event_tap::EventTap>(hotkey::event_tap::Deps{
      *hotkeys.guard, *platform.keyboard_tap, *platform.accessibility, *hotkeys.host, hotkeys.holds, &hotkeys.hint,
      nullptr, hotkeys.shadow.get()});
  if (auto installed = hotkeys.tap->install(); !installed) util::log::error(kTarget, "hotkey: {}", installed.error());
  install_registrations(app, parts);
}

// The chord's armed flag goes to the tap, then the registration follows it
// on the main thread.
void connect_paste_chord(PasteChordArming& chord, const std::shared_ptr<HotkeyParts>& hotkeys) {
  // The chord outlives this function and holds the hotkey parts weakly, so a change that arrives
  // after they are gone is ignored. The flag is stored before the reconcile is scheduled; the
  // other way round, the main thread could run it against the old value.
  chord.connect([weak = std::weak_ptr(hotkeys)](bool armed) {
    auto parts = weak.lock();
    if (!parts || !parts->tap || !parts->paste) return;
    parts->tap->paste_armed.store(armed);
    parts->paste->schedule_reconcile();
  });
  chord.reconcile();
}

// The menu-bar rows of both health signals, on the platform's menu until
// the tray builds its own.
std::shared_ptr<tray::Rows> make_tray_rows(const shell::AppHandle& app, platform::StatusMenu& menu) {
  // The menu is registered before the rows are shared, because a degraded update that finds no
  // menu is dropped, not queued.
  auto rows = std::make_shared<tray::Rows>();
  rows->degraded.register_menu(menu);
  rows->inference.register_menu(menu);
  rows->paste_last.register_menu(menu);
  app.manage(rows);
  return rows;
}

// A change of the degraded state: the event to every window, the row on the main thread.
class AppDegradedPublisher final : public degraded::Publisher {
 public:
  AppDegradedPublisher(const shell::AppHandle& app, std::shared_ptr<tray::Rows> rows)
      : app_(app), rows_(std::move(rows)) {}
  // The event is emitted on the calling thread, while the menu row follows later on the main one.
  // With a kind the event carries it as text; once the state has cleared it carries JSON null, and
  // the same empty kind makes the row be removed.
  void changed(degraded::Kind kind) override {
    auto app = app_.lock();
    if (!app) return;
    app->emit(degraded::kChangedEvent, kind ? util::Json(std::string(*kind)) : util::Json(nullptr));
    // rows and kind are captured by value because the job may run after this call has returned.
    app->run_on_main_thread([rows = rows_, kind] { rows->degraded.update(kind); });
  }
  void evaluated(degraded::Reads& reads) override {
    telemetry::record_permission_states(telemetry::telemetry_if_built(), degraded::permission_states(reads));
  }

 private:
  shell::WeakAppHandle app_;
  std::shared_ptr<tray::Rows> rows_;
};

// The degraded state the commands and the reopen read; its watcher runs in
// every build but the audit build.
void start_degraded_watch(const shell::AppHandle& app, const LaunchParts& parts, std::shared_ptr<tray::Rows> rows) {
  // The reads get a raw pointer to the guard, so this has to run after install_hotkeys; any
  // earlier it would pass null.
  auto state = std::make_shared<degraded::DegradedState>(
      std::make_shared<degraded::ProcessReads>(*parts.platform->accessibility, parts.hotkeys->guard.get()));
  app.manage(state);
  if (config::flavour() == config::Flavour::Audit) return;
  app.manage(degraded::spawn_degraded_watcher(*parts.runtime, std::move(state),
                                              std::make_unique<AppDegradedPublisher>(app, std::move(rows))));
}

// Samples only while the statistics worker runs outside a synthetic run;
// until then the thread idles on its poll. Its summary rows go to the worker.
std::shared_ptr<MemorySampling> start_memory_sampler(const shell::AppHandle& app, const LaunchParts& parts) {
  namespace ms = telemetry::memory_sampler;
  auto sampling = std::make_shared<MemorySampling>();
  const char* value = std::getenv(ms::kIntervalVariable.data());
  const auto interval = ms::sample_interval(app.context().bundle_identifier,
                                            value ? std::optional<std::string_view>(value) : std::nullopt);
  // These are callbacks and not values, so each call reads the process id, worker state and model
  // key of that moment. The sidecar handle is shared to stay alive for them.
  ms::Hooks hooks{.sidecar_pid = [sidecar = parts.ctx->sidecar] { return sidecar->child_pid(); },
                  .enabled =
                      [] {
                        auto* t = telemetry::telemetry_if_built();
                        return t && !telemetry::synthetic_run() && t->worker_started();
                      },
                  .model_key = [] { return secrets::load().model.key; },
                  .sink = telemetry::memory_sink};
  sampling->sampler = std::make_unique<ms::Sampler>(util::system_clock(), sampling->reader, std::move(hooks),
                                                    ms::Timing{.interval = interval});
  sampling->sampler->start();
  app.manage(sampling);
  return sampling;
}

}  // namespace

ShortcutHandlerScope::~ShortcutHandlerScope() {
  // platform is null until install_registrations sets it, so a scope that ends before then leaves
  // the handler alone.
  if (platform && platform->global_shortcuts) platform->global_shortcuts->set_handler(nullptr);
}

void wire(const shell::AppHandle& app, const LaunchParts& parts) {
  require_parts(parts);
  parts.platform->latency_activity->hold();
  auto& ctx = *parts.ctx;
  auto rows = make_tray_rows(app, *parts.platform->status_menu);
  auto supervisor = make_supervisor(app, parts, rows);
  auto retry_host = std::make_shared<AppRetryHost>(app, ctx.sidecar, supervisor, parts.runtime);

  dictation::TakeParts take;
  take.state = ctx.state;
  take.audio = ctx.audio;
  take.transcript_handler = ctx.transcript_handler;
  take.config = ctx.config;
  take.history = ctx.history;
  take.unstored_segments = ctx.unstored_segments;
  take.platform = parts.platform;
  take.runtime = parts.runtime;
  // The take gates hold the chord, and the chord needs the takes. It is therefore made first,
  // passed into the services, and given the finished takes through attach_takes.
  auto chord = std::make_shared<PasteChordArming>(ctx.state);
  auto sampling = start_memory_sampler(app, parts);
  take.services = take_services(app, parts.runtime, ctx, retry_host, supervisor, parts.hotkeys->shadow, chord, sampling);
  // The retry host and the chord were made before this context existed, so they are given it right
  // after. install_hotkeys also reads ctx.takes further down.
  ctx.takes = dictation::make_take_context(std::move(take));
  retry_host->keep_into(ctx.takes);
  chord->attach_takes(ctx.takes);
  ctx.retry_host = retry_host;
  ctx.supervisor = std::move(supervisor);
  wire_shipped_model(app, parts);
  start_microphone(app, parts);
  install_hotkeys(app, parts);
  // Follows install_hotkeys because the callback returns early while the tap or the paste shortcut
  // is missing, and a change reported then would not reach them.
  connect_paste_chord(*chord, parts.hotkeys);
  start_degraded_watch(app, parts, std::move(rows));
}

}  // namespace brindor::app
