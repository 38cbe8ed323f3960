/*
 * Turns a pill kind, a capsule rectangle and the moving values of a recording into one picture,
 * and paints that picture through the view. `apply` builds the picture from rest or drops it,
 * `set_capsule` overwrites its frame and look, and `tick` overwrites its bars, glyph, label and
 * dots from the motion. The three share `picture_` and `motion_` under one lock, and an empty
 * `picture_` means a hidden pill, which `set_capsule` and `tick` leave alone.
 */
#include "hud/pill.h"

namespace brindor::hud::pill {
namespace {

platform::PillPart as_part(const twin::Frame& f) { return {f.x, f.y, f.width, f.height, f.opacity}; }

platform::PillGlyph glyph_of(twin::Presentation p) {
  if (p == twin::Presentation::Mic) return platform::PillGlyph::Mic;
  if (p == twin::Presentation::Headphones) return platform::PillGlyph::Headphones;
  return platform::PillGlyph::None;
}

}  // namespace

std::optional<platform::PillPicture> rest_picture(stage::PillKind kind, const platform::ViewRect& capsule,
                                                  platform::PillLabelSize label) {
  const auto look = stage::look_of(kind);
  if (!look) return std::nullopt;
  platform::PillPicture p;
  p.kind = static_cast<uint8_t>(kind);
  p.capsule = capsule;
  p.radius = look->radius;
  p.border_alpha = look->border_alpha;
  p.fill_alpha = look->fill_alpha;
  if (kind == stage::PillKind::Record) {
    p.bars_shown = true;
    for (size_t i = 0; i < twin::kBars; ++i) p.bars[i] = as_part(twin::bar_frame(i, 0));
  }
  if (kind == stage::PillKind::Transcribing) {
    const auto row = twin::layout_transcribing(label.width, label.height);
    p.label = std::string(twin::kTranscribing);
    p.label_frame = as_part(row.label);
    for (size_t i = 0; i < twin::kDots; ++i) p.dots[i] = as_part(twin::dot_frame(i, 0, row.dots_x));
  }
  return p;
}

platform::ViewRect own_capsule(stage::PillKind kind) {
  const auto look = stage::look_of(kind);
  if (!look) return {};
  return {0, 0, look->width, look->height};
}

void Pill::apply(stage::PillKind kind, const platform::ViewRect& capsule, uint64_t now_ms) {
  std::lock_guard lock(mu_);
  if (kind == stage::PillKind::None) {
    motion_.enter(kind, now_ms);
    picture_.reset();
    view_.paint(std::nullopt);
    return;
  }
  // The old kind is read before `enter` is given the new one; afterwards the two could no longer
  // be compared.
  const bool entered = motion_.kind() != kind;
  motion_.enter(kind, now_ms);
  // Applying the kind already shown moves just the capsule, so the label, the glyph and the bar
  // and dot frames reached so far stay. The picture built here is never empty, because `look_of`
  // has a look for each kind but None, and None has returned above.
  if (entered || !picture_) {
    picture_ = rest_picture(kind, capsule, view_.measure_label(twin::kTranscribing));
    if (kind == stage::PillKind::Transcribing) motion_.set_dots_x(picture_->label_frame.x - 33);
  } else {
    picture_->capsule = capsule;
  }
  view_.paint(picture_);
}

void Pill::set_capsule(const stage::FrameStep& step) {
  std::lock_guard lock(mu_);
  if (!picture_) return;
  picture_->capsule = {step.rect.x, step.rect.y, step.rect.width, step.rect.height};
  picture_->radius = step.radius;
  picture_->border_alpha = step.border_alpha;
  picture_->fill_alpha = step.fill_alpha;
  view_.paint(picture_);
}

// The caller holds `mu_`, which is not recursive, and has checked that `picture_` is set.
void Pill::lay_out_label_locked(std::string_view text) {
  const auto size = view_.measure_label(text);
  const auto row = twin::layout_transcribing(size.width, size.height);
  picture_->label = std::string(text);
  picture_->label_frame = as_part(row.label);
  motion_.set_dots_x(row.dots_x);
}

void Pill::tick(uint64_t now_ms, float level, uint8_t waiting) {
  std::lock_guard lock(mu_);
  if (!picture_) return;
  const twin::Glyphs glyphs{view_.has_glyph(platform::PillGlyph::Headphones), view_.has_glyph(platform::PillGlyph::Mic)};
  auto motion = motion_.tick(now_ms, level, waiting, view_.reduce_motion(), glyphs);
  if (!motion) return;
  if (motion_.kind() == stage::PillKind::Record) {
    picture_->glyph = glyph_of(motion->presentation);
    picture_->glyph_alpha = motion->symbol_alpha;
    // Glyph and bars exclude each other. The bar frames are still written while a glyph stands in
    // their place, so they are current when it goes.
    picture_->bars_shown = picture_->glyph == platform::PillGlyph::None;
    for (size_t i = 0; i < twin::kBars; ++i) picture_->bars[i] = as_part(motion->bars[i]);
  } else {
    if (motion->relayout || picture_->label != motion->label) {
      lay_out_label_locked(motion->label);
      // The dots follow the new row at once.
      motion = motion_.tick(now_ms, level, waiting, view_.reduce_motion(), glyphs);
    }
    for (size_t i = 0; i < twin::kDots; ++i) picture_->dots[i] = as_part(motion->dots[i]);
  }
  view_.paint(picture_);
}

stage::PillKind Pill::kind() const {
  std::lock_guard lock(mu_);
  return motion_.kind();
}

std::optional<platform::PillPicture> Pill::picture() const {
  std::lock_guard lock(mu_);
  return picture_;
}

}  // namespace brindor::hud::pill
