// The surfaces with the real measurer (Pango over Cairo): the text rules
// that hold for any font, and every surface kind drawn to a PNG in the build
// folder (hud-surfaces/) for a person to look at, each the size of its panel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "hud/surfaces.h"
#include "platform/gtk/cairo_surface_view.h"
#include "platform/gtk/pango_text_measure.h"

namespace brindor::hud::surfaces {
namespace {

using platform::Para;
using platform::Run;

// Font metrics differ between machines, so widths are compared with measured ones, while line
// heights are exact because they come from the style alone.
TEST(PangoTextMeasure, FixedLinesAreExactAndTheWidestLineNeverPassesItsLimit) {
  platform::gtk::PangoTextMeasure measure;
  const Para one = Para::text(styles::kDetail, "One line");
  EXPECT_EQ(measure.height_at(one, 300), 15) << "floor(11.5 x 1.35)";
  const Para two = Para::text(styles::kDetail, "Two words that wrap onto a second line");
  // Sixty percent of the natural width is too little for one line and enough for two. Each line is
  // floored before the lines are added: 15 + 15 = 30, where flooring the sum of 2 x 15.525 would
  // give 31.
  const double narrow = std::ceil(measure.natural_width(two) * 0.6);
  EXPECT_EQ(measure.height_at(two, narrow), 30);

  // With no space to break at, the word would stay on one line wider than 60 if lines could end
  // only between words. The width of 10'000 gives the height of a single line to compare with.
  const Para word = Para::text(styles::kSurfaceTitle, "Unbreakablewordthatisfarwiderthanitsline");
  EXPECT_LE(measure.widest_line(word, 60), 60);
  EXPECT_GT(measure.height_at(word, 60), measure.height_at(word, 10'000)) << "a long word breaks between characters";
}

TEST(PangoTextMeasure, AnEmptyKeyIsStillAFullChipAndTheIconIsEighteenWide) {
  platform::gtk::PangoTextMeasure measure;
  const platform::KeyChip chip = platform::key_chip(11.5);
  const double empty = measure.natural_width(Para{styles::kDetail, {Run::key("")}});
  // A chip has a least width, the largest of three sizes, and it is rounded up after the choice.
  // An empty label adds nothing to that, and the last check shows that "Ctrl" needs more.
  EXPECT_EQ(empty, std::ceil(std::max({chip.insets + 2, chip.s * 1.6, chip.s * 1.44 + 2})));
  EXPECT_EQ(measure.natural_width(Para{styles::kDetail, {Run::icon()}}), platform::kIconWidth);
  EXPECT_GT(measure.natural_width(Para{styles::kDetail, {Run::key("Ctrl")}}), empty);
}

TEST(PangoTextMeasure, RegularNeverAsksForAnAxisAndOtherWeightsFallBackWithoutOne) {
  platform::gtk::PangoTextMeasure measure;
  EXPECT_EQ(measure.resolved_weight(400), 400);
  // The installed font decides the answer. With a weight axis 650 and 500 come back as asked;
  // without one they become 700 and 400. A mix such as 650 with 400 fails the comparison below.
  const uint16_t heavy = measure.resolved_weight(650);
  EXPECT_TRUE(heavy == 650 || heavy == 700) << heavy;
  const uint16_t medium = measure.resolved_weight(500);
  EXPECT_TRUE(medium == 500 || medium == 400) << medium;
  EXPECT_EQ(heavy == 650, medium == 500) << "one font, with or without its axis";
  const platform::FontMetrics m = measure.metrics(650, 13.5, platform::Face::System);
  EXPECT_GT(m.ascender, 0);
  EXPECT_LT(m.descender, 0);
}

std::filesystem::path out_folder() {
  // An unset variable gives null, and then the folder compiled into the test is used. Creating a
  // folder that already exists is no error, so the pictures of a later run replace the earlier
  // ones.
  const char* build = std::getenv("BRINDOR_BUILD_DIR");
  std::filesystem::path folder = std::filesystem::path(build ? build : BRINDOR_TEST_BUILD_DIR) / "hud-surfaces";
  std::filesystem::create_directories(folder);
  return folder;
}

struct Drawn {
  int width = 0;
  int height = 0;
  size_t bright = 0;  // pixels of text or a blue button
};

// An unreadable file returns the zeroed result, so the size checks in the caller fail with the
// surface's name. Cairo hands back an error surface rather than null, which is why it is destroyed
// on that path too.
Drawn read_png(const std::filesystem::path& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  Drawn out;
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return out;
  }
  out.width = cairo_image_surface_get_width(image);
  out.height = cairo_image_surface_get_height(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // Rows are a stride apart, which may be more than width x 4, so the row offset must not be
  // worked out from the width. The bytes belong to the image, which therefore lives until the loop
  // ends.
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const unsigned char* px = data + y * stride + x * 4;  // B G R A
      if (px[3] > 200 && (px[0] > 0x70 || px[2] > 0x70)) ++out.bright;
    }
  }
  cairo_surface_destroy(image);
  return out;
}

// The first of each pair becomes the PNG's file name, so the names must differ or one picture
// would overwrite another.
std::vector<std::pair<std::string, Content>> every_kind() {
  std::vector<std::pair<std::string, Content>> out;
  copy::CueContent plain;
  plain.title = "Microphone is quiet";
  plain.detail = "Check that the right input is selected.";
  plain.action = copy::CueAction{"Open settings", "microphone"};
  out.emplace_back("cue", plain);
  copy::CueContent note;
  note.title = "Headphones connected";
  note.detail = "";
  note.note = copy::CueNote{"Your {icon} headset has a microphone.", "Brindor can listen through it.",
                            std::string("Use it for dictation?"), "Help", "No", copy::NoteYes{"Yes", "headset"}};
  out.emplace_back("note-cue", note);
  BannerSurface plain_banner;
  plain_banner.title = "Model ready";
  plain_banner.detail = "Dictation now runs on this computer.";
  plain_banner.cta = "Open";
  plain_banner.plain = true;
  out.emplace_back("plain-banner", plain_banner);
  BannerSurface error;
  error.title = "Could not paste";
  error.segments = {{copy::DetailSegment::Kind::Text, "The text is on the clipboard. Press "},
                    {copy::DetailSegment::Kind::Keycap, "Ctrl"},
                    {copy::DetailSegment::Kind::Keycap, "V"},
                    {copy::DetailSegment::Kind::Text, " to paste it."}};
  for (const auto& s : error.segments) error.detail += s.text;
  error.cta = "Open history";
  out.emplace_back("error-banner", error);
  BannerSurface degraded;
  degraded.title = "Microphone access is off";
  degraded.detail = "Dictation needs the microphone.";
  degraded.cta = "Open settings";
  degraded.degraded = true;
  out.emplace_back("degraded-banner", degraded);
  controller::PromptState prompt;
  // 3'723 seconds is 1:02:03, so the picture shows the timer in its longer form with hours, and
  // the low disk adds the detail line.
  prompt.payload.elapsed_ms = 3'723'000;
  prompt.payload.stops_in_ms = 90'000;
  prompt.payload.disk_low = true;
  out.emplace_back("prompt", PromptSurface{prompt, 30'000});
  copy::ToastContent toast;
  toast.title = "Recording cancelled";
  toast.undo = true;
  toast.window_ms = 5000;
  toast.note = "Kept for 24 hours";
  // 3000 of 5000 ms are left, so the bar is drawn at 0.6. The toast is paused, since the clock of
  // 30'000 used for drawing would otherwise be far past its end.
  out.emplace_back("toast", ToastSurface{toast, 3000, 0, true});
  return out;
}

TEST(SurfacePictures, EveryKindIsDrawnToAPngOfItsPanelSize) {
  platform::gtk::PangoTextMeasure measure;
  platform::gtk::CairoSurfaceView view(measure);
  // One view and one realizer serve every kind in turn, so each realize call must replace what the
  // one before it left in the view. The PNG is written after it, from what the view then holds.
  Realizer realizer(view, measure);
  const auto folder = out_folder();
  for (const auto& [name, content] : every_kind()) {
    const Layout drawn = layout(content, measure);
    realizer.realize(drawn, false, 30'000);
    const auto path = folder / (name + ".png");
    ASSERT_TRUE(view.write_png(path)) << name;
    const Drawn png = read_png(path);
    // A picture has whole pixels, so a fractional panel size is rounded up. The panel may be
    // narrower than the surface but must fill its height, hence the exact comparison of the two
    // heights.
    EXPECT_EQ(png.width, static_cast<int>(std::ceil(drawn.chrome.width))) << name;
    EXPECT_EQ(png.height, static_cast<int>(std::ceil(drawn.chrome.height))) << name;
    EXPECT_EQ(drawn.chrome.height, drawn.size.height) << name;
    EXPECT_GT(png.bright, 40u) << name << ": nothing but the panel was drawn";
  }
  realizer.unrealize();
  EXPECT_FALSE(view.write_png(folder / "nothing.png")) << "an empty view draws nothing";
}

}  // namespace
}  // namespace brindor::hud::surfaces
