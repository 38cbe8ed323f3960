#include "app/front_end_choice.h"

#include <gtest/gtest.h>

#include "shell/headless_front_end.h"

namespace brindor::app {
namespace {

TEST(FrontEndChoice, WebDriverDrivesTheViewsOnlyInDeveloperAndAuditBuildsWhenAsked) {
  using config::Flavour;
  struct Case {
    Flavour flavour;
    const char* variable;
    bool allowed;
  };
  for (const auto& c : {Case{Flavour::Developer, "1", true}, Case{Flavour::Audit, "1", true},
                        Case{Flavour::Production, "1", false}, Case{Flavour::Developer, nullptr, false},
                        Case{Flavour::Developer, "", false}, Case{Flavour::Developer, "true", false},
                        Case{Flavour::Audit, "0", false}}) {
    EXPECT_EQ(automation_allowed(c.flavour, c.variable), c.allowed)
        << static_cast<int>(c.flavour) << " " << (c.variable ? c.variable : "(unset)");
  }
}

TEST(FrontEndChoice, AHeadlessMainLoopKeepsTheWindowsAsRecords) {
  auto platform = platform::Platform::make_sim();
  auto front = choose_front_end(*platform);
  EXPECT_NE(dynamic_cast<shell::HeadlessFrontEnd*>(front.get()), nullptr);
}

}  // namespace
}  // namespace brindor::app
