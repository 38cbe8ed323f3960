// The listen-only raw key reader on a private Xvfb: xdotool's keys arrive
// with their keycodes and flags, and the fixture window still gets them.
#include <mutex>

#include <fmt/format.h>

#include "platform/key_synth.h"
#include "platform/x11/raw_key_reader.h"
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

using X11RawKeys = X11DesktopTest;

struct Seen {
  uint16_t keycode;
  bool down;
  uint64_t flags;
  bool operator==(const Seen&) const = default;
};

TEST_F(X11RawKeys, XdotoolKeysArriveWithKeycodesAndFlagsAndStillReachTheWindow) {
  std::mutex mu;
  std::vector<Seen> seen;
  auto reader = x11::RawKeyReader::open(server_->display(), [&](const x11::RawKey& key) {
    std::lock_guard lock(mu);
    if (!key.keycode || key.repeat) return;
    // xdotool releases a modifier twice; the second release changes nothing.
    const Seen event{*key.keycode, key.down, key.flags};
    if (!seen.empty() && seen.back() == event) return;
    seen.push_back(event);
  });
  ASSERT_TRUE(reader) << "no XInput 2 on " << server_->display();
  const std::vector<std::vector<std::string>> steps = {
      {"keydown", "shift"}, {"keydown", "b"}, {"keyup", "b"}, {"keyup", "shift"},
      {"keydown", "ctrl"},  {"keydown", "alt"}, {"keydown", "a"}, {"keyup", "a"}, {"keyup", "alt"}, {"keyup", "ctrl"},
  };
  for (const auto& step : steps) ASSERT_TRUE(server_->tool("xdotool", step)) << step[0] << " " << step[1];
  const std::vector<Seen> expected = {
      {56, true, kFlagShift},   {11, true, kFlagShift},
      {11, false, kFlagShift},  {56, false, 0},
      {55, true, kFlagCommand}, {58, true, kFlagCommand | kFlagOption},
      {0, true, kFlagCommand | kFlagOption}, {0, false, kFlagCommand | kFlagOption},
      {58, false, kFlagCommand}, {55, false, 0},
  };
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() >= expected.size();
  }, kWait));
  std::lock_guard lock(mu);
  std::string listed;
  for (const auto& s : seen) listed += fmt::format("{}{}:{:#x} ", s.keycode, s.down ? "v" : "^", s.flags);
  EXPECT_EQ(seen, expected) << listed;
  EXPECT_TRUE(front_->wait_for_text("B", kWait)) << "the window lost its key: " << front_->text();
}

}  // namespace
}  // namespace brindor::platform::testing
