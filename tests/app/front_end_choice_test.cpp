/*
 * Checks two startup decisions: whether WebDriver automation is allowed for a build flavour and a
 * variable's value, and which front end a sim platform gets. The first is a table run through
 * automation_allowed. The second calls choose_front_end, casts the result down, and compares what
 * it remembers of its deliveries with a HeadlessFrontEnd the test builds itself.
 */
#include "app/startup/front_end_choice.h"

#include <gtest/gtest.h>

#include "shell/headless_front_end.h"

namespace brindor::app {
namespace {

TEST(FrontEndChoice, WebDriverDrivesTheViewsOnlyInDeveloperAndAuditBuildsWhenAsked) {
  using core::config::Flavour;
  struct Case {
    Flavour flavour;
    const char* variable;
    bool allowed;
  };
  // Two conditions must hold together: the value is exactly "1" and the flavour is not Production.
  // So Developer with "true" gives false, and so does Production with "1". A nullptr stands for an
  // unset variable, tested apart from an empty one.
  for (const auto& c : {Case{Flavour::Developer, "1", true}, Case{Flavour::Audit, "1", true},
                        Case{Flavour::Production, "1", false}, Case{Flavour::Developer, nullptr, false},
                        Case{Flavour::Developer, "", false}, Case{Flavour::Developer, "true", false},
                        Case{Flavour::Audit, "0", false}}) {
    EXPECT_EQ(startup::automation_allowed(c.flavour, c.variable), c.allowed)
        << static_cast<int>(c.flavour) << " " << (c.variable ? c.variable : "(unset)");
  }
}

TEST(FrontEndChoice, AHeadlessMainLoopKeepsTheWindowsAsRecords) {
  auto platform = platform::Platform::make_sim();
  auto front = startup::choose_front_end(*platform);
  EXPECT_NE(dynamic_cast<shell::HeadlessFrontEnd*>(front.get()), nullptr);
}

// The program's headless front end delivers and forgets: a run of any length
// holds nothing of the events, scripts and messages it passed on.
TEST(FrontEndChoice, TheProgramsHeadlessFrontEndKeepsNothingOfWhatItDelivered) {
  auto platform = platform::Platform::make_sim();
  auto front = startup::choose_front_end(*platform);
  auto* headless = dynamic_cast<shell::HeadlessFrontEnd*>(front.get());
  // This must stop the test on failure, because the lines below dereference the pointer.
  ASSERT_NE(headless, nullptr);
  shell::WindowConfig config;
  config.label = "hud";
  ASSERT_TRUE(headless->create_window(config).has_value());
  // The four checks after the loop want empty records, so a single entry kept from 200 rounds
  // fails them.
  for (int take = 0; take < 200; ++take) {
    headless->deliver_event("hud", "state_changed", R"({"state":"listening","session_id":"s"})");
    (void)headless->evaluate_script("hud", "window.x = 1");
    headless->deliver_channel("hud", 7, R"({"level":0.5})");
    headless->show_window("hud");
  }
  EXPECT_TRUE(headless->events_for("hud").empty());
  EXPECT_TRUE(headless->scripts_for("hud").empty());
  EXPECT_TRUE(headless->channel_messages("hud", 7).empty());
  EXPECT_TRUE(headless->operations_for("hud").empty());
  EXPECT_TRUE(headless->window("hud").has_value()) << "the window itself is still known";

  // The tests' own front end keeps them all.
  shell::HeadlessFrontEnd recording;
  ASSERT_TRUE(recording.create_window(config).has_value());
  recording.deliver_event("hud", "state_changed", "{}");
  EXPECT_EQ(recording.events_for("hud").size(), 1u);
}

}  // namespace
}  // namespace brindor::app
