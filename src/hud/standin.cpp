/*
 * Paints a plain capsule over a window's page and hides the page under it; `show` starts this,
 * `reveal_page` and `set_alpha` run the fade, and `hide` ends it.
 */
#include "hud/standin.h"

#include <algorithm>

namespace brindor::hud::standin {

namespace {
constexpr uint8_t kRecordKind = 2;
}  // namespace

platform::PillPicture capsule(double width, double height, double alpha) {
  platform::PillPicture p;
  p.kind = kRecordKind;
  p.capsule = {0, 0, width, height};
  p.radius = height * 0.5;
  p.fill_alpha = alpha;
  p.border_alpha = kBorderAlpha * alpha;
  p.bars_shown = false;
  return p;
}

// At 60 ms of the 120 the alpha is 0.5; a negative `elapsed` is clamped to 1.
double fade_alpha(std::chrono::milliseconds elapsed) {
  if (elapsed >= kFade) return 0;
  return std::clamp(1.0 - static_cast<double>(elapsed.count()) / static_cast<double>(kFade.count()), 0.0, 1.0);
}

void RecordStandin::show(void* native_window, double width, double height) {
  if (!view_ || window_ != native_window) {
    view_ = views_.over_window(native_window);
    window_ = native_window;
  }
  // With no view, `picture_` is left as it was, and the next `show` asks for a view again.
  if (!view_) return;
  picture_ = capsule(width, height, 1);
  view_->paint(picture_);
  view_->set_page_opacity(0);
}

void RecordStandin::reveal_page() {
  if (view_ && picture_) view_->set_page_opacity(1);
}

void RecordStandin::set_alpha(double alpha) {
  if (!view_ || !picture_) return;
  picture_ = capsule(picture_->capsule.width, picture_->capsule.height, alpha);
  view_->paint(picture_);
}

// Fading to alpha 0 leaves `picture_` set, so `shown()` stays true until this runs.
void RecordStandin::hide() {
  if (!view_ || !picture_) return;
  picture_.reset();
  view_->paint(std::nullopt);
  view_->set_page_opacity(1);
}

}  // namespace brindor::hud::standin
