/*
 * Captures the events sent to a hidden "manage" window and hands them out in batches. The shell is
 * built and put in the events slot on the first call, so that call has to come before the events a
 * test wants to read.
 */
#include "store_events.h"

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "recordings/events/events.h"
#include "shell_fixture.h"

namespace brindor::recordings::testing {
namespace {

struct EventShell {
  EventShell() {
    shell::Builder builder;
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kDeveloperId), "Brindor", "0.3.11", {}});
    shell::WindowConfig config;
    config.label = "manage";
    config.visible = false;
    EXPECT_TRUE(shell.handle().create_window(config).has_value());
    shell.start();
    events::APP.set(shell.handle());
  }
  shell::test::RunningShell shell;
  size_t seen = 0;
};

EventShell& event_shell() {
  // Kept for the process: APP holds its handle until exit.
  static auto* one = new EventShell();
  return *one;
}

}  // namespace

std::vector<std::string> take_store_events() {
  auto& s = event_shell();
  s.shell.settle();
  const auto all = s.shell.front.events_for("manage");
  std::vector<std::string> out;
  // The window's list is never cleared, so seen marks where the last call stopped: with 3 seen and
  // 5 listed, entries 3 and 4 are returned.
  for (size_t i = s.seen; i < all.size(); ++i) out.push_back(all[i].name + " " + all[i].payload);
  s.seen = all.size();
  return out;
}

}  // namespace brindor::recordings::testing
