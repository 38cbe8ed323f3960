// Global shortcuts on a private Xvfb: xdotool's chords reach the handler
// through the root-window grabs, also with Caps Lock or Num Lock on; a
// chord another client holds is refused; an unregistered chord is silent.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/key_synth.h"
#include "platform/x11/x11_global_shortcuts.h"
#include "x11_session.h"
#include "support/time_scale.h"

namespace brindor::platform::testing {
namespace {

using namespace std::chrono_literals;

const auto kWait = brindor::testing::scaled(10s);
const Shortcut kPaste{kFlagControl | kFlagCommand, 9};         // Super+Ctrl+V on a PC keyboard
const Shortcut kRecord{kFlagControl | kFlagOption, 49};        // Super+Alt+Space
const char* const kPasteKeys = "super+ctrl+v";
const char* const kRecordKeys = "super+alt+space";

struct Seen {
  Shortcut shortcut;
  ShortcutState state;
};

class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = XvfbServer::start();
    if (!server_) GTEST_SKIP() << "Xvfb cannot start here";
    shortcuts_ = x11::X11GlobalShortcuts::open(server_->display());
    ASSERT_TRUE(shortcuts_);
    shortcuts_->set_handler([this](const Shortcut& s, ShortcutState st) {
      std::lock_guard lock(mu_);
      seen_.push_back({s, st});
    });
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  bool wait_for(size_t count) {
    return eventually([&] { return seen().size() >= count; }, kWait);
  }
  void press(const char* keys) { ASSERT_TRUE(server_->tool("xdotool", {"key", keys})); }

  std::optional<XvfbServer> server_;
  std::unique_ptr<x11::X11GlobalShortcuts> shortcuts_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

TEST_F(X11GlobalShortcutsTest, AGrabbedChordGivesOnePressAndOneRelease) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kPaste));
  press(kPasteKeys);
  ASSERT_TRUE(wait_for(2));
  const auto got = seen();
  EXPECT_EQ(got[0].shortcut, kPaste);
  EXPECT_EQ(got[0].state, ShortcutState::Pressed);
  EXPECT_EQ(got[1].shortcut, kPaste);
  EXPECT_EQ(got[1].state, ShortcutState::Released);
}

TEST_F(X11GlobalShortcutsTest, TheLockKeysDoNotHideAChord) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kPaste));
  press("Caps_Lock");
  press(kPasteKeys);
  ASSERT_TRUE(wait_for(2));
  press("Caps_Lock");
  press("Num_Lock");
  press(kPasteKeys);
  ASSERT_TRUE(wait_for(4));
  press("Num_Lock");
  for (const auto& s : seen()) EXPECT_EQ(s.shortcut, kPaste);
}

TEST_F(X11GlobalShortcutsTest, AChordAnotherClientHoldsIsRefused) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kPaste));
  auto other = x11::X11GlobalShortcuts::open(server_->display());
  ASSERT_TRUE(other);
  auto refused = other->register_shortcut(kPaste);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("another client"), std::string::npos) << refused.error();
  // The refusal left no half grab behind: the first client still hears the chord.
  press(kPasteKeys);
  ASSERT_TRUE(wait_for(2));
  // And once it lets go, the other may take it.
  ASSERT_TRUE(shortcuts_->unregister_shortcut(kPaste));
  EXPECT_TRUE(other->register_shortcut(kPaste));
}

TEST_F(X11GlobalShortcutsTest, AnUnregisteredChordIsSilent) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kPaste));
  ASSERT_TRUE(shortcuts_->register_shortcut(kRecord));
  ASSERT_TRUE(shortcuts_->unregister_shortcut(kPaste));
  press(kPasteKeys);
  press(kRecordKeys);  // a marker: once it is seen, the paste chord's press would have been too
  ASSERT_TRUE(wait_for(2));
  for (const auto& s : seen()) EXPECT_EQ(s.shortcut, kRecord);
}

}  // namespace
}  // namespace brindor::platform::testing
