// The rules of what a view may show, without a display.
#include <gtest/gtest.h>

#include "shell/gtk/page_policy.h"
#include "util/json.h"

namespace brindor::shell::gtk {
namespace {

// Each address gets one of three answers: shown in the view, handed to the outside, or refused.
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

// A relative path and one with a leading slash both end up with a single slash after the host, and
// the query is kept as given.
TEST(PagePolicy, PageAddressesAreOnTheOrigin) {
  EXPECT_EQ(page_address("index.html?window=settings&pane=general"),
            "brindor://localhost/index.html?window=settings&pane=general");
  EXPECT_EQ(page_address("/index.html"), "brindor://localhost/index.html");
}

TEST(PagePolicy, ADispatchCarriesTheEventsInOrderWithNamesQuoted) {
  // Names are raw strings and payloads are JSON text already. The second name holds a quote and a
  // closing script tag, to show that it survives the trip through script text; the third payload
  // is empty and must arrive as null.
  const std::string script = dispatch_script({{"a", "1"}, {"b\"</script>", "{\"x\":[1,2]}"}, {"c", ""}});
  // The batch is cut out from the first opening bracket to the last closing one. The last is
  // needed because the payload [1,2] has a bracket of its own.
  const auto open = script.find('[');
  const auto close = script.rfind(']');
  ASSERT_NE(open, std::string::npos);
  auto batch = util::parse_lenient(script.substr(open, close - open + 1));
  ASSERT_TRUE(batch.has_value()) << script;
  // array() keeps the three name and payload pairs a list; a plain braced list of pairs that begin
  // with a string would become a JSON object.
  EXPECT_EQ(*batch, (util::Json::array({{"a", 1}, {"b\"</script>", {{"x", {1, 2}}}}, {"c", nullptr}})));
}

// The payload is JSON text and is embedded as a value, not as a quoted string. An empty payload
// becomes null, so the reply still parses.
TEST(PagePolicy, RepliesTravelAsOkOrErr) {
  EXPECT_EQ(util::parse_lenient(reply_text(true, "{\"a\":1}")), (util::Json{{"ok", {{"a", 1}}}}));
  EXPECT_EQ(util::parse_lenient(reply_text(false, "\"no\"")), (util::Json{{"err", "no"}}));
  EXPECT_EQ(util::parse_lenient(reply_text(true, "")), (util::Json{{"ok", nullptr}}));
}

TEST(PagePolicy, EachLoadsBridgeCarriesItsOwnKeyAsText) {
  // The key contains a quote, which must come out escaped inside the script's string literal. The
  // placeholder must be gone, and different keys must give different scripts.
  const std::string script = bridge_script("k\"1");
  EXPECT_NE(script.find(R"(const key = "k\"1";)"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_NE(bridge_script("a"), bridge_script("b"));
}

// Steps of one window's page: a load starts, messages come (kind, key or
// none), loads finish; what the gate answers at each.
TEST(PagePolicy, OnlyTheCurrentLoadsKeySpeaksForThePageAndASilentPageIsReloadedOnce) {
  using V = BridgeGate::Verdict;
  // One event and what the gate must say to it. Fields that do not apply to the kind of step keep
  // their defaults and are not compared, except ready, which is checked after every step.
  struct Step {
    enum { Start, Message, Finish } what;
    std::string key;            // Start: the load's key; Message: the key sent ("" none)
    std::string kind = "";      // Message
    V verdict = V::Refuse;      // Message
    bool reload = false;        // Finish
    bool ready = false;         // after the step
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // A start step leaves ready at false even when the load before it was ready, so each load has to
  // say hello with its own key. In the last case k1 finishes silently and uses up the one reload,
  // the hello under k2 gives it back, and the silent k3 is reloaded again.
  const std::vector<Case> cases = {
      {"the page's bridge says hello, then calls",
       {{Step::Start, "k1"}, {Step::Message, "k1", "hello", V::Ready, false, true},
        {Step::Message, "k1", "invoke", V::Answer, false, true}, {Step::Finish, "", "", V::Refuse, false, true}}},
      {"the old document's hello after the next load started is refused",
       {{Step::Start, "k1"}, {Step::Message, "k1", "hello", V::Ready, false, true}, {Step::Start, "k2"},
        {Step::Message, "", "hello", V::Refuse}, {Step::Message, "k1", "hello", V::Refuse},
        {Step::Message, "k2", "hello", V::Ready, false, true}}},
      {"a guessed or missing key is refused and the page stays unready",
       {{Step::Start, "k1"}, {Step::Message, "guess", "invoke", V::Refuse}, {Step::Message, "", "invoke", V::Refuse},
        {Step::Message, "", "hello", V::Refuse}}},
      {"a page that never said hello is reloaded once, not twice",
       {{Step::Start, "k1"}, {Step::Finish, "", "", V::Refuse, true}, {Step::Start, "k2"},
        {Step::Finish, "", "", V::Refuse, false}}},
      {"after it spoke again, a later silent load is reloaded once more",
       {{Step::Start, "k1"}, {Step::Finish, "", "", V::Refuse, true}, {Step::Start, "k2"},
        {Step::Message, "k2", "hello", V::Ready, false, true}, {Step::Start, "k3"},
        {Step::Finish, "", "", V::Refuse, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeGate gate;
    // With no load started there is no key to match, so even a hello is refused.
    EXPECT_EQ(gate.check("hello", nullptr), V::Refuse);  // before any load
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      switch (step.what) {
        case Step::Start: gate.load_started(step.key); break;
        case Step::Message:
          // An empty key in the table stands for a message that carries none, which the gate
          // receives as a null pointer.
          EXPECT_EQ(gate.check(step.kind, step.key.empty() ? nullptr : &step.key), step.verdict);
          break;
        // The result says whether the page must be loaded again, which is expected only when the
        // load ended without a hello and the one reload is still unused.
        case Step::Finish: EXPECT_EQ(gate.load_finished(), step.reload); break;
      }
      EXPECT_EQ(gate.ready(), step.ready);
    }
  }
}

}  // namespace
}  // namespace brindor::shell::gtk
