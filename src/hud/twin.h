#pragma once
// The natively drawn pill's motion: the level bars' envelope and history
// while recording, the waiting symbol's pulse, the transcribing dots and the
// "Still working" label. `PillMotion` is one pill instance's state; it is
// pure over the clock it is given (milliseconds on the HUD clock), so each
// drawing (the everyday pill, the parity twin, the stage content) keeps one
// and draws what `tick` answers. The tick only moves frames and opacities.
//
// PillMotion keeps the level envelope and 55 ms history; the level arrives through hud::twin_waiting::TWIN_LEVEL_BITS.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "hud/stage.h"

namespace brindor::hud::twin {

inline constexpr size_t kBars = 14;
inline constexpr size_t kDots = 3;
inline constexpr uint64_t kHistoryStepMs = 55;
inline constexpr uint64_t kStillWorkingMs = 5000;
inline constexpr double kPulsePeriodS = 1.4;
inline constexpr std::string_view kTranscribing = "Transcribing";
inline constexpr std::string_view kStillWorking = "Still working";

// The level's target height share: a log curve of the clamped level.
double level_target(double level);
// One envelope step towards `target`: quick to rise, slow to fall, always decaying a little.
double step_envelope(double envelope, double target);
// The waiting symbol's alpha `seconds` into its pulse.
double pulse_alpha(double seconds, bool reduce_motion);

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double opacity = 1;
  bool operator==(const Frame&) const = default;
};
// Bar i drawn from a history value.
Frame bar_frame(size_t index, double value);
Frame dimmed_bar_frame(size_t index);

struct TranscribingLayout {
  double dots_x = 0;
  Frame label;
};
// The dots and the label centred as one row in the 130 point pill.
TranscribingLayout layout_transcribing(double label_width, double label_height);
// Dot i, `seconds` after transcribing began.
Frame dot_frame(size_t index, double seconds, double dots_x);

enum class Presentation : uint8_t { LiveBars, DimmedBars, Headphones, Mic };

struct Motion {
  Presentation presentation = Presentation::LiveBars;
  double symbol_alpha = 1;
  std::array<Frame, kBars> bars{};
  std::array<Frame, kDots> dots{};
  std::string_view label = kTranscribing;
  bool relayout = false;  // the label's text changed: lay the row out again
};

// Which glyphs the icon theme has.
struct Glyphs {
  bool headphones = true;
  bool mic = true;
};

class PillMotion {
 public:
  // A kind other than the current one resets what it owns.
  void enter(stage::PillKind kind, uint64_t now_ms);
  // One step; nothing for a kind that does not move. `waiting` is the
  // microphone's waiting mark (values above 3 count as not waiting).
  std::optional<Motion> tick(uint64_t now_ms, float level, uint8_t waiting, bool reduce_motion, Glyphs glyphs);
  // The transcribing row's first dot, from the drawing's last layout.
  void set_dots_x(double x) { dots_x_ = x; }

  stage::PillKind kind() const { return kind_; }
  double envelope() const { return envelope_; }
  const std::array<double, kBars>& history() const { return history_; }
  bool still_working() const { return still_working_; }

 private:
  Motion record_tick(uint64_t now_ms, float level, uint8_t waiting, bool reduce_motion, Glyphs glyphs);
  Motion transcribing_tick(uint64_t now_ms);
  void clear_levels();

  stage::PillKind kind_ = stage::PillKind::None;
  std::array<double, kBars> history_{};
  double envelope_ = 0;
  std::optional<uint64_t> last_push_ms_;
  std::optional<Presentation> shown_;
  std::optional<uint64_t> waiting_since_ms_;
  uint64_t transcribing_since_ms_ = 0;
  bool still_working_ = false;
  double dots_x_ = 0;
};

}  // namespace brindor::hud::twin
