// Launch at login's state machine against the scripted login item: every
// status before and after a change, and what it asked of the desktop.
#include "app/settings/login_item.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_login_item.h"
#include "util/log.h"

namespace brindor::app::settings::login_item {
namespace {

using platform::sim::SimLoginItem;
using platform::login_item::Status;

// Counts that a row leaves out of `calls` keep their default and are still compared, so a stray
// registration or approval page fails the row.
struct Case {
  const char* name;
  bool wanted;
  Status before;
  // What the item does in answer to a change. An empty script leaves the change to succeed:
  // NotRegistered with {} ends enabled after one registration.
  SimLoginItem::Script script;
  // The value is whether the item is on afterwards, not whether the change worked: the row that
  // stays enabled after unregistering expects true for a wanted false.
  std::expected<bool, std::string> answer;
  SimLoginItem::Calls calls;  // registers, unregisters and approval pages (status reads not compared)
};

TEST(LoginItem, SetPlaysEveryCase) {
  const Case cases[] = {
      {"on, already enabled: no change", true, Status::Enabled, {}, true, {.registers = 0}},
      {"on from not registered", true, Status::NotRegistered, {}, true, {.registers = 1}},
      {"on from not found", true, Status::NotFound, {}, true, {.registers = 1}},
      {"on, approval needed after registering",
       true,
       Status::NotRegistered,
       {.after_register = Status::RequiresApproval},
       std::unexpected("needs_approval"),
       {.registers = 1, .approval_pages = 1}},
      {"on, waiting for approval: the page again, no registration",
       true,
       Status::RequiresApproval,
       {},
       std::unexpected("needs_approval"),
       {.approval_pages = 1}},
      {"on, still not registered after registering",
       true,
       Status::NotRegistered,
       {.after_register = Status::NotRegistered},
       std::unexpected("login item not enabled after register: NotRegistered"),
       {.registers = 1}},
      {"on, not found after registering",
       true,
       Status::NotRegistered,
       {.after_register = Status::NotFound},
       std::unexpected("login item not enabled after register: NotFound"),
       {.registers = 1}},
      {"on, the registration fails",
       true,
       Status::NotRegistered,
       {.register_error = "disk full"},
       std::unexpected("disk full"),
       {.registers = 1}},
      {"off, not registered: no change", false, Status::NotRegistered, {}, false, {}},
      {"off, not found: no change", false, Status::NotFound, {}, false, {}},
      {"off from enabled", false, Status::Enabled, {}, false, {.unregisters = 1}},
      {"off from waiting for approval", false, Status::RequiresApproval, {}, false, {.unregisters = 1}},
      {"off, still enabled afterwards", false, Status::Enabled, {.after_unregister = Status::Enabled}, true,
       {.unregisters = 1}},
      {"off, the removal fails",
       false,
       Status::Enabled,
       {.unregister_error = "read-only folder"},
       std::unexpected("read-only folder"),
       {.unregisters = 1}},
  };
  for (const auto& c : cases) {
    // A new item for each row, so the call counts start afresh and no script carries over.
    SimLoginItem item;
    item.set_status(c.before);
    item.set_script(c.script);
    // One row traced: wanted on, NotRegistered before, RequiresApproval after registering. That is
    // one registration, then one approval page, and the answer is the error "needs_approval"
    // instead of a bool.
    EXPECT_EQ(set(item, c.wanted), c.answer) << c.name;
    const auto calls = item.calls();
    EXPECT_EQ(calls.registers, c.calls.registers) << c.name;
    EXPECT_EQ(calls.unregisters, c.calls.unregisters) << c.name;
    EXPECT_EQ(calls.approval_pages, c.calls.approval_pages) << c.name;
  }
}

TEST(LoginItem, TheCommandLogsItsOutcome) {
  auto log = std::make_shared<util::log::CaptureSink>();
  // Installed before the first command so that the sink catches both outcomes.
  util::log::install({log});
  SimLoginItem item;
  EXPECT_FALSE(launch_at_login(item));
  EXPECT_EQ(set_launch_at_login(item, true), true);
  EXPECT_TRUE(launch_at_login(item));
  // Scripted only now, so the first change succeeds and the second, an unregistration, fails.
  item.set_script({.unregister_error = "read-only folder"});
  EXPECT_FALSE(set_launch_at_login(item, false));
  const auto lines = log->lines();
  // One line for each of the two changes; the two plain reads add none. It is an ASSERT because
  // the checks below index both lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("INFO"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("brindor::app::login_item"), std::string::npos) << lines[0];
  EXPECT_EQ(log->messages()[0], "launch at login: true");
  EXPECT_NE(lines[1].find("WARN"), std::string::npos) << lines[1];
  EXPECT_EQ(log->messages()[1], "launch at login: read-only folder");
  // The sinks are installed through a free function, not owned by this test, so the capture sink
  // is taken out again before the next test logs.
  util::log::install({});
}

}  // namespace
}  // namespace brindor::app::settings::login_item
