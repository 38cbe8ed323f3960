// Keys on a private Xvfb: the paste key under several layouts, and the
// modifier state against what xdotool holds.
#include <cmath>

#include "dictation/paste_keys.h"
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

using X11Keys = X11DesktopTest;

TEST_F(X11Keys, PasteKeyTypesVInUsFrenchAndDvorakLayouts) {
  struct Case {
    std::vector<std::string> setxkbmap;
    uint16_t keycode;
  };
  const Case cases[] = {
      {{"-layout", "us"}, 9},
      {{"-layout", "fr"}, 9},
      {{"-layout", "us", "-variant", "dvorak"}, 47},
      {{"-layout", "us"}, 9},  // and back: the table follows every change
  };
  // The restore waits until the window has read the paste: a busy machine may take longer than its delay.
  auto p = paster(Restores::Held);
  std::string received;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setxkbmap.back());
    ASSERT_TRUE(server_->tool("setxkbmap", c.setxkbmap)) << "setxkbmap failed";
    // The layout facility hears of the change by an X event, which a busy machine delivers later.
    int keycode = -1;
    EXPECT_TRUE(eventually(
        [&] {
          dictation::paste::desktop::LayoutKeycodeCache cache;
          keycode = dictation::paste::desktop::layout_keycode_on_main(*desktop_->keyboard_layout, cache);
          return keycode == c.keycode;
        },
        kWait))
        << "the layout's V is still keycode " << keycode;
    const std::string words = "pasted under " + c.setxkbmap.back() + ". ";
    ASSERT_TRUE(p.paste_text_impl(words, dictation::paste::kRestoreDelayFloorMs, std::nullopt, std::nullopt));
    received += words;
    EXPECT_TRUE(front_->wait_for_text(received, kWait)) << "the window got: " << front_->text();
    release_restores();
  }
}

TEST_F(X11Keys, ModifierFlagsMatchWhatXdotoolHolds) {
  struct Case {
    const char* keys;
    uint64_t flags;
  };
  const Case cases[] = {
      {"ctrl", kFlagCommand},   {"super", kFlagControl},  {"alt", kFlagOption},
      {"shift", kFlagShift},    {"ctrl+shift", kFlagCommand | kFlagShift},
  };
  auto& keys = *desktop_->key_synth;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(server_->tool("xdotool", {"keydown", c.keys}));
    EXPECT_EQ(keys.modifier_flags() & kModifierMask, c.flags);
    ASSERT_TRUE(server_->tool("xdotool", {"keyup", c.keys}));
    EXPECT_EQ(keys.modifier_flags() & kModifierMask, 0u);
  }
  ASSERT_TRUE(server_->tool("xdotool", {"keydown", "v"}));
  EXPECT_TRUE(keys.key_is_down(dictation::paste::desktop::kVKeycode));
  ASSERT_TRUE(server_->tool("xdotool", {"keyup", "v"}));
  EXPECT_FALSE(keys.key_is_down(dictation::paste::desktop::kVKeycode));
  const double idle = keys.seconds_since_last_event(HidEventType::KeyUp);
  EXPECT_TRUE(std::isfinite(idle) && idle >= 0) << idle;
}

TEST_F(X11Keys, PostedKeystrokeArrivesWithItsModifiersOnly) {
  // Shift+A types "A" into the window; nothing stays held afterwards.
  ASSERT_TRUE(desktop_->key_synth->post_keystroke(0, kFlagShift));
  ASSERT_TRUE(desktop_->key_synth->post_keystroke(11, 0));
  EXPECT_TRUE(front_->wait_for_text("Ab", kWait)) << front_->text();
  EXPECT_EQ(desktop_->key_synth->modifier_flags(), 0u);
  EXPECT_EQ(desktop_->key_synth->post_keystroke(63, 0).error(), KeySynthFailure::KeyDown);  // no fn key on a PC
}

}  // namespace
}  // namespace brindor::platform::testing
