#pragma once
// The record stand-in: while the web page has not yet drawn the record pill,
// a plain capsule is painted over it (the page itself is made transparent),
// so the window that grows into the pill never shows a half-drawn page. Once
// the page reports its pill, the page comes back at once and the capsule
// fades out. Main thread only.
#include <chrono>
#include <memory>
#include <optional>

#include "platform/pill_view.h"

namespace brindor::hud::standin {

inline constexpr double kBorderAlpha = 0.24;
inline constexpr std::chrono::milliseconds kFade{120};
inline constexpr std::chrono::milliseconds kFadeStep{20};
inline constexpr std::chrono::milliseconds kRemoveAfter{250};

// The capsule filling a window of this size, at `alpha` (1 when shown).
platform::PillPicture capsule(double width, double height, double alpha);
// The capsule's alpha `elapsed` into the fade.
double fade_alpha(std::chrono::milliseconds elapsed);

class RecordStandin {
 public:
  explicit RecordStandin(platform::PillViews& views) : views_(views) {}

  // Shows the capsule over the page of `native_window`, or refits the one
  // shown to the new size; the page goes transparent.
  void show(void* native_window, double width, double height);
  // The page back at once; the capsule stays, to fade.
  void reveal_page();
  // The capsule at `alpha`; nothing when none shows.
  void set_alpha(double alpha);
  // Removes the capsule and shows the page.
  void hide();
  bool shown() const { return picture_.has_value(); }

 private:
  platform::PillViews& views_;
  std::unique_ptr<platform::PillView> view_;
  void* window_ = nullptr;
  std::optional<platform::PillPicture> picture_;
};

}  // namespace brindor::hud::standin
