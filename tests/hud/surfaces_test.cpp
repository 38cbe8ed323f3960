// Native HUD surfaces over the stand-in measurer (fixed advances, so every
// size and target below is exact): the layout of each surface kind, the
// prompt's clock and once-a-second re-render, the toast's undo bar and fade,
// and the published targets a click tap reads.
#include <gtest/gtest.h>

#include <set>

#include "hud/surfaces.h"
#include "platform/sim/sim_surface_view.h"
#include "platform/sim/sim_text_measure.h"

namespace brindor::hud::surfaces {
namespace {

using controller::ButtonId;
using controller::Rect;

void expect_rect(const Rect& got, const Rect& want, const std::string& what) {
  // The tolerance absorbs rounding in sums of fractional advances such as 8.1. Four separate
  // checks let a failure show which side moved.
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.width, want.width, 1e-9) << what;
  EXPECT_NEAR(got.height, want.height, 1e-9) << what;
}

// Returns the first match, or null when the layout has no such item. The pointer refers into the
// layout's own list, so the layout must outlive it.
const Item* item_named(const Layout& layout, std::string_view name) {
  for (const Item& item : layout.items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// Gives text of a known length: 12 words of four letters with 11 spaces make 59 characters. Zero
// words give an empty string.
std::string words(size_t n, std::string_view word) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + std::string(word);
  return out;
}

copy::CueContent cue(std::string title, std::string detail = {}) {
  copy::CueContent c;
  c.title = std::move(title);
  c.detail = std::move(detail);
  return c;
}

BannerSurface error_banner(std::string title, std::vector<copy::DetailSegment> detail, std::optional<std::string> cta) {
  BannerSurface b;
  b.title = std::move(title);
  // The plain detail is joined before the segments are moved into the banner, because the move
  // leaves the parameter without its text.
  for (const auto& s : detail) b.detail += s.text;
  b.segments = std::move(detail);
  b.cta = std::move(cta);
  return b;
}

// One row of the layout table. The natural size is what the content asks for; the size is what
// remains after the least and greatest limits, and an overflow records a natural height above the
// limit beside that limit.
struct Expected {
  std::string name;
  Content content;
  Size size;
  Size natural;
  std::optional<Overflow> overflow;
  // Kept apart from the size because the panel can be narrower than its surface: the overflowing
  // banner draws 397 inside 400.
  double chrome_width;
  std::vector<std::pair<std::string, Rect>> items;  // by name
  std::vector<Target> targets;
};

std::vector<Expected> table() {
  // Text widths are rounded up. In the first row 40.5 becomes 41, and 14 on each side makes 69,
  // which is raised to 120. The title is then centred at (120 - 41) / 2 = 39.5.
  std::vector<Expected> rows;
  // "Hello": 5 x 8.1 = 40.5 wide; one line of 17.
  rows.push_back({"cue, title only", cue("Hello"), {120, 37}, {69, 37}, std::nullopt, 120,
                  {{"title", {39.5, 10, 41, 17}}}, {}});
  // 59 characters wrap at 412 into 10 + 2 words; the block shrinks to the widest line plus one.
  rows.push_back({"cue, wrapped title", cue(words(12, "abcd")), {426, 54}, {426, 54}, std::nullopt, 426,
                  {{"title", {14, 10, 398, 34}}}, {}});
  // A detail of 20 words wraps into 14 + 6; the block shrinks to its first line.
  rows.push_back({"cue, two-line detail", cue("Hi", words(20, "abcd")), {426, 70}, {426, 70}, std::nullopt, 426,
                  {{"title", {14, 10, 398, 17}}, {"detail", {14, 30, 398, 30}}}, {}});
  {
    // The detail is the wider text at 46, so the button starts at 14 + 46 + 12 = 72. Its label of
    // 29 has 12 on each side, giving 53, and 10 after it ends the panel at 135. Both are centred
    // in the height: (55 - 26) / 2 = 14.5.
    copy::CueContent c = cue("Mic", "Check it");
    c.action = copy::CueAction{"Open", "microphone"};
    rows.push_back({"cue with detail and action", c, {135, 55}, {135, 55}, std::nullopt, 135,
                    {{"title", {14, 10, 46, 17}}, {"detail", {14, 30, 46, 15}}, {"action", {84, 21.5, 29, 12}}},
                    {{ButtonId::CueAction, {72, 14.5, 53, 26}}}});
  }
  {
    // The buttons are placed from the right edge: No ends at 400 - 14 = 386 and Help ends 8 before
    // No begins, at 337. Each is its label plus 13 on both sides, so 30 becomes 56 and 15 becomes
    // 41.
    copy::CueContent c = cue("T");
    c.note = copy::CueNote{"Tap {icon} now", "S", std::nullopt, "Help", "No", std::nullopt};
    rows.push_back({"note cue, help and no", c, {400, 124}, {400, 124}, std::nullopt, 400,
                    {{"title", {14, 12, 372, 16}}, {"teach", {14, 34, 372, 17}}, {"second", {14, 57, 372, 17}},
                     {"help", {294, 93, 30, 12}}, {"no", {358, 93, 15, 12}}},
                    {{ButtonId::CueHelp, {281, 86, 56, 26}}, {ButtonId::CueNo, {345, 86, 41, 26}}}});
  }
  {
    // The content asks for 14 + 41 + 12 + 36 + 10 = 113. The 7 added to reach 120 is split, so
    // everything moves right by 3.5. The body target covers the whole panel and comes last, so the
    // button wins where they overlap.
    BannerSurface b;
    b.title = "Ready";
    b.cta = "Go";
    b.plain = true;
    rows.push_back({"plain banner with a call to action", b, {120, 43}, {113, 43}, std::nullopt, 120,
                    {{"title", {17.5, 13, 41, 17}}, {"cta", {81.5, 14, 14, 15}}},
                    {{ButtonId::BannerCta, {70.5, 10, 36, 23}}, {ButtonId::BannerBody, {0, 0, 120, 43}}}});
  }
  // The height of 82 is raised to 88 and the text moves down by half of the 6, from 12 to 15,
  // while the dismiss mark keeps its place at 8. Targets are larger than what is drawn: the link
  // grows by 6 at each side and 4 above and below.
  rows.push_back({"error banner with keycap detail and link",
                  error_banner("Oops", {{copy::DetailSegment::Kind::Text, "Press "},
                                        {copy::DetailSegment::Kind::Keycap, "V"}},
                               "Open"),
                  {280, 88}, {98, 82}, std::nullopt, 280,
                  {{"title", {33, 15, 215, 14}}, {"detail", {14, 33, 252, 15}}, {"cta", {14, 58, 28, 15}},
                   {"dismiss", {260, 8, 8, 16}}},
                  {{ButtonId::BannerDismiss, {256, 6, 16, 20}},
                   {ButtonId::BannerCta, {8, 54, 40, 23}},
                   {ButtonId::BannerBody, {0, 0, 280, 88}}}});
  // Wider than 400: drawn at the shrunk width; a seven-line detail overflows 140.
  rows.push_back({"error banner, wide and overflowing",
                  error_banner(words(12, "abcd"), {{copy::DetailSegment::Kind::Text, words(80, "abcd")}}, std::nullopt),
                  {400, 140}, {2323, 159}, Overflow{159, 140}, 397,
                  {{"title", {33, 12, 332, 27}}, {"detail", {14, 42, 369, 105}}, {"dismiss", {377, 8, 8, 16}}},
                  {{ButtonId::BannerDismiss, {373, 6, 16, 20}}, {ButtonId::BannerBody, {0, 0, 397, 140}}}});
  {
    BannerSurface b = error_banner("Allow", {{copy::DetailSegment::Kind::Text, "Needed"}}, "Open");
    // The height adds up as 12 + 14 + 3 + 15 + 10 + 23 + 12 = 89, just above the least height of
    // 88, so nothing is shifted here.
    b.degraded = true;
    rows.push_back({"degraded banner", b, {280, 89}, {78, 89}, std::nullopt, 280,
                    {{"title", {14, 12, 252, 14}}, {"detail", {14, 29, 252, 15}}, {"cta", {25, 58, 28, 15}}},
                    {{ButtonId::DegradedCta, {14, 54, 50, 23}}}});
    // The row above holds its own copy, so the banner can be changed and used again. Without the
    // button the content needs 56, and half of the 32 added to reach 88 moves the title from 12 to
    // 28. No target is left, not even for the body.
    b.cta.reset();
    rows.push_back({"degraded banner without a call to action", b, {280, 88}, {69, 56}, std::nullopt, 280,
                    {{"title", {14, 28, 252, 14}}}, {}});
  }
  return rows;
}

TEST(SurfaceLayout, EveryKindHasItsSizeItemsAndTargets) {
  platform::sim::SimTextMeasure measure;
  for (Expected& row : table()) {
    const Layout got = layout(row.content, measure);
    EXPECT_EQ(got.size, row.size) << row.name;
    EXPECT_EQ(got.natural, row.natural) << row.name;
    EXPECT_EQ(got.overflow, row.overflow) << row.name;
    EXPECT_EQ(got.chrome.width, row.chrome_width) << row.name;
    EXPECT_EQ(got.chrome.height, row.size.height) << row.name;
    // Items are looked up by name, so a row may leave out those it does not care about, such as
    // button faces. The null check stops the test before the pointer is used.
    for (const auto& [name, rect] : row.items) {
      const Item* item = item_named(got, name);
      ASSERT_NE(item, nullptr) << row.name << ": no item " << name;
      expect_rect(item->rect, rect, row.name + ": " + name);
    }
    // Targets are compared in full and in order, because a click goes to the first one that holds
    // it. Equal counts must be asserted first, or the loop could read past the end of the shorter
    // list.
    ASSERT_EQ(got.targets.size(), row.targets.size()) << row.name;
    for (size_t i = 0; i < row.targets.size(); ++i) {
      EXPECT_EQ(got.targets[i].id, row.targets[i].id) << row.name << " target " << i;
      expect_rect(got.targets[i].rect, row.targets[i].rect, row.name + " target");
    }
    EXPECT_EQ(got.label, title_of(row.content)) << row.name;
  }
}

TEST(SurfaceLayout, ANoteCueWithAQuestionMakesYesPrimaryAndATeachIconOnlyOnce) {
  platform::sim::SimTextMeasure measure;
  copy::CueContent c = cue("Switch?");
  c.note = copy::CueNote{"a {icon} b {icon}", "S", std::string("Use it?"), "Help", "No", copy::NoteYes{"Yes", "dev"}};
  const Layout with_question = layout(c, measure);
  std::vector<ButtonRole> roles;
  for (const Item& item : with_question.items) {
    if (item.kind == Item::Kind::ButtonFace) roles.push_back(item.role);
  }
  // Faces are listed from left to right, so the middle one is Yes, the single primary button. The
  // last target ends at 386, the panel's 400 less its margin of 14.
  EXPECT_EQ(roles, (std::vector<ButtonRole>{ButtonRole::Plain, ButtonRole::Primary, ButtonRole::Plain}));
  ASSERT_EQ(with_question.targets.size(), 3u);
  EXPECT_EQ(with_question.targets[2].rect.x + with_question.targets[2].rect.width, 386);
  const Item* teach = item_named(with_question, "teach");
  ASSERT_NE(teach, nullptr);
  // The first {icon} splits the text into runs around an icon; the second stays in the text as
  // written.
  EXPECT_EQ(teach->para->runs, (std::vector<platform::Run>{platform::Run::plain("a "), platform::Run::icon(),
                                                            platform::Run::plain(" b {icon}")}));

  // The yes answer is still set, so the missing question alone must keep every button plain.
  c.note->question.reset();
  const Layout without = layout(c, measure);
  for (const Item& item : without.items) {
    if (item.kind == Item::Kind::ButtonFace) {
      EXPECT_EQ(item.role, ButtonRole::Plain);
    }
  }
}

// The two durations hold at the moment of receipt. A later clock adds the time since then to the
// elapsed part and takes it from the part that is left.
controller::PromptState prompt_state(double elapsed_ms, double stops_in_ms, uint64_t received_at,
                                     std::optional<bool> disk_low = std::nullopt) {
  controller::PromptState p;
  p.payload.recording_id = "r1";
  p.payload.elapsed_ms = elapsed_ms;
  p.payload.stops_in_ms = stops_in_ms;
  p.payload.disk_low = disk_low;
  p.received_at_ms = received_at;
  return p;
}

TEST(SurfaceLayout, ThePromptIsFixedWithItsButtonsRightAlignedAndTheBarAtTheBottom) {
  platform::sim::SimTextMeasure measure;
  // The clock equals the time of receipt, so no time has passed: the timer shows the 59 seconds as
  // sent and the bar is full.
  const Layout plain = layout(PromptSurface{prompt_state(59'000, 120'000, 1000), 1000}, measure);
  EXPECT_EQ(plain.size, (Size{320, 88}));
  EXPECT_EQ(plain.chrome, (platform::Chrome{320, 88, 14, 0.24}));
  EXPECT_FALSE(plain.overflow);
  // The timer ends at 320 - 14 = 306, and the title takes what is left before it, less a gap of 8:
  // 283 - 8 - 14 = 261.
  expect_rect(item_named(plain, "title")->rect, {14, 21.5, 261, 14}, "title");
  expect_rect(item_named(plain, "timer")->rect, {283, 23.5, 23, 11}, "timer");
  EXPECT_EQ(item_named(plain, "timer")->para->joined(), "0:59");
  ASSERT_EQ(plain.targets.size(), 3u);
  EXPECT_EQ(plain.targets[0].id, ButtonId::PromptCancel);
  EXPECT_EQ(plain.targets[1].id, ButtonId::PromptFinish);
  EXPECT_EQ(plain.targets[2].id, ButtonId::PromptContinue);
  // The three buttons end at 306 with gaps of 6: 73.2 + 68 + 6 = 147.2, then 147.2 + 73.6 + 6 =
  // 226.8, and 226.8 + 79.2 = 306.
  expect_rect(plain.targets[0].rect, {73.2, 42.5, 68, 24}, "cancel");
  expect_rect(plain.targets[1].rect, {147.2, 42.5, 73.6, 24}, "finish");
  expect_rect(plain.targets[2].rect, {226.8, 42.5, 79.2, 24}, "continue");
  expect_rect(item_named(plain, "cancel")->rect, {91.8, 49, 42, 11}, "cancel label");
  const Item& bar = plain.items.back();
  EXPECT_EQ(bar.kind, Item::Kind::Bar);
  expect_rect(bar.rect, {14, 82, 292, 2}, "bar");
  EXPECT_FALSE(bar.drain);
  EXPECT_EQ(bar.fraction, 1);

  // A disk warning adds the detail line and moves the buttons down by it.
  const Layout disk = layout(PromptSurface{prompt_state(0, 300'000, 0, true), 0}, measure);
  ASSERT_NE(item_named(disk, "detail"), nullptr);
  expect_rect(item_named(disk, "detail")->rect, {14, 29.5, 292, 15}, "detail");
  // The detail takes 15 and a gap of 3. The block stays centred, so half of that 18 goes up and
  // half goes down, and the buttons move from 42.5 to 51.5. The bar is tied to the panel's bottom
  // and stays at 82.
  EXPECT_EQ(disk.targets[0].rect.y, 51.5);
  expect_rect(disk.items.back().rect, {14, 82, 292, 2}, "bar");
}

TEST(SurfaceLayout, TheToastPlacesUndoAndItsDrainingBarOrItsNote) {
  platform::sim::SimTextMeasure measure;
  copy::ToastContent undo;
  undo.title = "Cancelled";
  undo.undo = true;
  undo.window_ms = 5000;
  // The numbers after the content are the time left and the clock at which that was true; the flag
  // says whether the toast is paused. With 2000 of 5000 ms left the bar stands at 0.4.
  const Layout with_undo = layout(ToastSurface{undo, 2000, 0, false}, measure);
  EXPECT_EQ(with_undo.size, (Size{320, 64}));
  expect_rect(item_named(with_undo, "title")->rect, {14, 24, 226.4, 14}, "title");
  ASSERT_EQ(with_undo.targets.size(), 1u);
  expect_rect(with_undo.targets[0].rect, {250.4, 19, 55.6, 24}, "undo");
  const Item& bar = with_undo.items.back();
  expect_rect(bar.rect, {14, 58, 292, 2}, "bar");
  EXPECT_TRUE(bar.drain);
  EXPECT_DOUBLE_EQ(bar.fraction, 0.4);

  copy::ToastContent note;
  note.title = "Saved";
  note.note = "Kept for a day";
  const Layout with_note = layout(ToastSurface{note, 0, 0, false}, measure);
  // With no undo button the title gets the full 292 between the margins, where it had 226.4 beside
  // the button.
  expect_rect(item_named(with_note, "title")->rect, {14, 16, 292, 14}, "title");
  expect_rect(item_named(with_note, "note")->rect, {14, 37, 292, 14}, "note");
  EXPECT_TRUE(with_note.targets.empty());
}

TEST(SurfaceContent, OnlyTheSurfaceThePageReportsHasNativeContent) {
  controller::Scene scene;
  scene.surface = controller::Surface::Cue;
  copy::CueContent waiting = cue("Waiting");
  waiting.status = true;
  scene.content = controller::CueScene{"mic_waiting", waiting};
  EXPECT_FALSE(content_for(scene, "cue")) << "the status cue is drawn inside the pill";
  scene.content = controller::CueScene{"x", cue("Plain")};
  EXPECT_TRUE(content_for(scene, "cue"));
  // The scene still holds a cue, so asking for a banner must give nothing: the name asked for and
  // the scene's surface have to agree.
  EXPECT_FALSE(content_for(scene, "banner"));

  scene.surface = controller::Surface::Banner;
  controller::BannerScene banner;
  banner.title = "Oops";
  banner.detail = {{copy::DetailSegment::Kind::Text, "Press "}, {copy::DetailSegment::Kind::Keycap, "V"}};
  banner.cta = copy::NavCta{"Open", "home"};
  scene.content = banner;
  const auto content = content_for(scene, "banner");
  ASSERT_TRUE(content);
  const auto& b = std::get<BannerSurface>(*content);
  // The segments are joined into one plain string, and of the call to action the banner takes the
  // label, not its destination.
  EXPECT_EQ(b.detail, "Press V");
  EXPECT_EQ(b.cta, "Open");
}

// ---- the prompt clock ----------------------------------------------------------

TEST(PromptClock, ReadsMinutesThenHoursInWholeSeconds) {
  struct Case {
    double elapsed_ms;
    uint64_t clock;
    std::string timer;
  };
  // All cases were received at clock 1000. At 1999 the elapsed time is 59'999 ms and still reads
  // 0:59, since parts of a second are dropped and not rounded. The hour appears at 3'600 seconds,
  // and from then on minutes have two digits.
  const std::vector<Case> cases{{59'000, 1000, "0:59"},        {59'000, 1999, "0:59"},  {59'000, 2000, "1:00"},
                                {3'599'000, 1000, "59:59"},    {3'599'000, 2000, "1:00:00"},
                                {3'723'000, 1000, "1:02:03"},  {0, 0, "0:00"}};
  for (const Case& c : cases) {
    EXPECT_EQ(prompt::PromptSource::at(prompt_state(c.elapsed_ms, 60'000, 1000), c.clock).timer, c.timer)
        << c.elapsed_ms << " at " << c.clock;
  }
  // A clock earlier than the receipt counts as no time passed. Both are unsigned, so a plain
  // subtraction of 5000 from 1000 would wrap to a huge number.
  const auto early = prompt::PromptSource::at(prompt_state(10'000, 60'000, 5000), 1000);
  EXPECT_EQ(early.second, 0u);
  EXPECT_EQ(early.fraction, 1);
  EXPECT_EQ(early.timer, "0:10");
  // With no time to stop in, the fraction is 0 rather than the result of dividing by zero.
  EXPECT_EQ(prompt::PromptSource::at(prompt_state(0, 0, 0), 3000).fraction, 0);
  // The bar moves in whole seconds like the timer: 15'500 ms counts as 15 seconds, which leaves 45
  // of 60, or 0.75.
  EXPECT_DOUBLE_EQ(prompt::PromptSource::at(prompt_state(0, 60'000, 0), 15'500).fraction, 0.75);
}

TEST(PromptClock, A30HzTickReRendersOncePerSecondAndKeepsTheClockFlushRight) {
  platform::sim::SimTextMeasure measure;
  platform::sim::SimSurfaceView view;
  Realizer realizer(view, measure);
  const auto state = prompt_state(597'000, 120'000, 1000);
  // The true asks for the surface to be announced. It is spoken once at this call, and the ticks
  // below must not repeat it.
  realizer.realize(layout(PromptSurface{state, 1000}, measure), true, 1000);
  ASSERT_TRUE(realizer.prompt_live());
  const platform::ViewNode* timer = view.find("timer");
  ASSERT_NE(timer, nullptr);
  // The right edge is saved as a number before the ticks, and the node is looked up again after
  // them, so nothing depends on the old pointer.
  const double right = timer->frame.x + timer->frame.width;
  EXPECT_EQ(view.text_changes("timer"), 0u) << "the realized text is current";

  // A manual clock at 30 Hz for four seconds: 9:57 -> 9:58 -> 9:59 -> 10:00 -> 10:01.
  for (uint64_t clock = 1000; clock <= 5000; clock += 33) realizer.tick(clock);
  // Steps of 33 from 1000 end at 4993, so this tick is needed to reach the fourth second. Well
  // over a hundred ticks must still give just four text changes.
  realizer.tick(5000);
  EXPECT_EQ(view.text_changes("timer"), 4u);
  timer = view.find("timer");
  EXPECT_EQ(timer->para->joined(), "10:01");
  EXPECT_DOUBLE_EQ(timer->frame.x + timer->frame.width, right) << "the wider clock stays flush right";
  EXPECT_GT(timer->frame.width, 23);
  const platform::ViewNode* bar = nullptr;
  for (const auto& node : view.nodes()) {
    if (node.kind == platform::ViewNode::Kind::Bar) bar = &node;
  }
  ASSERT_NE(bar, nullptr);
  // 116 / 120 is 0.9666..., which is rounded to 0.967 before it is multiplied by the full width of
  // 292.
  EXPECT_DOUBLE_EQ(bar->fill_width, 292 * 0.967) << "116 of 120 seconds left, to the thousandth";
  EXPECT_EQ(view.announcements(), (std::vector<std::pair<std::string, int>>{{std::string(copy::t("lr.prompt.title")), 90}}));

  realizer.unrealize();
  EXPECT_FALSE(realizer.prompt_live());
  EXPECT_TRUE(view.nodes().empty());
}

TEST(PromptClock, TheDiskDetailFollowsTheMinutesLeft) {
  platform::sim::SimTextMeasure measure;
  platform::sim::SimSurfaceView view;
  Realizer realizer(view, measure);
  // The minutes left are rounded up, so 121 seconds reads as three. The ticks end at 1980, when
  // one whole second has passed and the 120 left are exactly two minutes, hence a single change.
  const auto state = prompt_state(0, 121'000, 0, true);
  realizer.realize(layout(PromptSurface{state, 0}, measure), false, 0);
  const std::string first = view.find("detail")->para->joined();
  for (uint64_t clock = 0; clock <= 2000; clock += 33) realizer.tick(clock);
  EXPECT_NE(view.find("detail")->para->joined(), first) << "three minutes left became two";
  EXPECT_EQ(view.text_changes("detail"), 1u);
  EXPECT_TRUE(view.announcements().empty());
}

// ---- the toast -----------------------------------------------------------------

copy::ToastContent toast(bool undo) {
  copy::ToastContent t;
  t.title = "Cancelled";
  t.undo = undo;
  t.window_ms = 5000;
  return t;
}

TEST(ToastMotion, APlainToastHoldsThenFadesOnTheEaseInCurve) {
  platform::sim::SimTextMeasure measure;
  platform::sim::SimSurfaceView view;
  Realizer realizer(view, measure);
  realizer.realize(layout(ToastSurface{toast(false), 5000, 0, false}, measure), true, 0);
  std::vector<double> opacities;
  // One sample every 100 ms, so index i stands for i x 100 ms: index 30 is the end of the hold and
  // index 40 is the middle of the fade.
  for (uint64_t clock = 0; clock <= 5000; clock += 100) {
    realizer.tick(clock);
    opacities.push_back(view.find("title")->opacity);
  }
  for (size_t i = 0; i <= 30; ++i) EXPECT_EQ(opacities[i], 1) << "at " << i * 100 << " ms";
  for (size_t i = 1; i < opacities.size(); ++i) EXPECT_LE(opacities[i], opacities[i - 1]);
  // The fade runs from 3000 to 5000 ms. Halfway, the opacity is still about 0.685, where a
  // straight line would already be at 0.5.
  EXPECT_NEAR(opacities[40], 1 - 0.3153, 0.002) << "the ease-in curve halfway through the fade";
  EXPECT_NEAR(opacities.back(), 0, 1e-9);
  EXPECT_EQ(view.announcements().back().second, 50);
}

TEST(ToastMotion, ReduceMotionDrainsTheUndoBarInFiveStepsAndKeepsAPlainToast) {
  platform::sim::SimTextMeasure measure;
  platform::sim::SimSurfaceView view;
  // Set before the toast is realized, so the preference holds for the whole of its run.
  view.set_reduce_motion(true);
  Realizer realizer(view, measure);
  realizer.realize(layout(ToastSurface{toast(true), 5000, 0, false}, measure), false, 0);
  std::vector<double> widths;
  for (uint64_t clock = 0; clock <= 5000; clock += 33) {
    realizer.tick(clock);
    const double w = view.nodes().back().fill_width;
    // Keeps a width only when it differs from the last one, so the list holds the steps and not
    // the ticks. The bar is the last node of an undo toast.
    if (widths.empty() || widths.back() != w) widths.push_back(w);
  }
  // Steps of 33 end at 4983, before the bar is empty, so the last step needs its own tick.
  realizer.tick(5000);
  if (widths.back() != view.nodes().back().fill_width) widths.push_back(view.nodes().back().fill_width);
  // Five steps have six widths, counting the full one: 292, 233.6, 175.2, 116.8, 58.4 and 0.
  ASSERT_EQ(widths.size(), 6u);
  for (size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], 292 * (1 - 0.2 * static_cast<double>(i)), 1e-9);

  // The plain toast replaces the undo toast in the same view. It must stay fully opaque to the end
  // of its window, with no fade at all.
  realizer.realize(layout(ToastSurface{toast(false), 5000, 0, false}, measure), false, 0);
  for (uint64_t clock = 0; clock <= 5000; clock += 250) {
    realizer.tick(clock);
    EXPECT_EQ(view.find("title")->opacity, 1);
  }
}

TEST(ToastMotion, TheUndoBarDrainsSmoothlyAndStandsStillWhilePaused) {
  platform::sim::SimTextMeasure measure;
  platform::sim::SimSurfaceView view;
  Realizer realizer(view, measure);
  // 4000 of 5000 ms are left at clock 1000, so the bar starts at 0.8 of its width and is empty at
  // clock 5000.
  realizer.realize(layout(ToastSurface{toast(true), 4000, 1000, false}, measure), false, 1000);
  std::set<double> widths;
  for (uint64_t clock = 1000; clock <= 5000; clock += 100) {
    realizer.tick(clock);
    widths.insert(view.nodes().back().fill_width);
  }
  // 41 ticks give more than 30 different widths, which a bar moving in five steps could not. The
  // set is sorted, so its first entry is the narrowest and its last the widest.
  EXPECT_GT(widths.size(), 30u);
  EXPECT_EQ(*widths.begin(), 0);
  EXPECT_DOUBLE_EQ(*widths.rbegin(), 292 * 0.8);

  // Paused with 2500 of 5000 ms left, the bar stays at half of 292 even when the clock runs far
  // past the window.
  realizer.realize(layout(ToastSurface{toast(true), 2500, 0, true}, measure), false, 0);
  for (uint64_t clock = 0; clock <= 9000; clock += 1000) {
    realizer.tick(clock);
    EXPECT_DOUBLE_EQ(view.nodes().back().fill_width, 146);
  }
}

// ---- published targets -----------------------------------------------------------

TEST(PublishedSurface, TheFirstTargetHoldingAClickWinsEdgesIncluded) {
  platform::sim::SimTextMeasure measure;
  PublishedSurface published;
  // Before anything is published a click must find no button, and the same must hold again after
  // the clear at the end.
  EXPECT_EQ(published.hit(1, 1), ButtonId::None);
  const Layout banner = layout(error_banner("Oops", {}, "Open"), measure);
  published.publish(banner);
  // The dismiss target is the first in the list and lies inside the body target, so both hold its
  // corners. The order of the list alone makes dismiss win.
  const Rect dismiss = banner.targets[0].rect;
  EXPECT_EQ(published.hit(dismiss.x, dismiss.y), ButtonId::BannerDismiss) << "a corner";
  EXPECT_EQ(published.hit(dismiss.x + dismiss.width, dismiss.y + dismiss.height), ButtonId::BannerDismiss);
  // This point is inside the panel but outside dismiss and the link, so it falls through to the
  // body. A point at 500 is beyond the panel's width of 280 and finds nothing.
  EXPECT_EQ(published.hit(2, 2), ButtonId::BannerBody);
  EXPECT_EQ(published.hit(500, 2), ButtonId::None);
  ASSERT_TRUE(published.get());
  EXPECT_EQ(published.get()->targets, banner.targets);
  published.clear();
  EXPECT_FALSE(published.get());
  EXPECT_EQ(published.hit(2, 2), ButtonId::None);
}

}  // namespace
}  // namespace brindor::hud::surfaces
