/*
 * Builds the subsystem objects of one launch and connects them, chiefly through small callables.
 * wire() checks the given parts, calls the helpers above it in dependency order and fills the
 * shared AppContext with the HUD, the take context, the retry host and the supervisor. Starting is
 * kept apart from building: much of what would run a thread, a window or a listener goes into
 * WiredStarts as a callable, and the caller decides when each runs. Objects that need each other
 * are built first and joined afterwards by attach, connect or keep_into calls, so moving a line in
 * wire() can hand on a null pointer. Many callbacks hold weak handles and do nothing once their
 * target has gone.
 */
#include "app/startup/wiring.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/hosts/app_hosts.h"
#include "app/hosts/app_retry_host.h"
#include "app/degraded.h"
#include "app/hosts/hud_hosts.h"
#include "app/hud_native.h"
#include "hud/shadow.h"
#include "hud/window.h"
#include "app/commands/microphone_commands.h"
#include "app/hosts/mirror_host.h"
#include "app/startup/models_launch.h"
#include "app/hosts/paste_chord_hosts.h"
#include "app/hosts/recovery_host.h"
#include "app/hosts/segment_host.h"
#include "app/hosts/take_adapters.h"
#include "app/hosts/telemetry_hosts.h"
#include "telemetry/record.h"
#include "telemetry/worker.h"
#include "app/tray/tray_mic_menu.h"
#include "app/tray/tray_model_wiring.h"
#include "app/tray/tray_rows.h"
#include "audio/audio_controller.h"
#include "audio/device_listener.h"
#include "audio/input_devices.h"
#include "audio/audio_trace.h"
#include "audio/mic_notices.h"
#include "audio/mic_volume.h"
#include "core/build_gate.h"
#include "dictation/mic_test.h"
#include "app/hosts/onboarding_host.h"
#include "core/config.h"
#include "dictation/attempt_ladder.h"
#include "dictation/feedback.h"
#include "dictation/failure_supervision.h"
#include "dictation/long_recording.h"
#include "dictation/take_context.h"
#include "history/disk_guard.h"
#include "history/history.h"
#include "history/pending.h"
#include "telemetry/stats.h"
#include "hotkey/binding.h"
#include "hotkey/default_hotkey.h"
#include "hotkey/hotkey_settings.h"
#include "hotkey/tap_passes.h"
#include "core/secrets.h"
#include "inference/inference_process.h"
#include "inference/sidecar_env.h"
#include "inference/supervisor.h"
#include "models/downloads.h"
#include "models/calibration.h"
#include "platform/platform.h"
#include "recordings/capture/inputs.h"
#include "recordings/hooks/hooks.h"
#include "telemetry/worker.h"
#include "util/fatal.h"
#include "util/json.h"
#include "util/log.h"
#include "util/runtime.h"
#include "feedback/recorder.h"
#include "inference/transport.h"
#include "report_intake/submission.h"
#include "report_intake/working_files.h"

namespace brindor::app::startup {

namespace {

constexpr std::string_view kTarget = "brindor::app::wiring";

// Works for shared, unique and raw pointers alike, since it needs nothing but the test for null.
// The name goes into the fatal message, so a failed launch tells which part was absent.
template <class Pointer>
void require(const Pointer& part, std::string_view name) {
  if (!part) util::fatal(fmt::format("launch: start-up did not build the {}", name));
}

// The helpers below dereference these parts without testing them again. The platform and the
// context are tested before the members reached through them, and that order must stay. The
// history and the HUD's mouse facility are not demanded here: link_recording_stores and
// install_hud_native return early without them.
void require_parts(const LaunchParts& parts) {
  require(parts.platform, "platform");
  require(parts.runtime, "runtime");
  require(parts.ctx, "application context");
  require(parts.hotkeys, "hotkey parts");
  require(parts.dictionary_route, "dictionary route");
  require(parts.terms, "terms acceptance");
  require(parts.platform->keyboard_tap, "keyboard tap");
  require(parts.platform->accessibility, "accessibility");
  require(parts.platform->global_shortcuts, "global shortcuts");
  require(parts.platform->system_facts, "system facts");
  require(parts.platform->status_menu, "menu-bar menu");
  require(parts.platform->latency_activity, "latency activity");
  require(parts.platform->hud_panel, "hud panel");
  const auto& ctx = *parts.ctx;
  require(ctx.sidecar, "sidecar handle");
  require(ctx.state, "recorder state");
  require(ctx.stats, "statistics");
  require(ctx.chord_stamps, "paste chord stamps");
  require(ctx.segment_turns, "segment turns");
  require(ctx.held_transcripts, "held segment texts");
}

// The sidecar's supervisor; it alone builds the sidecar's environment, from
// the settings and the system facts, for every start and respawn.
std::shared_ptr<inference::Supervisor> make_supervisor(const shell::AppHandle& app, const LaunchParts& parts,
                                                      std::shared_ptr<tray::Rows> rows,
                                                      std::shared_ptr<hosts::AppSupervisorHost>& host) {
  // A shared copy for the environment callback below, which the supervisor keeps and which needs
  // the system facts long after this function has returned.
  auto platform = parts.platform;
  // The host leaves through the reference parameter as well, because wire() must still give it the
  // HUD forward, and the HUD is built later than the supervisor.
  host = std::make_shared<hosts::AppSupervisorHost>(std::move(rows), tray::model_menu::wire_model_menu(app, parts),
                                             app.try_state<models::downloads::Library>());
  // The environment is passed as a function, not as a finished value, so settings changed between
  // two starts can show in the next one.
  return std::make_shared<inference::Supervisor>(
      app, parts.ctx->sidecar, parts.runtime, host,
      [platform] { return inference::build_inference_env(*platform->system_facts); }, parts.ctx->state);
}

// The stores a long dictation folds into and cleans, once the history is open.
void link_recording_stores(const AppContext& ctx) {
  // Without a history neither the turns nor the held texts get their stores fixed.
  if (!ctx.history) return;
  // Weak, so the stores do not prolong the life of the statistics. A count that comes after they
  // have gone is dropped.
  std::weak_ptr<telemetry::stats::Stats> stats = ctx.stats;
  dictation::long_recording::RecordingStores stores{
      .history = ctx.history,
      .archive_dir = ctx.history->archive_folder(),
      .pending_dir = history::pending::pending_dir(),
      .count =
          [stats](uint32_t words, uint64_t ms) {
            // The time recorded is that of the count, in whole seconds since the epoch, while the
            // length of the speech stays in milliseconds.
            if (auto live = stats.lock()) {
              live->record(words, ms, static_cast<int64_t>(util::unix_seconds(util::system_clock().now())));
            }
          },
      .keep_history = [] { return history::keep_history_now(); },
  };
  // The turns take a copy and the held texts take the original. Swapping the two lines without
  // moving std::move along would fix emptied stores into the turns.
  ctx.segment_turns->stores.fix(stores);
  ctx.held_transcripts->stores.fix(std::move(stores));
}

// The host is one of the services inside the take context and also needs that context, so it is
// built without it. wire() closes the circle with attach once make_take_context has run.
std::shared_ptr<hosts::AppSegmentHost> make_segment_host(const AppContext& ctx, const LaunchParts& parts) {
  return std::make_shared<hosts::AppSegmentHost>(hosts::AppSegmentHost::Parts{
      .state = ctx.state,
      .audio = ctx.audio,
      .runtime = parts.runtime,
      .turns = ctx.segment_turns,
      .held = ctx.held_transcripts,
      .volume = ctx.data_volume,
      .durations = dictation::long_recording::Durations::of(ctx.config),
      .clock = nullptr,
  });
}

// The host parts of a take: the real ones where their subsystem exists, the
// adapters of take_adapters.h where it does not yet.
dictation::TakeServices take_services(const shell::AppHandle& app, const std::shared_ptr<util::Runtime>& runtime,
                                      const AppContext& ctx, const std::shared_ptr<hosts::AppRetryHost>& retry_host,
                                      const std::shared_ptr<inference::Supervisor>& supervisor,
                                      const std::shared_ptr<hotkey::shadow::Shadow>& shadow,
                                      const std::shared_ptr<hosts::PasteChordArming>& chord,
                                      const std::shared_ptr<MemorySampling>& sampling,
                                      std::shared_ptr<hosts::AppSegmentHost> segments,
                                      const std::shared_ptr<settings::terms::Terms>& terms,
                                      const std::shared_ptr<tray::Rows>& rows) {
  // The hud service stays unset here. wire() fills it after start_hud, which in turn needs the
  // trace service made below.
  dictation::TakeServices s;
  s.engine = std::make_shared<dictation::SidecarEngine>(ctx.sidecar);
  // The same retry host serves the transcriber, the failure supervisor and the recovery hosts, so
  // all three work on one object.
  s.transcriber = std::make_shared<dictation::attempt_ladder::LadderTranscriber>(retry_host);
  // The sample's figures come from the sampler, which the managed state keeps alive.
  std::shared_ptr<telemetry::MemorySampler> memory(sampling, sampling->sampler.get());
  // The memory pointer shares ownership of the whole MemorySampling while pointing at the sampler
  // inside it. Holding it therefore keeps the reader beside the sampler alive too.
  s.telemetry = std::make_shared<hosts::StatsTakeTelemetry>(ctx.stats, hosts::process_telemetry(), std::move(memory));
  // Reads s.telemetry, so it has to follow the line that sets it; earlier it would receive a null
  // pointer.
  s.supervisor = std::make_shared<dictation::SidecarFailureSupervisor>(s.telemetry, retry_host, ctx.sidecar, supervisor);
  s.trace = std::make_shared<hosts::ShadowedTraceHost>(std::make_shared<hosts::TelemetryTraceHost>(), shadow);
  s.mirror = std::make_shared<hosts::DiskTakeMirror>(std::make_shared<hosts::AppCleanupHost>(app, runtime));
  s.segments = std::move(segments);
  // The recorder is built after the take context; a take asks for it each time.
  auto feedback_recording = [weak = shell::WeakAppHandle(app)] {
    // Answers false when the shell has gone or no recorder is managed yet, so a take is not held
    // back by a recorder that does not exist.
    auto live = weak.lock();
    if (!live) return false;
    auto recorder = live->try_state<feedback::Recorder>();
    return recorder && recorder->recording();
  };
  s.gates = std::make_shared<hosts::ShadowedTakeGates>(shadow, terms, chord, std::move(feedback_recording), rows);
  s.recovery = std::make_shared<hosts::AppRecoveryHosts>(retry_host, ctx.segment_turns);
  return s;
}

// The report form's spoken descriptions, on the shared microphone and the sidecar.
std::shared_ptr<feedback::Recorder> make_feedback_recorder(const LaunchParts& parts) {
  const auto& ctx = *parts.ctx;
  // The idle test and the calibration test are functions, so the recorder sees the state at the
  // moment it asks, not the state at launch.
  return std::make_shared<feedback::Recorder>(feedback::Deps{
      .audio = ctx.audio,
      .recorder_idle = [state = ctx.state] { return state->is_idle(); },
      .calibration_active = [] { return models::calibration::CALIBRATION_ACTIVE.load(); },
      .transcribe = [config = ctx.config](const std::string& session,
                                          std::span<const uint8_t> pcm) -> std::expected<std::string, std::string> {
        // The configuration was copied into the callback when the recorder was built, so the
        // server address used here is the one of the launch.
        auto heard = inference::transport::transcribe(config.server_url, session, core::config::language(config), pcm);
        // The transport's error is reduced to its display text, the only error form this
        // callback's return type can carry.
        if (!heard) return std::unexpected(heard.error().display());
        return heard->text;
      },
      .reports_dir = report_intake::submission::reports_dir(),
      .description_name = report_intake::working_files::description_file_name(),
      .run_after = [runtime = std::weak_ptr(parts.runtime)](std::chrono::seconds delay, std::function<void()> job) {
        // A job asked for after the runtime has ended is dropped silently, and so is the answer of
        // run_after: the recorder cannot learn from here whether the job will run.
        if (auto live = runtime.lock()) (void)live->run_after(delay, std::move(job));
      },
  });
}

// The microphone: the notice listener and its cues, the one-time
// built-in choice, the device listener, the input level, the microphone test,
// the tray's submenu, and what the microphone commands use.
// The listener unregisters from the host when it ends, so the platform goes last.
struct MicrophoneLaunch {
  // Members are destroyed in reverse order of declaration, so being first makes the platform the
  // last to go. The tray's callbacks hold raw pointers into it, which is why a new member that
  // uses the platform belongs below this one.
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<audio::DeviceListener> devices;
  std::shared_ptr<tray::mic::TrayMicMenu> tray;
  ~MicrophoneLaunch() {
    // Runs before any member is destroyed, so the tray is still there while the listener, whose
    // hooks call it, is let go.
    devices.reset();
    // The platform is shared and may outlive this object. Clearing the handler here, with the tray
    // still in place, keeps a later click from reaching a menu that has ended.
    if (platform && platform->status_menu) platform->status_menu->set_click_handler(nullptr);
  }
};

// The device a capture would use for the requested name, else for the
// controller's preferred one.
audio::mic_volume::Resolver capture_device(platform::AudioHost& host, std::shared_ptr<audio::AudioController> controller) {
  // The host is held by reference, so it must outlive the resolver; the controller is shared and
  // may be null.
  return [&host, controller](const std::optional<std::string>& requested) -> std::optional<std::string> {
    // With "USB" requested the name is "USB". With nothing requested and "Headset" preferred it is
    // "Headset", and with no controller either it is empty. A requested name that is present but
    // empty is used as it is and does not fall back to the preferred device.
    const std::string name = requested ? *requested : controller ? controller->preferred_device() : std::string();
    auto preview = audio::resolve_input_preview(host, name);
    if (!preview) return std::nullopt;
    return preview->name;
  };
}

// Despite the name the service is built here but not started. Its start() is called in the
// callable start_microphone returns, which does nothing in the audit build. It is made early
// because the take parts need it as their level feed.
std::shared_ptr<audio::mic_volume::Service> start_mic_volume(const shell::AppHandle& app, const LaunchParts& parts) {
  auto& platform = *parts.platform;
  // The automatic setting is read from the stored settings once, at this point, and passed by
  // value.
  auto service = std::make_shared<audio::mic_volume::Service>(
      *platform.mic_volume, core::secrets::load().audio.mic_volume_auto, capture_device(*platform.audio_host, parts.ctx->audio),
      [weak = shell::WeakAppHandle(app)](const audio::mic_volume::MicVolume& v) {
        // The event carries the new volume as JSON; a change that arrives after the shell has gone
        // is dropped.
        if (auto live = weak.lock()) live->emit(audio::mic_volume::kChangedEvent, v.to_json());
      });
  return service;
}

// The test shares the volume service with the takes, so levels heard in a test and levels heard in
// a take feed the same object.
std::shared_ptr<dictation::mic_test::MicTest> make_mic_test(const shell::AppHandle& app, const AppContext& ctx,
                                                             std::shared_ptr<audio::mic_volume::Service> volume) {
  return std::make_shared<dictation::mic_test::MicTest>(dictation::mic_test::Deps{
      .audio = ctx.audio,
      .recorder = ctx.state,
      .calibration_active = [] { return models::calibration::CALIBRATION_ACTIVE.load(); },
      .offer_level = [volume](float level) { volume->offer(level); },
      .level_note = [volume] { return volume->level_note(); },
      .emit_level =
          [weak = shell::WeakAppHandle(app)](const std::string& window, float level) {
            // Addressed to the named window, unlike the volume change above, which goes out
            // through emit without naming one.
            if (auto live = weak.lock()) (void)live->emit_to(window, dictation::mic_test::kLevelEvent, level);
          },
  });
}

// The facts are functions, so the menu gets the present permission, devices and stored choice each
// time it calls them.
std::shared_ptr<tray::mic::TrayMicMenu> make_tray_mic(const shell::AppHandle& app, const LaunchParts& parts, bool audit) {
  auto platform = parts.platform;
  auto controller = parts.ctx->audio;
  // A raw pointer, as is the permission pointer below. Both hold because MicrophoneLaunch, which
  // owns the menu, also owns the platform and releases it last.
  auto* host = platform->audio_host.get();
  return std::make_shared<tray::mic::TrayMicMenu>(tray::mic::Facts{
      .permission_status = [permission = platform->mic_permission.get()] { return permission->status(); },
      .devices = [host] { return audio::list_input_devices(*host); },
      .stored_choice = [] { return core::secrets::load().audio.input_device; },
      .preview = [host](const std::string& name) -> std::optional<audio::ResolvedInput> {
        // A name that resolves to no device becomes an empty optional; the reason for the failure
        // is not passed on.
        auto preview = audio::resolve_input_preview(*host, name);
        if (!preview) return std::nullopt;
        return *preview;
      },
      .post_main =
          [weak = shell::WeakAppHandle(app)](std::function<void()> job) {
            auto live = weak.lock();
            // False covers two cases, a shell that has gone and a job the main thread did not
            // accept. Either way the caller must not count on the job running.
            return live && live->run_on_main_thread(std::move(job));
          },
      .set_preferred_device = [controller](const std::string& name) { if (controller) controller->set_preferred_device(name); },
      .audit = audit,
  });
}

// Builds the microphone's parts; the answer starts the listeners and the input level (not in the audit build).
std::function<void()> start_microphone(const shell::AppHandle& app, const LaunchParts& parts,
                                       std::shared_ptr<audio::mic_volume::Service> volume) {
  const auto& ctx = parts.ctx;
  const auto& platform = parts.platform;
  // In the audit build the tray, the listing and the commands' services still exist, but no device
  // listener is built and the returned callable is empty. Notices, the built-in choice and the
  // input level then stay unstarted.
  const bool audit = core::config::flavour() == core::config::Flavour::Audit;
  auto launch_parts = std::make_shared<MicrophoneLaunch>();
  launch_parts->platform = platform;
  launch_parts->tray = make_tray_mic(app, parts, audit);
  auto mic = std::make_shared<commands::MicrophoneServices>();
  mic->listing = std::make_shared<audio::InputListing>(*platform->audio_host, parts.runtime,
                                                       audio::InputListing::Options{.audit = audit});
  mic->controller = ctx->audio;
  mic->platform = platform;
  // Weak, because these services are managed apart from the tray's owner. A refresh asked for
  // after the tray has ended does nothing.
  mic->refresh_tray_menu = [tray = std::weak_ptr(launch_parts->tray)] {
    if (auto live = tray.lock()) live->refresh();
  };
  mic->volume = std::move(volume);
  // Uses mic->volume because the parameter was moved away on the line above; passing the parameter
  // here would give the test a null service.
  mic->test = make_mic_test(app, *ctx, mic->volume);
  app.manage(mic);
  // The launch parts are managed without a device listener, which their destructor accepts, since
  // resetting an empty pointer does nothing.
  if (audit) {
    app.manage(launch_parts);
    return [] {};
  }
  auto* host = platform->audio_host.get();
  // Built here and started later: its hooks can already fire once start() is called, so everything
  // they reach is put in place first.
  launch_parts->devices = std::make_shared<audio::DeviceListener>(
      *platform->audio_host,
      audio::DeviceListenerHooks{
          .emit_changed = [app] { app.emit(audio::kDevicesChangedEvent); },
          .trace_notices =
              [trace = ctx->audio_trace, host](uint32_t bits) {
                if (!trace) return;
                // The description of the device is handed over as a function, so the host is asked
                // for it when the tracer calls that function and not before.
                trace->notice_drained(bits, [host]() -> std::optional<std::string> {
                  auto id = host->default_input_device();
                  if (!id) return std::nullopt;
                  auto code = host->transport_type(*id);
                  // A missing detail does not lose the line. A default device with a name but no
                  // transport code is described with its name and "unknown"; one without a name
                  // gets "?".
                  return audio::audio_trace::Device{
                      .name = host->device_name(*id).value_or("?"),
                      .transport = code ? std::string(audio::audio_trace::transport_word(audio::mic_rule::classify(*code)))
                                        : std::string("unknown"),
                      .id = *id,
                      .is_default = true}
                      .describe();
                });
              },
          .meeting_devices_changed = [] { recordings::capture::device_notice(); },
          .meeting_running = [] { return recordings::capture::recording_running(); },
          .owe_tray_refresh = [tray = std::weak_ptr(launch_parts->tray)] {
            // Marks a refresh as owed instead of running it, for use during a meeting. The hook
            // wire() registers for the end of a recording calls meeting_ended(), which settles the
            // debt.
            if (auto live = tray.lock()) live->owe();
          },
          .refresh_tray_menu = mic->refresh_tray_menu});
  // Comes after the listener is stored, so a lookup of the managed parts finds them complete.
  app.manage(launch_parts);
  // The callable owns a share of the listener and of the platform. While it is kept, the listener
  // does not end with MicrophoneLaunch, so the caller should not hold it longer than the run.
  return [app, ctx, platform, mic, devices = launch_parts->devices] {
    if (ctx->mic_notices) {
      // The HUD is looked up when the callable runs, not when it is made. Without a take context
      // or a HUD service, HudNotBuilt takes its place and the notices still start.
      std::shared_ptr<dictation::HudHost> hud;
      if (ctx->takes) hud = ctx->takes->services.hud;
      if (!hud) hud = std::make_shared<hosts::HudNotBuilt>();
      ctx->mic_notices->start(dictation::notice_cues(app, std::move(hud)));
    }
    // Called ahead of the listener and the input level so that the built-in choice comes first.
    // Without a controller the choice is skipped, but the two starts below still happen.
    if (ctx->audio) audio::seed_builtin_pick_once(*platform->audio_host, *ctx->audio, mic->refresh_tray_menu);
    devices->start();
    mic->volume->start();
  };
}

// The hot-key registrations of both hotkeys: every key chord is grabbed
// from the desktop while the tap keeps modifier bindings and Esc; the
// facility's presses go to the tap's worker. The launch makes the bindings wanted.
void install_registrations(const LaunchParts& parts) {
  // Needs hotkeys.tap, which install_hotkeys builds just before this call. The callbacks below
  // keep a raw pointer to it, so the tap must not be replaced while the registrations live.
  auto& platform = *parts.platform;
  auto& hotkeys = *parts.hotkeys;
  auto* tap = hotkeys.tap.get();
  hotkeys.rules = std::make_unique<hotkey::SettingsRules>(*platform.system_facts, *platform.keyboard_tap);
  hotkeys.recording = std::make_unique<hotkey::shortcuts::RecordingShortcut>(
      *platform.global_shortcuts, [tap](const auto& b) { tap->set_recording_binding(b); });
  // The paste registration is given the tap's own armed flag, the one connect_paste_chord stores
  // into, and the stamp board from the context, which the paste of a take reads.
  hotkeys.paste = std::make_unique<hotkey::shortcuts::PasteShortcut>(
      *platform.global_shortcuts, [tap](const auto& b) { tap->set_paste_binding(b); }, tap->paste_armed,
      parts.ctx->chord_stamps);
  // Built from both registrations, so it must follow them, and rebuilding either one calls for a
  // new route.
  hotkeys.route = std::make_unique<hotkey::shortcuts::PressRoute>(hotkey::shortcuts::PressRoute{
      *hotkeys.paste, *hotkeys.recording, [tap](const hotkey::event_tap::Action& a) { return tap->request(a); },
      &hotkeys.hint, &hotkeys.try_it_showing});
  // The handler holds a raw pointer to the route, so it has to be removed from the facility before
  // the route is destroyed.
  platform.global_shortcuts->set_handler([route = hotkeys.route.get(), gallery = hotkeys.gallery_keys](
                                             const platform::Shortcut& s, platform::ShortcutState state) {
    // The gallery sees each shortcut first. When it answers true the press ends there and neither
    // starts a take nor pastes.
    if (gallery->route(s, state)) return;
    hotkey::shortcuts::on_shortcut(*route, s, state);
  });
  // Arms the scope whose destructor clears the handler set above. Without the platform here that
  // destructor would do nothing and the handler would stay behind with its raw pointer.
  hotkeys.handler_scope.platform = parts.platform;
}

// The keyboard: the guard owns the hotkey tap, whose worker starts, stops and
// cancels takes; the hold hint serves the setup's try-it step.
// The guard comes first: the degraded state reads its slots.
void make_tap_guard(const shell::AppHandle& app, const LaunchParts& parts) {
  auto& platform = *parts.platform;
  hotkey::tap_guard::GuardConfig guard_config{app.context().bundle_identifier};
  // The probe interval is computed from guard_config, which is moved into the guard below, so the
  // pass must be made first. The last argument depends on the identifier's ending alone: "a.b.dev"
  // gives true, "a.b.developer" false.
  guard_config.pass = std::make_unique<hotkey::tap_passes::LivePass>(
      util::system_clock(), hotkey::tap_guard::probe_interval(guard_config),
      app.context().bundle_identifier.ends_with(".dev"));
  parts.hotkeys->guard = std::make_unique<hotkey::tap_guard::TapGuard>(*platform.keyboard_tap, *platform.accessibility,
                                                                       std::move(guard_config));
}

// Requires the guard and the take context to exist already, since the host copies ctx.takes and
// the tap dereferences the guard. The shadow and the event tap are left as starts; the shortcut
// registrations are made at the end of this function.
void install_hotkeys(const shell::AppHandle& app, const LaunchParts& parts, WiredStarts& starts) {
  auto& platform = *parts.platform;
  auto& hotkeys = *parts.hotkeys;
  hotkeys.hint.install(std::make_unique<hotkey::hold_hint::LiveShower>(app));
  // The callable shares the platform, but the three probes it passes on hold raw pointers into it.
  // They stay usable as long as the platform lives, which has to be longer than the callable
  // itself.
  starts.phantom_shadow = [shadow = hotkeys.shadow, bundle = app.context().bundle_identifier, platform = parts.platform] {
    shadow->install(
        bundle, hotkey::tap_guard::process_environment(),
        [accessibility = platform->accessibility.get()] { return accessibility->secure_input_enabled(); },
        [taps = platform->keyboard_tap.get()] { return taps->key_down_counter(); },
        [keys = platform->key_synth.get()]() -> std::optional<double> {
          // No key synthesiser means the age of the last key press is unknown, which is told apart
          // from zero seconds. The accessibility and tap pointers need no such test because
          // require_parts demanded them.
          if (!keys) return std::nullopt;
          return keys->seconds_since_last_event(platform::HidEventType::KeyDown);
        });
  };
  hotkeys.host = std::make_unique<hosts::AppHotkeyHost>(
      app, parts.ctx->takes, parts.ctx->state,
      [weak = shell::WeakAppHandle(app), context = std::weak_ptr(parts.ctx)](std::optional<uint64_t> press) {
        // Both the shell and the context must still be there; a paste press during teardown is
        // ignored.
        auto live = weak.lock();
        auto ctx = context.lock();
        if (live && ctx) hosts::press_paste_chord(*live, *ctx, press);
      });
  // The dependencies are references and raw pointers to other members of the hotkey parts, so
  // guard and host must be in place before this line and remain for as long as the tap does.
  hotkeys.tap = std::make_unique<hotkey::event_tap::EventTap>(hotkey::event_tap::Deps{
      *hotkeys.guard, *platform.keyboard_tap, *platform.accessibility, *hotkeys.host, hotkeys.holds, &hotkeys.hint,
      &hotkeys.try_it_showing, hotkeys.shadow.get()});
  starts.event_tap = [tap = hotkeys.tap.get()] { return tap->install(); };
  install_registrations(parts);
}

// The chord's armed flag goes to the tap, then the registration follows it
// on the main thread.
void connect_paste_chord(hosts::PasteChordArming& chord, const std::shared_ptr<HotkeyParts>& hotkeys) {
  // The chord outlives no one by this link: it holds the hotkey parts weakly, and a change that
  // comes when they, the tap or the paste registration are missing is ignored.
  chord.connect([weak = std::weak_ptr(hotkeys)](bool armed) {
    auto parts = weak.lock();
    if (!parts || !parts->tap || !parts->paste) return;
    // The flag is stored before the reconcile is scheduled. In the other order the main thread
    // could reconcile against the old value and leave the registration one change behind.
    parts->tap->paste_armed.store(armed);
    parts->paste->schedule_reconcile();
  });
  // Follows connect, so that the state the chord is in now can reach the callback and the launch
  // need not wait for the next change.
  chord.reconcile();
}

// The menu-bar rows other parts relabel; the menu's construction registers them.
std::shared_ptr<tray::Rows> make_tray_rows(const shell::AppHandle& app) {
  auto rows = std::make_shared<tray::Rows>();
  app.manage(rows);
  return rows;
}

// A change of the degraded state: the event to every window, the row on the main thread.
class AppDegradedPublisher final : public degraded::Publisher {
 public:
  AppDegradedPublisher(const shell::AppHandle& app, std::shared_ptr<tray::Rows> rows)
      : app_(app), rows_(std::move(rows)) {}
  void changed(degraded::Kind kind) override {
    auto app = app_.lock();
    if (!app) return;
    // A kind is sent as its text and the absence of one as JSON null, so a page can tell recovery
    // from a change to another kind.
    app->emit(degraded::kChangedEvent, kind ? util::Json(std::string(*kind)) : util::Json(nullptr));
    // The job takes its own share of the rows and a copy of the kind, so it does not depend on
    // this publisher still existing when the main thread gets to it.
    app->run_on_main_thread([rows = rows_, kind] { rows->degraded.update(kind); });
  }
  void evaluated(degraded::Reads& reads) override {
    telemetry::record_permission_states(telemetry::telemetry_if_built(), degraded::permission_states(reads));
  }

 private:
  // The watcher that owns this publisher is itself handed to app.manage, so a strong handle here
  // could let the shell keep itself alive.
  shell::WeakAppHandle app_;
  std::shared_ptr<tray::Rows> rows_;
};

// The degraded state the commands and the reopen read; its watcher runs in
// every build but the audit build.
std::shared_ptr<degraded::DegradedState> make_degraded_state(const LaunchParts& parts) {
  // make_tap_guard must have run: get() on an empty guard would pass null on without any
  // complaint. The reads keep this raw pointer and a reference to the accessibility facility.
  return std::make_shared<degraded::DegradedState>(
      std::make_shared<degraded::ProcessReads>(*parts.platform->accessibility, parts.hotkeys->guard.get()));
}

std::function<void()> start_degraded_watch(const shell::AppHandle& app, const LaunchParts& parts,
                                           std::shared_ptr<degraded::DegradedState> state,
                                           std::shared_ptr<tray::Rows> rows) {
  // Managed at once, not in the callable, so the reopen path and the commands can find the state
  // even before, or without, a running watcher.
  app.manage(state);
  return [app, runtime = parts.runtime, state, rows] {
    app.manage(degraded::spawn_degraded_watcher(*runtime, state, std::make_unique<AppDegradedPublisher>(app, rows)));
  };
}

// Samples only while the statistics worker runs outside a synthetic run;
// until then the thread idles on its poll. Its summary rows go to the worker.
std::shared_ptr<MemorySampling> start_memory_sampler(const shell::AppHandle& app, const LaunchParts& parts) {
  namespace ms = telemetry::memory_sampler;
  // Builds the sampler and leaves its thread alone; wire() puts the call to start() into
  // WiredStarts.
  auto sampling = std::make_shared<MemorySampling>();
  // getenv needs a terminated string, so the constant behind data() must end in a null character.
  // A view cut out of a longer text would break the lookup.
  const char* value = std::getenv(ms::kIntervalVariable.data());
  // An unset variable is passed as no value, while one set to nothing is passed as an empty text;
  // sample_interval can treat them differently.
  const auto interval = ms::sample_interval(app.context().bundle_identifier,
                                            value ? std::optional<std::string_view>(value) : std::nullopt);
  ms::Hooks hooks{.sidecar_pid = [sidecar = parts.ctx->sidecar] { return sidecar->child_pid(); },
                  .enabled =
                      [] {
                        // Asked anew on each call, so sampling can begin once the worker has
                        // started. With no telemetry built yet the answer is false and nothing is
                        // dereferenced.
                        auto* t = telemetry::telemetry_if_built();
                        return t && !telemetry::synthetic_run() && t->worker_started();
                      },
                  .model_key = [] { return core::secrets::load().model.key; },
                  .sink = telemetry::memory_sink};
  sampling->sampler = std::make_unique<ms::Sampler>(util::system_clock(), sampling->reader, std::move(hooks),
                                                    ms::Timing{.interval = interval});
  app.manage(sampling);
  return sampling;
}

// The HUD: the controller shadow beside the page, the window's native side
// at the saved anchor, and the helpers that follow the pointer and keep the
// page warm.
// The native switches, then the click tap over the HUD window's presses
// (the keyable panel takes the pointer itself, and with the panel off there
// is nothing to tap). The front end's own HUD window is reached on the main
// thread, where its events arrive; without one there is no tap.
void install_hud_native(const shell::AppHandle& app, const LaunchParts& parts,
                        const std::shared_ptr<hud::HudWindow>& window) {
  // Stands before the early returns, so the switches are evaluated in each panel mode, including
  // those that need no click tap.
  auto native = hud_native::evaluate_switches(app);
  const char* mode = std::getenv(hud::panel::kPanelModeVariable.data());
  const auto panel = hud::panel::panel_mode_from(mode ? std::optional<std::string_view>(mode) : std::nullopt);
  if (panel == hud::panel::PanelMode::Keyable || panel == hud::panel::PanelMode::Off) return;
  if (!window || !parts.platform->hud_mouse) return;
  // A raw pointer into the guard, or null without one. The job posted below keeps just the
  // pointer, so the guard must still exist when the main thread runs it.
  auto* slot = parts.hotkeys && parts.hotkeys->guard ? &parts.hotkeys->guard->slot(hotkey::tap_guard::kClickTap)
                                                     : nullptr;
  (void)app.run_on_main_thread([weak = shell::WeakAppHandle(app), native, window, platform = parts.platform, slot] {
    auto live = weak.lock();
    if (!live) return;
    auto hud = live->window("hud");
    if (!hud) return;
    (void)hud_native::install_click_tap(*live, *native, *window, *platform->hud_mouse, hud->native_handle(), slot);
  });
}

// The one set of state-change hooks: the tray's model rows and the drawn
// pill with its twin, each finding what it refreshes when the change comes.
void install_state_hooks(const shell::AppHandle& app) {
  auto hooks = hud_native::pill_state_hooks(app);
  hooks.apply_tray_model_rows = [](shell::AppHandle live) {
    if (auto model_menu = tray::model_menu::wired_model_menu(live)) model_menu->apply_rows();
  };
  core::events::install_state_hooks(app, std::move(hooks));
}

// Builds the window and fills five entries of the HUD's starts as closures over it; neither the
// panel nor the helpers that follow the pointer exist when this returns.
std::shared_ptr<hud::HudWindow> start_hud(const shell::AppHandle& app, const LaunchParts& parts,
                                          std::shared_ptr<degraded::DegradedState> degraded,
                                          std::shared_ptr<dictation::TraceHost> trace, WiredStarts& starts) {
  auto shadow = parts.hud_shadow;
  // A shadow supplied with the launch parts wins; otherwise one is made whose timing runs on the
  // launch's runtime.
  if (!shadow) shadow = std::make_shared<hud::controller::shadow::Shadow>(
                   hud::controller::shadow::Timing::on_runtime(parts.runtime));
  // Takes its copy of the degraded state before the window's host below moves the original away.
  // The kind and the sidecar's readiness are read when the start runs, so the shadow begins from
  // the state of that moment.
  starts.hud_shadow = [app, shadow, degraded, sidecar = parts.ctx->sidecar] {
    const auto kind = degraded->current();
    shadow->install(app, kind ? std::optional<std::string>(std::string(*kind)) : std::nullopt, sidecar->is_ready());
  };
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = parts.platform->hud_panel.get(),
      .workspace = parts.platform->workspace.get(),
      .shadow = shadow,
      .host = std::make_shared<hosts::AppHudWindowHost>(parts.ctx->state, std::move(degraded), std::move(trace),
                                                 hosts::sweep_in_background(app, parts.runtime)),
      .runtime = parts.runtime,
      .standin_views = parts.platform->pill_views.get(),
  });
  starts.hud_panel = [app, window] {
    // The same variable and parser as in install_hud_native, so panel and click tap agree on the
    // mode as long as the environment does not change between the two.
    const char* mode = std::getenv(hud::panel::kPanelModeVariable.data());
    window->make_panel(app, hud::panel::panel_mode_from(mode ? std::optional<std::string_view>(mode) : std::nullopt));
  };
  // The saved anchor is read when the start runs, so the window gets the settings of that moment.
  starts.hud_anchor = [window] { window->set_anchor(hud::panel::Anchor::from_text(core::secrets::load().ui.hud_anchor)); };
  starts.hud_companions = [app, window] {
    window->spawn_monitor_follow(app);
    window->spawn_keepwarm(app);
    window->spawn_hover_gain_watcher(app);
  };
  return window;
}

}  // namespace

// Null until start_microphone has managed its parts. The answer is a share of its own, so a caller
// that keeps it prolongs the menu's life; wire() stores a weak pointer instead.
std::shared_ptr<tray::mic::TrayMicMenu> wired_tray_mic(const shell::AppHandle& app) {
  auto launch_parts = app.try_state<MicrophoneLaunch>();
  return launch_parts ? launch_parts->tray : nullptr;
}

// An empty platform means install_registrations never got as far as setting a handler, and there
// is nothing to clear.
ShortcutHandlerScope::~ShortcutHandlerScope() {
  if (platform && platform->global_shortcuts) platform->global_shortcuts->set_handler(nullptr);
}

WiredStarts wire(const shell::AppHandle& app, const LaunchParts& parts) {
  require_parts(parts);
  WiredStarts starts;
  auto& ctx = *parts.ctx;
  // Made first because the supervisor's host, the take's gates and the degraded publisher each
  // take a share.
  auto rows = make_tray_rows(app);
  std::shared_ptr<hosts::AppSupervisorHost> supervisor_host;
  auto supervisor = make_supervisor(app, parts, rows, supervisor_host);
  // The supervisor is copied here and into the take services, and moved into the context further
  // down; nothing may read the local after that move.
  auto retry_host = std::make_shared<hosts::AppRetryHost>(app, ctx.sidecar, supervisor, parts.runtime);

  dictation::TakeParts take;
  take.state = ctx.state;
  take.audio = ctx.audio;
  take.transcript_handler = ctx.transcript_handler;
  take.config = ctx.config;
  take.history = ctx.history;
  take.unstored_segments = ctx.unstored_segments;
  take.platform = parts.platform;
  take.runtime = parts.runtime;
  auto volume = start_mic_volume(app, parts);
  take.level_feed = volume;
  // Begins with the recorder state alone. The takes are attached below, and the hotkeys are
  // connected when the paste_chord_arming start runs.
  auto chord = std::make_shared<hosts::PasteChordArming>(ctx.state);
  auto sampling = start_memory_sampler(app, parts);
  // The raw pointer holds because the shell manages the MemorySampling and the take's telemetry
  // shares it.
  starts.memory_sampler = [sampler = sampling->sampler.get()] { sampler->start(); };
  auto segments = make_segment_host(ctx, parts);
  link_recording_stores(ctx);
  take.services = take_services(app, parts.runtime, ctx, retry_host, supervisor, parts.hotkeys->shadow, chord,
                                sampling, segments, parts.terms, rows);
  make_tap_guard(app, parts);
  auto degraded_state = make_degraded_state(parts);
  // Needs the trace from the take services and the degraded state, and must precede the hud
  // service below, which wraps the window it returns.
  ctx.hud = start_hud(app, parts, degraded_state, take.services.trace, starts);
  if (auto placement = app.try_state<hosts::AppHudPlacement>()) placement->attach(ctx.hud);
  // The supervisor's host was built before there was a HUD and gets its way to it here.
  supervisor_host->attach_hud_forward(hosts::hud_forward(app, ctx.state, ctx.hud));
  take.services.hud = std::make_shared<hosts::AppHudHost>(ctx.hud, [weak = shell::WeakAppHandle(app)] {
    // Tells whether the native pill is on at the time of asking. It answers false when the shell
    // has gone or no HudNative is managed yet.
    auto live = weak.lock();
    auto native = live ? live->try_state<hud_native::HudNative>() : nullptr;
    return native && native->switches.pill.on;
  });
  // Moves the collected parts, so a service must be set before this line, and code after it has to
  // read services through ctx.takes.
  ctx.takes = dictation::make_take_context(std::move(take));
  app.manage(make_feedback_recorder(parts));
  // From here on the segment host, the retry host and the chord each know the take context, which
  // none of them could be given when built.
  segments->attach(app, ctx.takes);
  app.manage(segments);
  retry_host->keep_into(ctx.takes);
  chord->attach_takes(ctx.takes);
  ctx.retry_host = retry_host;
  ctx.supervisor = std::move(supervisor);
  // Without a managed model library the onboarding reconcile is left out and the launch goes on.
  if (auto library = app.try_state<models::downloads::Library>()) {
    hosts::install_onboarding_reconcile(app, parts.ctx, std::move(library), parts.runtime);
  }
  wire_shipped_model(app, parts);
  // The last use of the volume service here, so it can be moved; the level feed of the takes
  // already holds its own share.
  starts.microphone = start_microphone(app, parts, std::move(volume));
  // A tray refresh owed during a meeting is run once it ends.
  starts.recording_hook = [app] {
    // The tray is looked up when the hook is installed and then held weakly. If none was managed
    // the weak pointer is empty and the end of a meeting does nothing.
    recordings::hooks::on_recording_ended([tray = std::weak_ptr(wired_tray_mic(app))](const std::string&) {
      if (auto live = tray.lock()) live->meeting_ended();
    });
  };
  install_hotkeys(app, parts, starts);
  // Captures the launch parts by value, so the platform and the hotkey parts stay available until
  // this start has run and been dropped.
  starts.hud_native = [app, parts, window = ctx.hud] { install_hud_native(app, parts, window); };
  starts.hud_twin = [app, platform = parts.platform, window = ctx.hud, state = ctx.state, degraded_state,
                     trace = ctx.takes->services.trace] {
    auto native = hud_native::evaluate_switches(app);
    auto span = [trace](std::string_view name) {
      // The trace may be null, so the span callback can be passed on and called without a test of
      // its own.
      if (trace) trace->span(name);
    };
    (void)app.run_on_main_thread(
        [weak = shell::WeakAppHandle(app), native, window, platform, state, degraded_state, span] {
          auto live = weak.lock();
          if (!live) return;
          // The final flag is true in the developer flavour and false in the others.
          hud_native::start_native_pill(*live, *native, window, *platform, {state, degraded_state, span},
                                        core::config::flavour() == core::config::Flavour::Developer);
        });
  };
  install_state_hooks(app);
  starts.paste_chord_arming = [chord, hotkeys = parts.hotkeys] { connect_paste_chord(*chord, hotkeys); };
  // The degraded state and the rows are moved here, after hud_twin has copied the state. Put above
  // that start, this line would leave the pill with a null state.
  starts.degraded_watcher = start_degraded_watch(app, parts, std::move(degraded_state), std::move(rows));
  return starts;
}

}  // namespace brindor::app::startup
