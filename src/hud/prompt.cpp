/*
 * Works out what the long-dictation prompt reads at a clock time, lays out its buttons and
 * refreshes the nodes already drawn. `tick_prompt` asks `PromptSource::at` for the texts and the
 * fraction of time left, then writes the differences to the view and remembers them in
 * `LivePrompt` for the next call. `Pbtn` measures with the same text and faces it draws with, so a
 * width asked for beforehand matches the placed button.
 */
#include "hud/prompt.h"

#include <algorithm>
#include <cmath>

#include "hud/catalogue.h"

namespace brindor::hud::prompt {

using platform::round_half_away;

// Whole seconds since the arrival drive both clocks. With an arrival at 10000, a clock of 12700,
// 60000 ms to the stop and 57500 ms elapsed, `s` is 2, 58000 ms are left, the fraction is about
// 0.967 and the timer gets 59 seconds.
PromptNow PromptSource::at(const controller::PromptState& prompt, uint64_t clock_ms) {
  const uint64_t s = clock_ms < prompt.received_at_ms ? 0 : (clock_ms - prompt.received_at_ms) / 1000;
  const double since = static_cast<double>(s) * 1000.0;
  const double stops = prompt.payload.stops_in_ms;
  const double left = std::max(stops - since, 0.0);
  PromptNow now;
  // A stop time of zero or less gives an empty bar instead of a division by zero.
  now.fraction = stops > 0 ? std::min(left / stops, 1.0) : 0.0;
  copy::PromptContent text = copy::long_recording_prompt(prompt.payload, left);
  now.title = std::move(text.title);
  now.detail = std::move(text.detail);
  const double t = since + prompt.payload.elapsed_ms;
  now.timer = controller::elapsed_clock(t > 0 ? static_cast<uint64_t>(std::floor(t / 1000.0)) : 0);
  now.second = s;
  return now;
}

Para Pbtn::label_para() const {
  return Para::text(TextStyle{std::nullopt, 11.5, 1, surfaces::role_look(role).label, 600}, label);
}

double Pbtn::label_w(platform::TextMeasure& measure) const {
  return measure.face_width(label_para(), platform::Face::System);
}

double Pbtn::width(platform::TextMeasure& measure) const {
  const double mark_w = mark ? measure.face_width(mark->para, mark->face) + 5 : 0;
  return inset_left + mark_w + label_w(measure) + inset_right;
}

namespace {

// Ascender and descender of a font, each to the nearest integer.
double glyph_height(platform::TextMeasure& measure, uint16_t weight, double size) {
  const platform::FontMetrics m = measure.metrics(weight, size, platform::Face::System);
  // The descender is negative below the baseline, hence the sign: 11.2 and -2.7 give 11 + 3 = 14,
  // which `place` centres 5 below the top of the 24 high face.
  return round_half_away(m.ascender) + round_half_away(-m.descender);
}

}  // namespace

controller::Rect Pbtn::place(platform::TextMeasure& measure, std::vector<surfaces::Item>& items, double x,
                             double y) const {
  const controller::Rect face{x, y, width(measure), kHeight};
  items.push_back(surfaces::Item::button_face(face, kRadius, id, role));
  x += inset_left;
  if (mark) {
    const double m = measure.face_width(mark->para, mark->face);
    const double g = glyph_height(measure, mark->para.style.weight, mark->para.style.size);
    items.push_back(surfaces::Item::label("glyph", mark->para, mark->face, {x, y + (kHeight - g) * 0.5, m, g}));
    x += m + 5;
  }
  const double u = glyph_height(measure, 600, 11.5);
  items.push_back(surfaces::Item::text(name, label_para(), {x, y + (kHeight - u) * 0.5, std::ceil(label_w(measure)), u}));
  return face;
}

double countdown_width(double full_width, double fraction) {
  // A third of a 200 wide bar rounds to 333 thousandths, so 66.6.
  const double thousandths = round_half_away(std::clamp(fraction, 0.0, 1.0) * 1000.0);
  return std::max(full_width * thousandths / 1000.0, 0.0);
}

bool tick_prompt(LivePrompt& live, platform::SurfaceView& view, platform::TextMeasure& measure, uint64_t clock_ms) {
  const PromptNow now = PromptSource::at(live.source, clock_ms);
  if (live.ticked && now.second == live.last_second) return false;
  live.ticked = true;
  live.last_second = now.second;
  if (live.timer_view && now.timer != live.timer_text) {
    Para para = Para::text(surfaces::styles::kTimer, now.timer);
    const double w = measure.face_width(para, platform::Face::MonoDigits);
    view.set_text(*live.timer_view, std::move(para));
    view.set_frame(*live.timer_view, {live.timer_right - w, live.timer_rect.y, w, live.timer_rect.height});
    live.timer_text = now.timer;
  }
  // A prompt without a detail leaves the drawn line as it is.
  if (live.detail_view && now.detail && now.detail != live.detail_text) {
    view.set_text(*live.detail_view, Para::text(surfaces::styles::kDetail, *now.detail));
    live.detail_text = now.detail;
  }
  if (live.fill_layer) view.set_fill_width(*live.fill_layer, countdown_width(live.fill_width, now.fraction));
  return true;
}

}  // namespace brindor::hud::prompt
