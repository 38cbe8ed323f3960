/*
 * Checks how the bundle identifier gates the build's extras: the developer flavour, the audit
 * page's tab and section, and the size of the manage window. Constant identifiers and values go
 * straight into the functions, so no shell or home directory is needed.
 */
#include <gtest/gtest.h>

#include "core/build_gate.h"
#include "core/bundle.h"

namespace brindor::core::build_gate {
namespace {

TEST(BuildGate, FlavourTabsSectionsAndSizeByIdentifier) {
  // The dot counts: ".dev" makes a developer build and "dev" does not.
  EXPECT_TRUE(is_dev_build(".dev"));
  EXPECT_FALSE(is_dev_build("dev"));
  EXPECT_FALSE(is_dev_build(core::bundle::kAuditId));
  EXPECT_EQ(core::bundle::kAuditId.size(), 16u);

  struct Case {
    std::string_view id;
    std::optional<std::string_view> value;
    std::optional<std::string> tab;
  };
  // Both conditions must hold, the audit identifier and the exact lower-case name; "Stats" or a
  // missing value gives no tab.
  const Case tabs[] = {
      {core::bundle::kAuditId, "stats", "stats"},
      {core::bundle::kAuditId, "Stats", std::nullopt},
      {core::bundle::kAuditId, std::nullopt, std::nullopt},
      {core::bundle::kProductionId, "stats", std::nullopt},
      {core::bundle::kDeveloperId, "stats", std::nullopt},
  };
  for (const auto& c : tabs) EXPECT_EQ(ui_audit_tab(c.id, c.value), c.tab) << c.id;
  EXPECT_EQ(ui_audit_section(core::bundle::kAuditId, "shortcuts"), "shortcuts");
  EXPECT_EQ(ui_audit_section(core::bundle::kAuditId, "home"), std::nullopt);

  EXPECT_EQ(manage_window_size(core::bundle::kAuditId, "1").width, 1110);
  // "true", "01" and no value at all get the same height, while "1" above is checked by its width.
  for (std::optional<std::string_view> v : {std::optional<std::string_view>("true"), std::optional<std::string_view>("01"),
                                            std::optional<std::string_view>()}) {
    EXPECT_EQ(manage_window_size(core::bundle::kAuditId, v).height, 845);
  }
  EXPECT_EQ(manage_window_size(core::bundle::kProductionId, "1").width, 1350);
}

}  // namespace
}  // namespace brindor::core::build_gate
