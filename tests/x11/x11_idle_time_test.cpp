// The time since the last input, from a private Xvfb's screen-saver
// extension, through the Linux system facts as the application asks them.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/posix/linux_system_facts.h"
#include "platform/x11/x11_idle_time.h"
#include "x11_session.h"

namespace brindor::platform::testing {
namespace {

using namespace std::chrono_literals;

// Reads the idle seconds that LinuxSystemFacts gets from its query into X11IdleTime, and uses
// xdotool's pointer moves as the input that resets them. With no query set, the facts answer NaN.
TEST(X11IdleTime, GrowsWhileNothingHappensAndFallsAfterThePointerMoves) {
  auto server = XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here";
  std::shared_ptr<x11::X11IdleTime> idle = x11::X11IdleTime::open(server->display());
  ASSERT_TRUE(idle) << "the server has no screen-saver extension";
  posix::LinuxSystemFacts facts;
  facts.set_idle_query([idle] { return idle->seconds(); });

  ASSERT_TRUE(server->tool("xdotool", {"mousemove", "5", "5"}));
  std::this_thread::sleep_for(1500ms);
  const double before = facts.idle_seconds();
  std::this_thread::sleep_for(1000ms);
  const double later = facts.idle_seconds();
  ASSERT_TRUE(std::isfinite(before) && std::isfinite(later)) << before << " " << later;
  // About 1.5 s have passed since the pointer moved, so 1.0 leaves room for a slow xdotool exit or
  // a coarse clock.
  EXPECT_GE(before, 1.0);
  EXPECT_GT(later, before);

  ASSERT_TRUE(server->tool("xdotool", {"mousemove", "40", "60"}));
  // Without the second move this would be above 2.5 s, so a value under 1.0 shows the reset.
  EXPECT_LT(facts.idle_seconds(), 1.0);
}

TEST(X11IdleTime, WithoutADisplayTheIdleTimeIsNotANumber) {
  EXPECT_EQ(x11::X11IdleTime::open(":1999"), nullptr);
  const posix::LinuxSystemFacts facts;
  EXPECT_TRUE(std::isnan(facts.idle_seconds()));
}

}  // namespace
}  // namespace brindor::platform::testing
