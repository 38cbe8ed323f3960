/*
 * Checks, without a running shell, the plain value rules: how payloads turn into JSON text and
 * back, how a scheme is read from an address and which window labels are accepted.
 */
#include <gtest/gtest.h>

#include "shell/payload.h"
#include "shell/uri_scheme.h"
#include "shell/window.h"

namespace brindor::shell {
namespace {

TEST(Payload, ValuesSerialiseAsPagesReadThem) {
  util::OrderedJson ordered;
  ordered["state"] = "idle";
  ordered["session_id"] = nullptr;
  ordered["elapsed_ms"] = 0;
  struct Case {
    Payload payload;
    std::string text;
  };
  // OrderedJson keeps the order of insertion, while Json sorts its keys, so b, a comes out as a,
  // b.
  const std::vector<Case> cases = {
      {Payload(), "null"},
      {Payload(std::string("history")), R"("history")"},
      {Payload(util::Json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})"},
      {Payload(ordered), R"({"state":"idle","session_id":null,"elapsed_ms":0})"},
      {Payload(std::string("bad \xff byte")), "\"bad \xef\xbf\xbd byte\""},  // replaced, not thrown
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload.text(), c.text);
}

TEST(Payload, TextMustBeJson) {
  EXPECT_EQ(Payload::from_text(R"(["a", 1])")->value(), (util::Json{"a", 1}));
  EXPECT_FALSE(Payload::from_text("{not json").has_value());
  EXPECT_FALSE(Payload::from_text("").has_value());
}

TEST(UriScheme, TheSchemeOfAnAddress) {
  struct Case {
    std::string uri;
    std::optional<std::string> scheme;
  };
  // A scheme starts with a letter, ends at the colon and is answered in lower case; no slashes
  // need to follow, as "a+b.c-d:rest" shows.
  const std::vector<Case> cases = {
      {"brindor-audio://localhost/a.wav", "brindor-audio"},
      {"Brindor-Audio://localhost/a.wav", "brindor-audio"},
      {"a+b.c-d:rest", "a+b.c-d"},
      {"/index.html", std::nullopt},
      {"1abc://x", std::nullopt},
      {"://x", std::nullopt},
      {"bad scheme://x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scheme_of(c.uri), c.scheme) << c.uri;
}

TEST(WindowLabel, Validity) {
  // ASCII letters, digits and the marks - _ : / pass; blanks, tabs, question marks and bytes
  // outside ASCII do not.
  for (const char* ok : {"main", "hud", "crash-preview", "gallery_label", "a:b/c", "Manage2"}) {
    EXPECT_TRUE(is_valid_window_label(ok)) << ok;
  }
  for (const char* bad : {"", "a b", "caf\xc3\xa9", "x?y", "tab\t"}) EXPECT_FALSE(is_valid_window_label(bad)) << bad;
}

}  // namespace
}  // namespace brindor::shell
