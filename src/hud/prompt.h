#pragma once
// The long-dictation prompt as drawn natively: what it reads at a moment of
// the HUD clock, its pill buttons, and the live prompt that keeps the drawn
// clock, detail line and countdown bar current once a second.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hud/model.h"
#include "hud/surface_items.h"
#include "platform/surface_view.h"
#include "platform/text_measure.h"

namespace brindor::hud::prompt {

using platform::Para;
using platform::TextStyle;

struct PromptNow {
  std::string title;
  std::string timer;  // "0:59", "1:00", "1:02:03"
  std::optional<std::string> detail;
  double fraction = 0;  // of the time left before the recording stops
  uint64_t second = 0;  // whole seconds of prompt time since the prompt arrived
  bool operator==(const PromptNow&) const = default;
};

struct PromptSource {
  // Prompt time moves in whole seconds; a clock before the arrival reads as the arrival.
  static PromptNow at(const controller::PromptState& prompt, uint64_t clock_ms);
};

// A pill button of the prompt and the toast: 24 high, radius 12.
struct Pbtn {
  struct Mark {
    Para para;
    platform::Face face = platform::Face::System;
  };
  static constexpr double kHeight = 24;
  static constexpr double kRadius = 12;

  std::optional<Mark> mark;
  std::string label;
  std::string_view name;
  double inset_left = 0;
  double inset_right = 0;
  surfaces::ButtonRole role = surfaces::ButtonRole::Plain;
  controller::ButtonId id = controller::ButtonId::None;

  Para label_para() const;
  double label_w(platform::TextMeasure& measure) const;
  double width(platform::TextMeasure& measure) const;
  // Appends the face, the mark and the label; answers the face (the click target).
  controller::Rect place(platform::TextMeasure& measure, std::vector<surfaces::Item>& items, double x, double y) const;
};

// The catalogue keys of the prompt's buttons.
inline constexpr std::string_view kCancelKey = "lr.prompt.cancel";
inline constexpr std::string_view kContinueKey = "lr.prompt.continue";
inline constexpr std::string_view kFinishKey = "lr.prompt.finish";

// A realized prompt: the nodes that change while it shows.
struct LivePrompt {
  bool ticked = false;
  uint64_t last_second = 0;
  controller::PromptState source;
  std::string timer_text;
  std::optional<std::string> detail_text;  // its template at first
  std::optional<platform::SurfaceView::NodeId> timer_view;
  double timer_right = 0;
  std::optional<platform::SurfaceView::NodeId> detail_view;
  std::optional<platform::SurfaceView::NodeId> fill_layer;
  double fill_width = 0;
  double surface_height = 0;
  controller::Rect timer_rect;
};

// One update at the HUD clock: nothing unless the whole second moved (or it
// never ran); then only the changed clock text (kept flush right), detail
// and the countdown, to the nearest thousandth of the bar. True when it rendered.
bool tick_prompt(LivePrompt& live, platform::SurfaceView& view, platform::TextMeasure& measure, uint64_t clock_ms);

// The countdown bar's fill width.
double countdown_width(double full_width, double fraction);

}  // namespace brindor::hud::prompt
