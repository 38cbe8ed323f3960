/*
 * Lets the HUD gallery's walk act on the running application. AppWalkHost answers the walk's
 * questions and carries out its requests, looking up the application, its managed state and its
 * windows afresh on each call. The application and the runtime are held weakly, so once they have
 * ended a call gives an empty answer, an error or no effect. Keys make a round trip: the walk
 * registers Return or Escape through hold_key, and the resulting shortcut events come back to it
 * through GalleryKeys::route. start_gallery ties the walk to its host, and the GalleryWalk it
 * returns releases the keys when it is destroyed.
 */
#include "app/hosts/gallery_host.h"

#include <chrono>
#include <cmath>

#include "app/app_context.h"
#include "app/degraded.h"
#include "app/hosts/segment_host.h"
#include "core/config.h"
#include "core/events.h"
#include "core/state.h"
#include "dictation/feedback.h"
#include "dictation/segment_timer.h"
#include "hotkey/keymap.h"
#include "hud/window.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::hosts::gallery {
namespace {

constexpr std::string_view kTarget = "brindor::hud::gallery";
constexpr std::string_view kEnded = "the application has ended";
constexpr std::string_view kUpdater = "updater";
constexpr std::string_view kHud = "hud";

// Registering, releasing and routing build their chord here, so an event compares equal to what
// was registered. The chord has no modifiers, and a key other than Return becomes Escape.
platform::Shortcut chord_of(hud::gallery::WalkKey key) {
  return {0, key == hud::gallery::WalkKey::Return ? hotkey::keymap::kReturn : hotkey::keymap::kEscape};
}

// Scales the origin as well as the size: at scale 1.5 a rectangle at x 100 that is 200 wide
// becomes x 150, width 300.
hud::gallery::PixelRect pixels(const shell::Rect& r, double scale) {
  return {r.origin.x * scale, r.origin.y * scale, r.size.width * scale, r.size.height * scale};
}

// The shared platform pointer is dereferenced without a check by the key methods, so it must be
// set.
class AppWalkHost final : public hud::gallery::WalkHost {
 public:
  AppWalkHost(const shell::AppHandle& app, std::shared_ptr<platform::Platform> platform,
              std::weak_ptr<util::Runtime> runtime)
      : app_(app), platform_(std::move(platform)), runtime_(std::move(runtime)) {}

  bool developer() override { return core::config::flavour() == core::config::Flavour::Developer; }
  std::string version() override {
    auto app = app_.lock();
    return app ? app->context().version : std::string();
  }
  // False also when the application or its context is absent, not only when the recorder is in
  // another state.
  bool recording() override {
    auto ctx = context();
    return ctx && ctx->state->snapshot().state == core::state::RecorderState::Listening;
  }
  // Taken from the steady clock, so changes to the wall clock do not move it. Only the difference
  // between two readings means anything.
  uint64_t now_ms() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  // With the runtime gone the job is dropped and never runs, and the caller is not told.
  void after(uint64_t delay_ms, std::function<void()> job) override {
    if (auto runtime = runtime_.lock()) (void)runtime->run_after(std::chrono::milliseconds(delay_ms), std::move(job));
  }
  // False when the application has ended; the job has then not run and will not.
  bool on_main(std::function<void()> job) override {
    auto app = app_.lock();
    return app && app->run_on_main_thread(std::move(job));
  }

  void emit_error(std::string_view code, std::string_view message) override {
    if (auto app = app_.lock()) core::events::emit_error(*app, code, message);
  }
  void emit_capture_cue(std::string_view kind, bool captured) override {
    hud::copy::CaptureCuePayload payload;
    payload.kind = std::string(kind);
    payload.captured = captured;
    if (auto app = app_.lock()) dictation::emit_capture_cue(*app, std::move(payload));
  }
  void emit_note(std::string_view note) override {
    if (auto app = app_.lock()) dictation::emit_note(*app, note);
  }
  // Through the long dictation's own host, so the card is the prompt a take would show.
  void emit_prompt(const hud::gallery::LongPrompt& prompt) override {
    // The elapsed time fills two fields of the payload, since the gallery's prompt carries a
    // single figure for both.
    dictation::long_recording::LongRecordingPrompt payload{std::string(hud::gallery::kPromptRecording), 1, prompt.elapsed_ms,
                                                prompt.elapsed_ms, prompt.stops_in_ms, prompt.disk_low};
    auto app = app_.lock();
    auto segments = app ? app->try_state<AppSegmentHost>() : nullptr;
    if (!segments) {
      util::log::warn(kTarget, "dev gallery: the prompt card has no long-dictation host");
      return;
    }
    segments->emit_prompt(payload);
  }
  void emit(std::string_view event, const util::Json& payload) override {
    if (auto app = app_.lock()) app->emit(event, payload);
  }

  // Empty has two meanings here: no override is set, or there is no degraded state to ask.
  std::optional<std::string> degraded_override() override {
    auto state = degraded();
    return state ? state->override_word() : std::nullopt;
  }
  // A refused override reaches only the log; a caller that needs to know must read
  // degraded_override afterwards.
  void set_degraded_override(const std::optional<std::string>& reason) override {
    auto state = degraded();
    if (!state) return;
    if (auto set = state->set_override(reason); !set) util::log::warn(kTarget, "dev gallery: {}", set.error());
  }

  // Each link is checked before the next is used: context, HUD window, shadow, scene. A missing
  // one counts as no toast.
  bool toast_up() override {
    auto ctx = context();
    if (!ctx || !ctx->hud || !ctx->hud->shadow()) return false;
    auto scene = ctx->hud->shadow()->scene();
    return scene && scene->surface == hud::controller::Surface::Toast;
  }
  // An empty string stands both for no HUD window and for a window without a current mode.
  std::string hud_mode() override {
    auto ctx = context();
    if (!ctx || !ctx->hud) return {};
    return ctx->hud->current_mode().value_or("");
  }
  // A visibility query that fails counts as hidden, the same as no updater window at all.
  bool updater_visible() override {
    auto app = app_.lock();
    auto updater = app ? app->window(kUpdater) : std::nullopt;
    return updater && updater->is_visible().value_or(false);
  }

  bool label_exists() override { return label().has_value(); }
  std::expected<void, std::string> run_label_script(const std::string& script) override {
    auto window = label();
    if (!window) return std::unexpected(std::string("no label window"));
    if (auto ran = window->evaluate_script(script); !ran) return std::unexpected(ran.error().message);
    return {};
  }
  // Creates the label window hidden. It appears only after show_label, which leaves room to call
  // place_label in between.
  std::expected<void, std::string> open_label(const std::string& script) override {
    auto app = app_.lock();
    if (!app) return std::unexpected(std::string(kEnded));
    shell::WindowConfig config;
    config.label = std::string(hud::gallery::kLabelWindow);
    config.title = std::string(hud::gallery::kLabelTitle);
    config.url = std::string(hud::gallery::kLabelUrl);
    config.size = {hud::gallery::kLabelWidth, hud::gallery::kLabelHeight};
    config.resizable = false;
    config.visible = false;
    // Opening the label must not pull keyboard focus from the window the user is in.
    config.focus = false;
    config.decorations = false;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.panel = true;
    config.init_script = script;
    if (auto made = app->create_window(std::move(config)); !made) return std::unexpected(made.error().message);
    return {};
  }
  // Positions are worked out in physical pixels and handed to the shell in logical ones. At scale
  // 2 an anchor frame at x 300 goes in as 600, and an answer of x 640 is set as 320. Without a
  // label, an anchor window or a known monitor the label stays where it is.
  void place_label(bool next_to_updater) override {
    auto app = app_.lock();
    auto window = label();
    auto anchor = app ? app->window(next_to_updater ? kUpdater : kHud) : std::nullopt;
    if (!window || !anchor) return;
    auto facts = anchor->facts();
    if (!facts || !facts->monitor) return;
    // A scale of zero or below is replaced by 1, which keeps the divisions below valid.
    const double scale = facts->monitor->scale_factor > 0 ? facts->monitor->scale_factor : 1;
    const auto at = hud::gallery::label_position(pixels(facts->frame, scale), pixels(facts->monitor->area, scale), scale);
    (void)window->set_position({at.x / scale, at.y / scale});
  }
  void show_label() override {
    if (auto window = label()) (void)window->show();
  }
  void close_label() override {
    if (auto window = label()) (void)window->destroy();
  }

  // The registration's error goes back to the walk, unlike a failed release, which is only logged.
  std::expected<void, std::string> hold_key(hud::gallery::WalkKey key) override {
    return platform_->global_shortcuts->register_shortcut(chord_of(key));
  }
  void release_key(hud::gallery::WalkKey key) override {
    if (auto released = platform_->global_shortcuts->unregister_shortcut(chord_of(key)); !released) {
      util::log::warn(kTarget, "dev gallery: {} not released: {}", hud::gallery::key_name(key), released.error());
    }
  }

 private:
  // The returned pointer shares ownership, so the context stays alive while the caller uses it,
  // even if the application ends meanwhile.
  std::shared_ptr<AppContext> context() const {
    auto app = app_.lock();
    return app ? app->try_state<AppContext>() : nullptr;
  }
  std::shared_ptr<degraded::DegradedState> degraded() const {
    auto app = app_.lock();
    return app ? app->try_state<degraded::DegradedState>() : nullptr;
  }
  std::optional<shell::Window> label() const {
    auto app = app_.lock();
    return app ? app->window(hud::gallery::kLabelWindow) : std::nullopt;
  }

  // Held weakly, so a walk that outlives the application does not prolong its life.
  shell::WeakAppHandle app_;
  std::shared_ptr<platform::Platform> platform_;
  std::weak_ptr<util::Runtime> runtime_;
};

}  // namespace

// Replaces the walk set before. Only a weak pointer is kept, so whoever started the walk must keep
// it alive for its keys to be routed.
void GalleryKeys::set(std::weak_ptr<hud::gallery::Walk> walk) {
  std::lock_guard lock(mu_);
  walk_ = std::move(walk);
}

// False hands the chord on to the hotkeys: when no walk is alive, when the walk's keys are not on,
// or when the chord is neither Return nor Escape.
bool GalleryKeys::route(const platform::Shortcut& shortcut, platform::ShortcutState state) const {
  std::shared_ptr<hud::gallery::Walk> walk;
  {
    // The mutex covers only the copy of the pointer. The walk is called after it is released, so a
    // key handler that comes back to set or route does not deadlock.
    std::lock_guard lock(mu_);
    walk = walk_.lock();
  }
  if (!walk || !walk->keys_on()) return false;
  for (auto key : {hud::gallery::WalkKey::Return, hud::gallery::WalkKey::Escape}) {
    if (shortcut == chord_of(key)) {
      // The release of a key is claimed as well as its press. It arrives as false, so the hotkeys
      // do not see half a keystroke.
      walk->on_key(key, state == platform::ShortcutState::Pressed);
      return true;
    }
  }
  return false;
}

// Other owners may keep the walk itself alive longer, so the keys are released here and not left
// to the walk's own end.
GalleryWalk::~GalleryWalk() {
  if (walk) walk->release_keys_now();
}

// The caller must keep the result, because dropping it gives up the keys. Nothing here hands the
// walk to GalleryKeys; that takes a separate call to set.
std::shared_ptr<GalleryWalk> start_gallery(const shell::AppHandle& app, std::shared_ptr<platform::Platform> platform,
                                           std::weak_ptr<util::Runtime> runtime) {
  auto gallery = std::make_shared<GalleryWalk>();
  gallery->walk = std::make_shared<hud::gallery::Walk>(
      std::make_shared<AppWalkHost>(app, std::move(platform), std::move(runtime)));
  return gallery;
}

}  // namespace brindor::app::hosts::gallery
