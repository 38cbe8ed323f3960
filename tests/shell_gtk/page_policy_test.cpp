// The rules of what a view may show, without a display.
#include <gtest/gtest.h>

#include "shell/gtk/page_policy.h"
#include "util/json.h"

namespace brindor::shell::gtk {
namespace {

TEST(PagePolicy, NavigationStaysOnOurOriginAndOnlyHttpsAndMailtoGoOutside) {
  struct Case {
    std::string_view address;
    Navigation expected;
  };
  for (const auto& c : {
           Case{"brindor://localhost/index.html?window=manage", Navigation::Allow},
           Case{"brindor://localhost/", Navigation::Allow},
           Case{"brindor://localhost", Navigation::Refuse},            // no path: not a page
           Case{"brindor://localhost.evil/index.html", Navigation::Refuse},
           Case{"brindor://other/index.html", Navigation::Refuse},
           Case{"brindor-audio://localhost/clip", Navigation::Refuse},  // served, never shown
           Case{"https://example.com/", Navigation::OpenOutside},
           Case{"https://", Navigation::OpenOutside},
           Case{"mailto:", Navigation::OpenOutside},
           Case{"HTTPS://example.com/", Navigation::Refuse},
           Case{"http://example.com/", Navigation::Refuse},
           Case{"file:///etc/passwd", Navigation::Refuse},
           Case{"about:blank", Navigation::Refuse},
           Case{"javascript:alert(1)", Navigation::Refuse},
           Case{"", Navigation::Refuse},
       }) {
    EXPECT_EQ(decide_navigation(c.address), c.expected) << c.address;
  }
}

TEST(PagePolicy, PageAddressesAreOnTheOrigin) {
  EXPECT_EQ(page_address("index.html?window=settings&pane=general"),
            "brindor://localhost/index.html?window=settings&pane=general");
  EXPECT_EQ(page_address("/index.html"), "brindor://localhost/index.html");
}

TEST(PagePolicy, ADispatchCarriesTheEventsInOrderWithNamesQuoted) {
  const std::string script = dispatch_script({{"a", "1"}, {"b\"</script>", "{\"x\":[1,2]}"}, {"c", ""}});
  const auto open = script.find('[');
  const auto close = script.rfind(']');
  ASSERT_NE(open, std::string::npos);
  auto batch = util::parse_lenient(script.substr(open, close - open + 1));
  ASSERT_TRUE(batch.has_value()) << script;
  EXPECT_EQ(*batch, (util::Json::array({{"a", 1}, {"b\"</script>", {{"x", {1, 2}}}}, {"c", nullptr}})));
}

TEST(PagePolicy, RepliesTravelAsOkOrErr) {
  EXPECT_EQ(util::parse_lenient(reply_text(true, "{\"a\":1}")), (util::Json{{"ok", {{"a", 1}}}}));
  EXPECT_EQ(util::parse_lenient(reply_text(false, "\"no\"")), (util::Json{{"err", "no"}}));
  EXPECT_EQ(util::parse_lenient(reply_text(true, "")), (util::Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace brindor::shell::gtk
