// The front application as a take's target, the delivery record, and the
// transcript handler's paste path.
#include <gtest/gtest.h>

#include "core/secrets_updates.h"
#include "dictation/target_app.h"
#include "dictation/transcript_handler.h"
#include "paste_fixture.h"

namespace brindor::dictation::target_app {
namespace {

using platform::RunningApp;

// A target stands or falls with its bundle id: if that is missing or blank after trimming, there
// is no target even with a good name. A blank name only leaves the name out. Trimming covers
// Unicode spaces too, here U+3000 and U+00A0.
TEST(TargetApp, ResolveNeedsABundleIdAndTrimsWhiteSpace) {
  struct Case {
    std::optional<RawApp> raw;
    std::optional<TargetApp> target;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {RawApp{std::nullopt, "Mail", 1}, std::nullopt},
      {RawApp{" \t\u3000", "Mail", 1}, std::nullopt},
      {RawApp{" com.example.mail\n", "  Mail ", 1}, TargetApp{"com.example.mail", "Mail"}},
      {RawApp{"com.example.mail", " \u00a0 ", 1}, TargetApp{"com.example.mail", std::nullopt}},
      {RawApp{"com.example.mail", std::nullopt, 1}, TargetApp{"com.example.mail", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.raw), c.target);
}

// The focused process decides the target when it can be found among the running apps, and the
// front app is the fallback. The flag is true only if both are the same app and it has a bundle
// id.
TEST(TargetApp, TheDeliveryIsConfirmedOnlyWhenFocusAndFrontAgree) {
  struct Case {
    const char* name;
    std::optional<int32_t> focused_pid;
    bool front_present;
    Delivery expected;
  };
  const TargetApp notes{"com.brindor.sim.notes", "Sim Notes"};
  const TargetApp palette{"com.example.palette", "Palette"};
  // Pid 4242 belongs to the app that the simulated workspace has in front from the start. Pid
  // 31337 is not running, so it is treated like a missing focus pid.
  const Case cases[] = {
      {"focus in the front app", 4242, true, {notes, true}},
      {"focus in another process", 900, true, {palette, false}},
      {"no focus pid: the front app, unconfirmed", std::nullopt, true, {notes, false}},
      {"a focus pid nobody runs: the front app, unconfirmed", 31337, true, {notes, false}},
      {"no front app: the focused one, unconfirmed", 900, false, {palette, false}},
      {"the focused app has no bundle id and is in front", 901, true, {std::nullopt, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::sim::SimPasteboard pb;
    platform::sim::SimKeyboardLayout layout;
    platform::sim::SimWorkspace ws(pb, layout);
    // Launched with false, both helpers run without taking the front, so the notes app stays there
    // until a case changes it.
    ws.launch({"com.example.palette", "Palette", 900}, false);
    ws.launch({std::nullopt, "Helper", 901}, false);
    // This puts the app without a bundle id both in focus and in front. Even so no other app is
    // named in its place: the target stays empty and unconfirmed.
    if (c.focused_pid == 901) ws.activate(901);
    if (!c.front_present) ws.clear_front();
    EXPECT_EQ(capture_delivery(ws, c.focused_pid), c.expected);
  }
}

}  // namespace
}  // namespace brindor::dictation::target_app

namespace brindor::dictation {
namespace {

class Handler : public dictation::paste::testing::PasteTest {};

TEST_F(Handler, PastesWithTheStoredDelayAndAnswersTheReceivingApplication) {
  ASSERT_TRUE(core::secrets::set_clipboard_restore_delay_ms(2500).has_value());
  pasteboard().user_copies_text("before");
  // The local name hides the fixture's method from its own initializer on, hence this->. The
  // handler shares the object, so a number drawn by the test comes from the same counter as those
  // of the pastes.
  auto paster = std::make_shared<const dictation::paste::Paster>(this->paster());
  PasteIntoActiveApp handler(paster);
  EXPECT_EQ(handler.name(), "paste_into_active_app");

  auto first = handler.handle_attributed("one");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (std::optional<dictation::target_app::Delivery>(
                        dictation::target_app::Delivery{dictation::target_app::TargetApp{"com.brindor.sim.notes", "Sim Notes"}, true})));
  ASSERT_TRUE(handler.handle("two").has_value());
  EXPECT_EQ(workspace().front_text(), "onetwo");
  // The second paste drew number 2; the next is 3.
  EXPECT_EQ(paster->draw_delivery_number(), 3u);
  run_restores();
  EXPECT_TRUE(logged("(deadline 2500ms;"));
  // The user's text returns after two pastes in a row, so the second paste must not have taken the
  // first transcript for the user's clipboard.
  EXPECT_EQ(pasteboard().text(), "before");
}

// An empty transcript is a success without a delivery. The first number is still free afterwards
// and no key was posted, so the handler returns before it draws a number.
TEST_F(Handler, AnEmptyTranscriptDrawsNoNumber) {
  auto paster = std::make_shared<const dictation::paste::Paster>(this->paster());
  PasteIntoActiveApp handler(paster);
  auto answered = handler.handle_attributed("");
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, std::nullopt);
  EXPECT_TRUE(handler.handle("").has_value());
  EXPECT_EQ(paster->draw_delivery_number(), 1u);
  EXPECT_TRUE(keys().posted().empty());
}

TEST_F(Handler, FailuresComeBackUnchanged) {
  keys().fail_posts(platform::KeySynthFailure::EventSource);
  PasteIntoActiveApp handler(std::make_shared<const dictation::paste::Paster>(this->paster()));
  auto answered = handler.handle_attributed("words");
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().display(), "paste error: the X server takes no synthetic keys (XTEST)");

  // Without a paster the handler still accepts an empty transcript, because there is nothing to
  // paste. Only real words bring the paste error.
  PasteIntoActiveApp unwired;
  EXPECT_TRUE(unwired.handle("").has_value());
  ASSERT_FALSE(unwired.handle("words").has_value());
  EXPECT_EQ(unwired.handle("words").error().kind, core::error::ClientError::Kind::Paste);
}

}  // namespace
}  // namespace brindor::dictation
