/*
 * Turns a clock and a microphone level into frames and opacities for the pill's bars, waiting
 * symbol and dots. The free functions are stateless curves and geometry; PillMotion keeps what
 * must last between ticks. enter picks the kind that tick then dispatches on, and set_dots_x must
 * have supplied the row's position before the transcribing dots are drawn in place. Pulse and dots
 * follow elapsed time, while the envelope moves one step per live recording tick, so its speed
 * depends on the tick rate.
 */
#include "hud/twin.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brindor::hud::twin {
namespace {

constexpr double kRise = 0.55;
constexpr double kFall = 0.14;
constexpr double kDecay = 0.985;
constexpr double kPillWidth = 130;
constexpr double kPillHeight = 30;

// Floor rather than truncation, so a negative phase wraps: -0.15 becomes 0.85.
double fraction(double value) { return value - std::floor(value); }
double wave(double phase) { return (1 - std::cos(2 * std::numbers::pi * phase)) / 2; }
// The subtraction is unsigned; a clock reading before the start would wrap to a huge span, so it
// counts as zero.
double seconds_between(uint64_t since_ms, uint64_t now_ms) {
  return now_ms >= since_ms ? static_cast<double>(now_ms - since_ms) / 1000.0 : 0.0;
}
bool waiting_presentation(Presentation p) { return p != Presentation::LiveBars; }

}  // namespace

double level_target(double level) {
  // Written as a negation so that NaN also gives 0. The curve lifts quiet input: a level of 0.1
  // gives log10(5) / log10(41), about 0.43.
  if (!(level > 0)) return 0;
  return std::min(std::log10(std::min(level, 1.0) * 40 + 1) / std::log10(41.0), 1.0);
}

double step_envelope(double envelope, double target) {
  const double k = target > envelope ? kRise : kFall;
  // The decay applies to rising steps too, so a steady target of 1 takes the envelope from 0 to
  // 0.54 and settles near 0.97.
  return (envelope + (target - envelope) * k) * kDecay;
}

double pulse_alpha(double seconds, bool reduce_motion) {
  if (reduce_motion) return 1;
  return 1 - 0.65 * wave(fraction(seconds / kPulsePeriodS));
}

Frame bar_frame(size_t index, double value) {
  const double v = std::clamp(value, 0.0, 1.0);
  // Heights run from 2 to 16 around a fixed centre at y 15: value 0 gives y 14, value 1 gives y 7.
  const double h = v * 14 + 2;
  return {31 + 5.0 * static_cast<double>(index), (16 - h) * 0.5 + 7, 3, h, v * 0.6 + 0.4};
}

Frame dimmed_bar_frame(size_t index) { return {31 + 5.0 * static_cast<double>(index), 14, 3, 2, 0.14}; }

TranscribingLayout layout_transcribing(double label_width, double label_height) {
  // The dots and their gap take 33 points. A label 70 wide starts the row at 13.5 and the label at
  // 46.5; from 93 wide on, the row stays at 2 and grows only to the right.
  const double start = std::max((kPillWidth - (label_width + 33)) * 0.5, 2.0);
  return {start, {start + 33, (kPillHeight - label_height) * 0.5, label_width, label_height, 1}};
}

Frame dot_frame(size_t index, double seconds, double dots_x) {
  const double c = wave(fraction(seconds - 0.15 * static_cast<double>(index)));
  // The size swings between 3.6 and 6, and half of it is taken off x, so a dot grows about its
  // centre instead of sliding.
  const double s = (c * 0.4 + 0.6) * 6;
  return {dots_x + 10.0 * static_cast<double>(index) + 3 - s / 2, (kPillHeight - s) * 0.5, s, s, c * 0.6 + 0.4};
}

void PillMotion::enter(stage::PillKind kind, uint64_t now_ms) {
  // Entering the current kind again changes nothing, so repeated calls don't restart the
  // five-second wait or flatten the bars.
  if (kind == kind_) return;
  kind_ = kind;
  if (kind == stage::PillKind::Transcribing) {
    transcribing_since_ms_ = now_ms;
    still_working_ = false;
  }
  if (kind != stage::PillKind::Record) clear_levels();
}

void PillMotion::clear_levels() {
  history_.fill(0);
  envelope_ = 0;
}

std::optional<Motion> PillMotion::tick(uint64_t now_ms, float level, uint8_t waiting, bool reduce_motion,
                                       Glyphs glyphs) {
  if (kind_ == stage::PillKind::Record) return record_tick(now_ms, level, waiting, reduce_motion, glyphs);
  if (kind_ == stage::PillKind::Transcribing) return transcribing_tick(now_ms);
  return std::nullopt;
}

Motion PillMotion::record_tick(uint64_t now_ms, float level, uint8_t waiting, bool reduce_motion, Glyphs glyphs) {
  Presentation presentation = Presentation::LiveBars;
  // Without its glyph a waiting mark of 1 or 2 leaves the live bars in place.
  if (waiting == 1 && glyphs.headphones) presentation = Presentation::Headphones;
  if (waiting == 2 && glyphs.mic) presentation = Presentation::Mic;
  if (waiting == 3) presentation = Presentation::DimmedBars;
  if (shown_ != presentation) {
    const bool was_waiting = shown_ && waiting_presentation(*shown_);
    // The pulse's start is set only on leaving the live bars or on a first waiting tick; moving
    // from one waiting look to another keeps it, so the pulse doesn't jump.
    if (!waiting_presentation(presentation)) {
      waiting_since_ms_.reset();
    } else if (!was_waiting) {
      waiting_since_ms_ = now_ms;
    }
    shown_ = presentation;
  }
  Motion motion;
  motion.presentation = presentation;
  if (presentation == Presentation::Headphones || presentation == Presentation::Mic) {
    motion.symbol_alpha = pulse_alpha(seconds_between(waiting_since_ms_.value_or(now_ms), now_ms), reduce_motion);
    // History is read but not advanced here, so the bars hold still and carry on from the same
    // values afterwards. The dimmed look clears them instead.
    for (size_t i = 0; i < kBars; ++i) motion.bars[i] = bar_frame(i, history_[i]);
    return motion;
  }
  if (presentation == Presentation::DimmedBars) {
    clear_levels();
    for (size_t i = 0; i < kBars; ++i) motion.bars[i] = dimmed_bar_frame(i);
    return motion;
  }
  const double finite = std::isfinite(level) ? static_cast<double>(level) : 0.0;
  envelope_ = step_envelope(envelope_, level_target(finite));
  // The envelope steps on each tick, but a sample is stored only once 55 ms have passed: with
  // ticks 33 ms apart, on every second one. The rotation brings the oldest value to the back,
  // where the newest replaces it.
  if (!last_push_ms_ || now_ms - *last_push_ms_ >= kHistoryStepMs) {
    std::rotate(history_.begin(), history_.begin() + 1, history_.end());
    history_.back() = envelope_;
    last_push_ms_ = now_ms;
  }
  for (size_t i = 0; i < kBars; ++i) motion.bars[i] = bar_frame(i, history_[i]);
  return motion;
}

Motion PillMotion::transcribing_tick(uint64_t now_ms) {
  Motion motion;
  if (!still_working_ && now_ms >= transcribing_since_ms_ + kStillWorkingMs) {
    still_working_ = true;
    // Raised on a single tick, since the flag above latches until transcribing is entered again.
    // The drawing has to lay out the row then, as the new label's width moves the dots.
    motion.relayout = true;
  }
  motion.label = still_working_ ? kStillWorking : kTranscribing;
  const double t = seconds_between(transcribing_since_ms_, now_ms);
  for (size_t i = 0; i < kDots; ++i) motion.dots[i] = dot_frame(i, t, dots_x_);
  return motion;
}

}  // namespace brindor::hud::twin
