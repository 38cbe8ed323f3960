#pragma once
// The natively drawn HUD surfaces: banners, cues, the long-dictation prompt
// and the undo toast. `layout` is pure: from a surface's content and a text
// measurer to its drawable items, size and click targets. `Realizer` turns a
// layout into nodes of a view tree and keeps the moving parts going (the
// prompt's clock and countdown, the toast's undo bar and fade) on each tick
// of the HUD clock. `PublishedSurface` is what a click tap reads.
//
// layout goes through content_for (items, size, overflow, targets, chrome); the prompt's live parts are
// hud/prompt (PromptSource::at, Pbtn, tick_prompt). PublishedSurface holds the targets a click tap reads.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hud/catalogue.h"
#include "hud/model.h"
#include "hud/prompt.h"
#include "hud/surface_items.h"
#include "platform/surface_view.h"
#include "platform/text_measure.h"

namespace brindor::hud::surfaces {

struct BannerSurface {
  std::string title;
  std::string detail;  // the segments' texts joined
  std::vector<copy::DetailSegment> segments;
  std::optional<std::string> cta;  // the call to action's label
  bool plain = false;
  bool degraded = false;
  bool operator==(const BannerSurface&) const = default;
};
struct PromptSurface {
  controller::PromptState prompt;
  uint64_t clock_ms = 0;  // the HUD clock when the scene was taken
  bool operator==(const PromptSurface&) const = default;
};
struct ToastSurface {
  copy::ToastContent toast;
  double remaining_ms = 0;
  uint64_t measured_at_ms = 0;  // the HUD clock when `remaining_ms` was read
  bool paused = false;
  bool operator==(const ToastSurface&) const = default;
};
// In tag order: banner, cue, prompt, toast.
using Content = std::variant<BannerSurface, copy::CueContent, PromptSurface, ToastSurface>;

// The scene's surface when it is the one the page reports showing ("banner",
// "cue", "prompt", "toast"); none for any other pairing and for the status
// cue drawn inside the recording pill.
std::optional<Content> content_for(const controller::Scene& scene, std::string_view mode);
// The title a surface announces; a prompt's without the live remaining time.
std::string title_of(const Content& content);

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};
struct Overflow {
  double needed = 0;
  double maximum = 0;
  bool operator==(const Overflow&) const = default;
};
struct Target {
  ButtonId id = ButtonId::None;
  Rect rect;
  bool operator==(const Target&) const = default;
};

struct Layout {
  std::optional<Overflow> overflow;  // the natural height passed the kind's maximum
  Size size;
  Size natural;
  std::vector<Item> items;      // drawn in order
  std::vector<Target> targets;  // the first that holds a click wins
  std::string label;            // the accessible name: the title
  Content content;
  platform::Chrome chrome;
};

Layout layout(const Content& content, platform::TextMeasure& measure);

// Steps the layouts share.
Rect button(platform::TextMeasure& measure, std::vector<Item>& items, ButtonId id, ButtonRole role,
            std::string_view name, const TextStyle& style, const std::string& label, double x, double y, double inset);
double button_width(platform::TextMeasure& measure, const TextStyle& style, const std::string& label, double inset);
struct IndentedLine {
  const Para* para = nullptr;
  double indent = 0;
};
// The widest of the first `count` (1 or 2) lines once wrapped at max_width, one point of slack included.
double shrink_to_lines(platform::TextMeasure& measure, const std::vector<IndentedLine>& lines, size_t count,
                       double max_width);

// ---- the toast's motion ------------------------------------------------------

struct ToastPhase {
  double elapsed = 1;  // share of the undo window gone, 0 to 1
  bool running = false;
};
ToastPhase toast_phase(const ToastSurface& toast, uint64_t now_ms);
// The undo bar's fill: draining smoothly, or in five steps with reduce motion.
double undo_bar_width(double full_width, double elapsed, bool reduce_motion);
// A toast without Undo: whole until 60% of its window, then out on an ease-in
// curve; never fades with reduce motion.
double toast_opacity(double elapsed, bool reduce_motion);

// ---- published surface ---------------------------------------------------------

struct Published {
  std::vector<Target> targets;
  Content content;
};

// Held by whatever presents surfaces; read by the click tap from its own thread.
class PublishedSurface {
 public:
  void publish(const Layout& layout);
  void clear();
  std::optional<Published> get() const;
  // The first published target holding the point (edges included), None when none.
  ButtonId hit(double x, double y) const;

 private:
  mutable std::mutex mu_;
  std::optional<Published> value_;
};

// ---- realizing ------------------------------------------------------------------

// One surface host: realizes layouts into its view and ticks the live parts.
// Main thread only, like the view.
class Realizer {
 public:
  Realizer(platform::SurfaceView& view, platform::TextMeasure& measure) : view_(view), measure_(measure) {}
  // Replaces whatever was realized; `now_ms` is the HUD clock.
  void realize(const Layout& layout, bool announce, uint64_t now_ms);
  void unrealize();
  // The 30 Hz tick: the prompt re-renders once per whole second, the toast
  // moves its bar or fade.
  void tick(uint64_t now_ms);
  bool prompt_live() const { return prompt_.has_value(); }

 private:
  struct LiveToast {
    ToastSurface content;
    std::vector<std::pair<platform::SurfaceView::NodeId, double>> bars;  // node, full width
    std::vector<platform::SurfaceView::NodeId> nodes;
    double bar_width = -1;
    double opacity = -1;
  };
  void move_toast(LiveToast& toast, uint64_t now_ms);

  platform::SurfaceView& view_;
  platform::TextMeasure& measure_;
  std::optional<prompt::LivePrompt> prompt_;
  std::optional<LiveToast> toast_;
};

}  // namespace brindor::hud::surfaces
