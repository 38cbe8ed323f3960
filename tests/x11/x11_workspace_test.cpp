// The front application and the focus on a private Xvfb.
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

using X11Workspace = X11DesktopTest;

// The pid asked for is the fixture's own, so the match shows that the window was traced to its
// process and not merely found by title.
TEST_F(X11Workspace, FixtureIsFrontWithItsPidAndClass) {
  const RunningApp expected{"BrindorFixture", "BrindorFixture", front_->pid()};
  // Polled, because the new window may take a moment to reach the front; on failure the message
  // shows the pid last seen there.
  EXPECT_TRUE(eventually([&] { return desktop_->workspace->frontmost() == expected; }, kWait))
      << desktop_->workspace->frontmost().value_or(RunningApp{}).pid;
  EXPECT_EQ(desktop_->workspace->app_for_pid(front_->pid()), expected);
  // A pid without an app must give an empty optional, not a RunningApp with blank fields.
  EXPECT_EQ(desktop_->workspace->app_for_pid(0x7ffffff0), std::nullopt);
  const auto focus = desktop_->accessibility->focused_element();
  EXPECT_EQ(focus.focus_error, 0);
  EXPECT_EQ(focus.pid, front_->pid());
  EXPECT_TRUE(desktop_->accessibility->is_trusted());
}

TEST_F(X11Workspace, ActivateBringsTheFixtureBackAfterAnotherWindowTookFocus) {
  auto other = FixtureWindow::start(*server_, "OtherApp", dir_.path() / "other.txt");
  ASSERT_TRUE(other);
  auto front_pid = [&] { return desktop_->workspace->frontmost().value_or(RunningApp{}).pid; };
  // Wait until the second window really is in front, or activate() could pass without having
  // changed anything.
  ASSERT_TRUE(eventually([&] { return front_pid() == other->pid(); }, kWait));
  EXPECT_TRUE(desktop_->workspace->activate(front_->pid()));
  EXPECT_TRUE(eventually([&] { return front_pid() == front_->pid(); }, kWait));
  // And the keys follow the focus.
  ASSERT_TRUE(desktop_->key_synth->post_keystroke(0, 0));
  // Waiting for the letter first gives the check below its meaning: the keystroke has landed by
  // then, and not in the other window.
  EXPECT_TRUE(front_->wait_for_text("a", kWait));
  EXPECT_EQ(other->text(), "");
  EXPECT_FALSE(desktop_->workspace->activate(0x7ffffff0));
}

}  // namespace
}  // namespace brindor::platform::testing
