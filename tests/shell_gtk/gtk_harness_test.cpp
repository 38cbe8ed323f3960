// The harness's own bounds: a shell whose loop is held when the test ends
// makes the program fail with the reason instead of waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gtk_harness.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;

TEST(GtkHarnessDeathTest, AShellWhoseLoopDoesNotEndFailsItsTeardownWithTheReason) {
  // A child of its own: the GTK thread it wedges is not this program's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here";
  EXPECT_EXIT(
      {
        GtkShell shell(*desktop, blank_pages());
        GtkDesktop::set_job_limit(1s);
        // The loop is busy far past the limit when the shell is asked to exit.
        (void)shell.handle().run_on_main_thread([] { std::this_thread::sleep_for(10min); });
      },
      ::testing::ExitedWithCode(EXIT_FAILURE),
      "the GTK thread did not end the shell's event loop when asked to exit within 1000 ms");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
