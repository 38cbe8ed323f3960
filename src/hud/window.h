#pragma once
// The native side of the HUD window labelled "hud": what the HUD page
// reports (its mode, its measured banner and cue sizes, its button
// rectangles, its keep-warm answers, its drawn record pill), the window's
// placement at the user's anchor on the screen under the pointer, the
// pointer tests and the helpers that follow the pointer.
//
// Thread-safe. Every item of state has its own short lock or is atomic and
// no two are held together. Work on the window runs on the shell's main
// thread: inline when the caller is already there (every HUD command is),
// else posted without waiting, except the pointer test, which waits at most
// 500 ms for its answer.
//
// HudWindow lives in AppContext::hud. The page's commands are app/commands/hud_commands; placement goes over
// platform::HudPanel (panel.h: the screens' work areas and the pointer, GTK's on a display); the keep-warm
// ping goes through shell::Window::evaluate_script. app::hosts::AppHudHost is the take's HUD seam over it. The GTK
// window of a WindowConfig::panel refuses focus, stays off the pager and is a utility window.
// attach_click_tap mirrors the window's frame and targets into the click tap; set_native_placement and
// set_native_record_expansion serve the native pill (native_pill.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hud/model.h"
#include "hud/panel.h"
#include "hud/shadow.h"
#include "hud/standin.h"
#include "platform/hud_panel.h"

namespace brindor::hud::click_tap {
class ClickTap;
}
namespace brindor::shell {
class AppHandle;
class Window;
struct Monitor;
}
namespace brindor::platform {
class Workspace;
}
namespace brindor::util {
class Runtime;
}

namespace brindor::hud {

inline constexpr std::string_view kHudLabel = "hud";

// What the HUD asks of the rest of the application.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The recorder's phase; idle before the recorder exists.
  virtual controller::HudPhase phase() = 0;
  // A degraded state is published.
  virtual bool degraded_shown() = 0;
  // The session id of the take that runs now, if one does.
  virtual std::optional<std::string> running_session() = 0;
  // A span of the current take's trace.
  virtual void span(std::string_view name) = 0;
  // The undo toast closed: release the undo holds and sweep as the settings say.
  virtual void undo_toast_closed() = 0;
};

struct HudSize {
  double width = 0;
  double height = 0;
  bool operator==(const HudSize&) const = default;
};

inline constexpr HudSize kDefaultBannerSize{380, 88};
inline constexpr HudSize kDefaultCueSize{320, 64};

// The placement on the primary monitor, centred at its foot, through the
// shell's own window calls: the frame it gave the window, nothing when no
// monitor is primary, or "hud resize: {}" / "hud position: {}" with the
// shell's error. Any thread.
std::expected<std::optional<platform::PanelRect>, std::string> place_on_primary_monitor(
    const std::vector<shell::Monitor>& monitors, const shell::Window& window, HudSize size);

// The seven words the page reports.
bool is_mode_word(std::string_view mode);
// "prompt", "toast" and "cue" are banners to the checks.
bool is_banner_like(std::string_view mode);

enum class CursorTest { InsideHud, OnHudScreen };
// The pointer test's answers.
enum class CursorAnswer : uint8_t { Outside = 0, Inside = 1, Unknown = 2 };

struct Ping {
  uint64_t seq = 0;
  std::chrono::steady_clock::time_point sent_at;
};

class HudWindow : public std::enable_shared_from_this<HudWindow> {
 public:
  struct Parts {
    platform::HudPanel* panel = nullptr;
    platform::Workspace* workspace = nullptr;
    std::shared_ptr<controller::shadow::Shadow> shadow;
    std::shared_ptr<WindowHost> host;
    std::shared_ptr<util::Runtime> runtime;
    // Where the record stand-in is painted when the page draws the pill; none paints nothing.
    platform::PillViews* standin_views = nullptr;
  };
  explicit HudWindow(Parts parts);

  // ---- the page's commands ----
  std::expected<void, std::string> set_hud_mode(const shell::AppHandle& app, const std::string& mode);
  std::expected<void, std::string> set_hud_banner_size(const shell::AppHandle& app, double width, double height,
                                                       const std::optional<std::string>& mode);
  void set_click_targets(const shell::AppHandle& app, std::vector<controller::Rect> rects);
  // The stage's targets, relative to its drawn rectangle at (dx, dy) in the
  // window: the tap reads them as they are, the input region moved by the offset.
  // Until the next mode report, or until the stage shows something else, the page's own rectangles are ignored.
  void set_stage_targets(const shell::AppHandle& app, std::vector<controller::Rect> rects, double dx, double dy);
  void release_stage_targets() { stage_targets_held_.store(false); }
  // What the window shows: the stage's drawn rectangle, nothing (empty), or
  // all of it while the page draws (nullopt). A desktop without a compositor
  // shows only this of the see-through window.
  void set_drawn_region(const shell::AppHandle& app, std::optional<std::vector<controller::Rect>> rects);
  void hud_ping_ack(uint64_t seq);
  void hud_record_rendered(const shell::AppHandle& app, const std::optional<std::string>& session_id);
  void dismiss_hud(const shell::AppHandle& app);

  // ---- for the rest of the application ----
  // The launch's one call: how the window takes the pointer and the focus.
  void make_panel(const shell::AppHandle& app, panel::PanelMode mode);
  // The window gained the keyboard focus; a keyable panel hands it back 50 ms later.
  void panel_focus_gained(const shell::AppHandle& app);
  void show_hud(const shell::AppHandle& app);
  void return_hud_focus(const shell::AppHandle& app);
  // The take's start: an empty target list, the window shown at the record size with the stand-in.
  void prepare_record(const shell::AppHandle& app);
  void hide_record_standin(const shell::AppHandle& app);
  std::expected<void, std::string> position_hud(const shell::AppHandle& app, const std::string& mode);
  CursorAnswer hud_cursor_check(const shell::AppHandle& app, CursorTest test);
  // The window's frame when it exists and shows.
  std::optional<platform::PanelRect> real_pill_frame(const shell::AppHandle& app);
  // A status change cleared the banner: the banner flag goes unless an overlay shows.
  void banner_cleared_by_status();
  // Whether the HUD expects a banner now.
  bool hud_banner_input_for(bool busy);

  // The helpers that run for the life of the window; each logs and is left
  // out when it cannot start.
  void spawn_keepwarm(const shell::AppHandle& app, std::chrono::milliseconds period = std::chrono::seconds(7));
  void spawn_monitor_follow(const shell::AppHandle& app,
                            std::chrono::milliseconds period = std::chrono::milliseconds(600));
  void spawn_hover_gain_watcher(const shell::AppHandle& app,
                                std::chrono::milliseconds period = std::chrono::milliseconds(150));

  // ---- state ----
  std::optional<HudSize> hud_mode_size(std::string_view mode) const;
  std::optional<std::string> current_mode() const;
  uint64_t mode_generation() const { return mode_gen_.load(); }
  uint64_t record_generation() const { return record_gen_.load(); }
  std::optional<std::chrono::milliseconds> last_pong_age() const;
  bool prompt_showing() const;
  bool toast_showing() const;
  void set_anchor(panel::HudAnchor anchor);
  panel::HudAnchor anchor() const;
  panel::PillFrame pill_frame() const;
  // Where the drawn rectangle is now (the stage publishes it too).
  void set_pill_frame(const panel::PillFrame& frame);
  // Main thread, inside each placement: answers true when it placed the
  // window for `mode` itself (the native pill on its stage), so the page's
  // size is not applied.
  void set_native_placement(std::function<bool(const std::string& mode)> place);
  // The take's start when the pill is drawn natively: run on the main thread
  // in place of the page's record placement and its stand-in.
  void set_native_record_expansion(std::function<void()> expand);
  // Main thread, inside each banner or cue size report while the native stage
  // is on: answers the stage's count of frame changes when a native surface
  // keeps its own size (the report is then stored and moves nothing), none
  // when the page's size applies.
  using NativeSizeReport = std::function<std::optional<uint64_t>(const std::string& kind, HudSize clamped)>;
  void set_native_size_report(NativeSizeReport report);
  // The click tap reads the frame and the targets from here on.
  void attach_click_tap(std::shared_ptr<click_tap::ClickTap> tap);
  std::shared_ptr<click_tap::ClickTap> click_tap() const;
  std::vector<controller::Rect> click_targets() const;
  bool standin_shown() const;
  // The controller shadow beside the page; none in a window built without one.
  const std::shared_ptr<controller::shadow::Shadow>& shadow() const { return parts_.shadow; }
  uint64_t standin_generation() const { return standin_gen_.load(); }
  std::optional<Ping> outstanding_ping() const;

 private:
  bool on_main(const shell::AppHandle& app, std::function<void()> step);
  void place_on_main(const shell::AppHandle& app, panel::HudAnchor anchor, HudSize size, bool record);
  static bool primary_placement();
  std::expected<void, std::string> place_on_primary(const shell::AppHandle& app, const shell::Window& window,
                                                    HudSize size);
  void compare_with_shadow(std::string_view label, std::string_view applied, controller::HudPhase phase,
                           bool hovered, bool banner);
  void keepwarm_tick(const shell::AppHandle& app);
  void follow_tick(const shell::AppHandle& app);
  void start_hover_lost(const shell::AppHandle& app, uint64_t gen);
  void start_toast_hover(const shell::AppHandle& app, uint64_t gen);
  void set_standin(bool shown);
  // Main thread: the stand-in's capsule over the page at the record size, gone, or fading.
  void paint_standin(const shell::AppHandle& app, bool on_primary);
  void clear_standin();
  void fade_standin(const shell::AppHandle& app, uint64_t gen);
  void replace_targets(const shell::AppHandle& app, std::vector<controller::Rect> rects);
  void apply_input_region(const shell::AppHandle& app, const std::vector<controller::Rect>& rects, double dx = 0,
                          double dy = 0);
  void note_foreign_front();
  void hand_back_focus(const shell::AppHandle& app);
  std::optional<platform::PanelRect> window_frame(const shell::AppHandle& app) const;
  std::pair<double, double> drawn_offset(const shell::AppHandle& app) const;
  // What the pointer must be over to hover the HUD, in a window of this frame.
  platform::PanelRect hover_target(const platform::PanelRect& window) const;

  Parts parts_;
  mutable std::mutex mode_mu_;
  std::optional<std::string> current_mode_;
  std::atomic<uint64_t> mode_gen_{0};
  std::atomic<uint64_t> record_gen_{0};
  mutable std::mutex size_mu_;
  HudSize banner_size_ = kDefaultBannerSize;
  HudSize cue_size_ = kDefaultCueSize;
  std::atomic<uint64_t> ping_seq_{0};
  mutable std::mutex ping_mu_;
  std::optional<Ping> ping_outstanding_;
  std::optional<std::chrono::steady_clock::time_point> last_pong_;
  mutable std::mutex anchor_mu_;
  panel::HudAnchor anchor_ = panel::HudAnchor::BottomCenter;
  mutable std::mutex frame_mu_;
  panel::PillFrame pill_frame_;
  mutable std::mutex targets_mu_;
  std::vector<controller::Rect> targets_;
  // A native surface's buttons are the targets until the page's next mode:
  // the page's own rectangles lie under a surface it does not show.
  std::atomic<bool> stage_targets_held_{false};
  mutable std::mutex native_mu_;
  std::function<bool(const std::string& mode)> native_placement_;
  std::function<void()> native_record_expansion_;
  NativeSizeReport native_size_report_;
  mutable std::mutex tap_mu_;
  std::shared_ptr<click_tap::ClickTap> click_tap_;
  std::atomic<uint64_t> standin_gen_{0};
  std::atomic<bool> standin_shown_{false};
  std::unique_ptr<standin::RecordStandin> standin_;  // main thread only
  std::atomic<bool> gain_inside_{false};
  // Until the launch made the panel, the window is as the shell made it.
  std::atomic<panel::PanelMode> panel_mode_{panel::PanelMode::Off};
  // The last application in front that was not this one: a keyable panel
  // holding the focus is itself in front.
  std::atomic<int32_t> foreign_front_pid_{0};
};

}  // namespace brindor::hud
