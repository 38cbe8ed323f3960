/*
 * Builds the tray menu at launch and supplies the callbacks behind its rows. build_tray() collects
 * the launch facts, lets tray::menu::build() insert and fill the rows, and then installs a click
 * handler that owns the callbacks from tray_actions(). A click goes from the platform's menu to
 * that handler, which picks a callback by row id; the callback locks the weak handles it needs and
 * calls the subsystem. The wiring must be done first, since the microphone menu, the model menu
 * and the live rows are looked up in the application here.
 */
#include "app/tray/tray_launch.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app_context.h"
#include "app/degraded.h"
#include "app/hosts/gallery_host.h"
#include "app/hud_native.h"
#include "app/launchers.h"
#include "app/hosts/paste_chord_hosts.h"
#include "app/settings/terms.h"
#include "app/tray/tray_icon.h"
#include "app/tray/tray_mic_menu.h"
#include "app/tray/tray_model_wiring.h"
#include "app/tray/tray_rows.h"
#include "app/windows.h"
#include "core/config.h"
#include "core/events.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/cancel.h"
#include "dictation/paste.h"
#include "dictation/take.h"
#include "hud/gallery.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "platform/platform.h"
#include "recordings/capture/inputs.h"
#include "recordings/capture/recorder.h"
#include "recordings/events/events.h"
#include "recordings/gate/gate.h"
#include "util/json.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/thread.h"

namespace brindor::app::tray {

namespace {

constexpr std::string_view kTarget = "brindor::app::tray";
constexpr std::string_view kMeetingsNotBuilt = "meeting capture is not built";

// The meeting recorder relabels its row through this.
class MenuRecordingRow final : public recordings::events::TrayRow {
 public:
  explicit MenuRecordingRow(platform::StatusMenu& menu) : menu_(menu) {}
  std::expected<void, std::string> relabel(std::string_view text) override {
    // Only the label changes. The id stays kRecordingsOpen, so a click on the row is still
    // recognised whatever its text says.
    return menu_.set_label(tray::menu::kRecordingsOpen, text);
  }

 private:
  // A plain reference, though the row itself is shared with the recording events: the menu must
  // outlive any use of the registered row.
  platform::StatusMenu& menu_;
};

// Takes a snapshot for one build of the menu. A paste chord saved later does not reach the row
// through these facts.
tray::menu::BuildFacts build_facts(const shell::AppHandle& app) {
  // getenv needs a NUL-terminated name, so kParityTwinVariable must view a whole string literal.
  // An unset variable gives null, which becomes nullopt below and reads as off.
  const char* twin = std::getenv(tray::menu::kParityTwinVariable.data());
  return {
      .version = app.context().version,
      .paste_chord = core::secrets::load().hotkeys.paste,
      .developer = core::config::flavour() == core::config::Flavour::Developer,
      .recording_gate = recordings::gate::require().has_value(),
      .parity_twin = tray::menu::parity_twin_on(twin ? std::optional<std::string_view>(twin) : std::nullopt),
  };
}

}  // namespace

// What the actions reach, held weakly: the menu lives in the platform, which
// the application keeps, so a strong handle here would keep both forever.
namespace {

// Copied by value into the actions that use it. An action locks only the handles it needs, and
// holds them for that one call.
struct Live {
  shell::WeakAppHandle app;
  std::weak_ptr<AppContext> ctx;
  std::weak_ptr<platform::Platform> platform;
};

constexpr std::string_view kEnded = "the application has ended";

// Used by the actions that return a result. Those that return nothing just do nothing when a
// handle no longer locks.
std::unexpected<std::string> ended() { return std::unexpected(std::string(kEnded)); }

}  // namespace

// Handler checks every callback when it is built and calls util::fatal for an empty one, so a
// member left out here shows at launch and not at its first click.
tray::menu::Actions tray_actions(const shell::AppHandle& app, startup::RunEvents& run_events, const startup::LaunchParts& parts) {
  // The strong handles in parts are turned into weak ones before any lambda captures them;
  // capturing parts itself would also tie the menu to the caller's object.
  const Live live{shell::WeakAppHandle(app), parts.ctx, parts.platform};
  std::weak_ptr<util::Runtime> runtime = parts.runtime;
  std::weak_ptr<settings::terms::Terms> terms = parts.terms;
  std::weak_ptr<tray::mic::TrayMicMenu> mic = startup::wired_tray_mic(app);
  std::weak_ptr<models::tray_model_menu::TrayModelMenu> model_menu = tray::model_menu::wired_model_menu(app);
  return tray::menu::Actions{
      .spawn =
          [runtime](std::function<void()> task) {
            // If the runtime is gone, the task is dropped without being run or reported.
            if (auto r = runtime.lock()) r->spawn_blocking(std::move(task));
          },
      .toggle =
          [live] {
            auto a = live.app.lock();
            auto c = live.ctx.lock();
            // Both locks must succeed. The local c keeps the context, and with it the takes, alive
            // until the call returns.
            if (a && c) dictation::on_main_hotkey_from(*a, *c->takes, dictation::EndedBy::Other);
          },
      .cancel =
          [live] {
            auto a = live.app.lock();
            auto c = live.ctx.lock();
            if (a && c) dictation::cancel_listening(*a, *c->takes, dictation::CancelCause::Esc);
          },
      .paste_last =
          [live] {
            auto a = live.app.lock();
            auto c = live.ctx.lock();
            if (a && c) hosts::press_paste_chord(*a, *c, std::nullopt);
          },
      .open_brindor = [live, terms]() -> std::expected<void, std::string> {
        auto a = live.app.lock();
        auto t = terms.lock();
        if (!a || !t) return ended();
        // Setup and terms are read at the click, not at launch, so the window code is given their
        // present state.
        return windows::open_brindor(*a, {.setup_complete = core::secrets::is_setup_complete(core::secrets::load()),
                                          .terms_current = t->current()});
      },
      .open_manage = [live](std::string_view tab) -> std::expected<void, std::string> {
        auto a = live.app.lock();
        if (!a) return ended();
        return windows::open_manage(*a, tab);
      },
      .open_log_dir = [live]() -> std::expected<void, std::string> {
        auto p = live.platform.lock();
        if (!p) return ended();
        return launchers::open_log_dir(*p->system_tools, inference::default_log_dir());
      },
      .log_dir = [] { return inference::default_log_dir().string(); },
      .paste_text = [live](std::string_view text) -> std::expected<void, std::string> {
        auto p = live.platform.lock();
        if (!p) return ended();
        const dictation::paste::Paster paster(p);
        auto pasted = paster.paste_text_impl(text, dictation::paste::kDefaultRestoreDelayMs, std::nullopt, std::nullopt);
        if (!pasted) return std::unexpected(pasted.error().display());
        return {};
      },
      .emit_error =
          [live](std::string_view code, std::string_view message) {
            if (auto a = live.app.lock()) core::events::emit_error(*a, code, message);
          },
      .restart_inference = [live]() -> std::expected<void, std::string> {
        auto c = live.ctx.lock();
        if (!c) return ended();
        return c->supervisor->restart_inference_now();
      },
      .emit_manual_check =
          [live](std::string_view event) {
            if (auto a = live.app.lock()) a->emit(event, util::Json{{"manual", true}});
          },
      // The menu runs the stop on a blocking task: the finish encodes the kept audio.
      .recording_running = [] { return recordings::capture::recording_running(); },
      .stop_recording = []() -> std::expected<void, std::string> {
        // Without a recorder the click ends in the kMeetingsNotBuilt error, and nothing is
        // dereferenced.
        const auto* recorder = recordings::capture::RECORDER.get();
        if (!recorder) return std::unexpected(std::string(kMeetingsNotBuilt));
        auto stopped = (*recorder)->finish(recordings::model::EndedReason::Stopped);
        if (!stopped) return std::unexpected(recordings::model::debug_form(stopped.error()));
        return {};
      },
      .mark_quitting = [&run_events] { run_events.mark_quitting(); },
      .shutdown_sidecar =
          [live] {
            // With the context gone there is nothing to close here, and a quit still goes on to
            // its exit call.
            if (auto c = live.ctx.lock()) c->sidecar->close();
          },
      .exit =
          [live](int status) {
            if (auto a = live.app.lock()) a->exit(status);
          },
      .restart_app =
          [live] {
            if (auto a = live.app.lock()) a->request_restart();
          },
      .retry_models =
          [model_menu] {
            if (auto m = model_menu.lock()) m->refresh(true);
          },
      .set_parity_twin =
          [live](bool on) {
            if (auto a = live.app.lock()) hud_native::set_parity_twin(*a, on);
          },
      .select_device =
          [mic](std::string name) {
            // Unlike an empty model key below, an empty name is passed on to select().
            if (auto m = mic.lock()) m->select(name);
          },
      // An id of the prefix alone is no model row.
      .select_model =
          [model_menu](std::string key) {
            auto m = model_menu.lock();
            if (m && !key.empty()) m->on_select(key);
          },
      .gallery_plan = [live](std::string_view id) -> std::expected<tray::menu::GalleryPlan, std::string> {
        auto a = live.app.lock();
        if (!a) return ended();
        const bool developer = core::config::flavour() == core::config::Flavour::Developer;
        // Resolved before the walk is looked up, so an id that has no plan is answered with that
        // error first.
        auto plan = hud::gallery::gallery_plan(id, developer, a->context().version);
        if (!plan) return std::unexpected(plan.error());
        // build_tray() starts a walk only in a developer build, so its absence is an expected case
        // and gets a message.
        auto gallery = a->try_state<hosts::gallery::GalleryWalk>();
        if (!gallery) return std::unexpected(fmt::format("{} is only available in Brindor Dev.", hud::gallery::kFeature));
        // The plan runs later on another thread. It therefore holds the walk weakly and its own
        // copy of the plan, and does nothing if the walk has gone by then.
        std::weak_ptr<hud::gallery::Walk> walk = gallery->walk;
        // plan->index is used unchecked, so it must be a valid position in cards().
        return tray::menu::GalleryPlan{
            .surface = std::string(hud::gallery::cards()[plan->index].id),
            .run = [walk, p = *plan] {
              if (auto w = walk.lock()) w->walk_to(p.index, p);
            },
        };
      },
      .run_on_own_thread =
          [](std::function<void()> job) {
            // Nothing joins the walk, so its thread is detached. If the thread cannot be started,
            // the job is dropped without a message.
            if (auto thread = util::spawn_named("dev-gallery", std::move(job))) thread->detach();
          },
  };
}

std::expected<void, std::string> build_tray(const shell::AppHandle& app, startup::RunEvents& run_events,
                                            const startup::LaunchParts& parts) {
  auto& menu = *parts.platform->status_menu;
  auto rows = app.state<tray::Rows>();
  std::weak_ptr<tray::mic::TrayMicMenu> mic = startup::wired_tray_mic(app);
  auto model_menu = tray::model_menu::wired_model_menu(app);
  const auto facts = build_facts(app);
  // A walk that is already managed is kept, so a second one is not started. This comes before the
  // click handler is set, so that gallery clicks can find the walk through try_state().
  if (facts.developer && !app.try_state<hosts::gallery::GalleryWalk>()) {
    auto walk = hosts::gallery::start_gallery(app, parts.platform, parts.runtime);
    // Hotkeys may be missing; the gallery then works from the menu without its keys.
    if (parts.hotkeys) parts.hotkeys->gallery_keys->set(walk->walk);
    app.manage(walk);
  }
  // build() calls these before it returns and they are destroyed with this function, so the strong
  // handles they capture do not keep anything alive afterwards.
  tray::menu::Fillers fillers{
      .set_parity_twin = [](bool) {},
      .microphone = [mic](platform::StatusMenu& m) -> std::expected<void, std::string> {
        auto live = mic.lock();
        // A missing microphone menu counts as success: the launch goes on and this filler adds
        // nothing to the submenu.
        if (!live) return {};
        return live->attach(m);
      },
      .model_rows = [model_menu] {
        return model_menu ? models::tray_model_menu::entries_of(model_menu->current_rows())
                          : tray::menu::model_placeholder_entries();
      },
      .gallery_rows = [developer = facts.developer] { return hud::gallery::submenu_entries(developer); },
      .register_rows =
          [rows, recording = facts.developer && facts.recording_gate](platform::StatusMenu& m) {
            rows->toggle.register_menu(m);
            rows->paste_last.register_menu(m);
            rows->inference.register_menu(m);
            rows->degraded.register_menu(m);
            // The same two conditions under which top_rows() adds the recordings row. Without both
            // there is no row to relabel.
            if (recording) recordings::events::register_tray_row(std::make_shared<MenuRecordingRow>(m));
          },
      .icon_png = tray::icon::png(),
      .icon_symbolic_svg = tray::icon::symbolic_svg(),
  };
  // On an error this returns before a click handler is set, so a partly built menu is not
  // connected to the actions.
  if (auto built = tray::menu::build(menu, facts, fillers); !built) return built;
  // Has to follow build(), which inserts the model submenu and its first entries.
  if (model_menu) model_menu->register_submenu(menu);
  auto handler = std::make_shared<tray::menu::Handler>(menu, tray_actions(app, run_events, parts), facts.developer);
  // The menu's callback holds the only lasting handle to the handler, so the handler and its
  // reference to the menu go away together with the callback.
  menu.set_click_handler([handler](std::string_view id) { handler->on_click(id); });
  // A degraded state found before the menu existed shows at once.
  if (auto degraded = app.try_state<degraded::DegradedState>()) {
    // Read here and captured by value, so the main-thread task works on the rows alone. The rows
    // were given the menu in register_rows, which has already run. A task that cannot be queued
    // does not fail the launch.
    const auto kind = degraded->current();
    (void)app.run_on_main_thread([rows, kind] { rows->degraded.update(kind); });
  }
  return {};
}

}  // namespace brindor::app::tray
