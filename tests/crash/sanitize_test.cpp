#include <gtest/gtest.h>

#include "crash/sanitize.h"
#include "crash/sanitize_fields.h"
#include "crash/sanitize_tokens.h"

namespace brindor::crash::sanitize {
namespace {

struct Needle {
  std::string needle;
  std::string token;
  bool weak;
  bool operator==(const Needle&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Needle& n) {
  return os << "{" << n.needle << " " << n.token << (n.weak ? " weak" : "") << "}";
}

std::vector<Needle> needles_of(const Identity& id) {
  std::vector<Needle> out;
  for (const auto& e : id.entries()) out.push_back({e.needle, std::string(e.token), e.weak});
  return out;
}

IdentitySources jdoe_sources() {
  IdentitySources s;
  s.home = "/Users/jdoe/";
  s.login = "jdoe";
  s.gecos = "Jo Doe,Room 4,,";
  s.host = "Jos-MacBook-Pro-2.local";
  return s;
}

TEST(Identity, BuiltFromEachSource) {
  struct Row {
    IdentitySources sources;
    std::vector<Needle> needles;
  };
  std::vector<Row> rows;
  {
    IdentitySources s;
    s.home = "/Users/jdoe/";
    rows.push_back({s, {{"/Users/jdoe", "~", false}}});
  }
  {
    IdentitySources s;
    s.login = "jdoe";
    s.gecos = "Jo Doe";
    rows.push_back({s,
                    {{"Jo Doe", "[user]", false},
                     {"Jo\xE2\x80\x99s", "[user]", true},
                     {"jdoe", "[user]", false},
                     {"Jo's", "[user]", true},
                     {"Doe", "[user]", true}}});
  }
  {
    IdentitySources s;
    s.host = "Jos-MacBook-Pro-2.local";
    rows.push_back({s,
                    {{"Jos-MacBook-Pro-2.local", "[host]", false},
                     {"Jos-MacBook-Pro-#.local", "[host]", false},
                     {"Jos-MacBook-Pro-2", "[host]", false},
                     {"Jos-MacBook-Pro-#", "[host]", false}}});
  }
  for (const char* login : {"admin", "x"}) {
    IdentitySources s;
    s.login = login;
    s.host = "Mac";
    rows.push_back({s, {}});
  }
  {
    IdentitySources s;
    s.user_env = "Test";
    s.home = "/";
    rows.push_back({s, {}});
  }
  for (const auto& row : rows) EXPECT_EQ(needles_of(Identity::from_sources(row.sources)), row.needles);
}

TEST(Identity, UserVariableOnlyWithoutALogin) {
  IdentitySources s;
  s.user_env = "jdoe";
  EXPECT_EQ(needles_of(Identity::from_sources(s)), (std::vector<Needle>{{"jdoe", "[user]", false}}));
  s.login = "jo";
  EXPECT_EQ(needles_of(Identity::from_sources(s)), (std::vector<Needle>{{"jo", "[user]", false}}));
}

TEST(Identity, FullNameWordsAndPossessives) {
  IdentitySources s;
  s.gecos = "  \xC3\x89l Li J2 Q  ";  // "Él Li J2 Q"
  const auto needles = needles_of(Identity::from_sources(s));
  auto has = [&](const std::string& n) {
    return std::any_of(needles.begin(), needles.end(), [&](const Needle& x) { return x.needle == n; });
  };
  EXPECT_TRUE(has("\xC3\x89l Li J2 Q"));
  EXPECT_TRUE(has("\xC3\x89l's"));
  EXPECT_TRUE(has("Li\xE2\x80\x99s"));
  EXPECT_FALSE(has("J2's"));
  EXPECT_FALSE(has("Q"));
  EXPECT_FALSE(has("Li"));
}

TEST(Identity, PushRefusesShortCommonAndDuplicateValues) {
  Identity id;
  id.push_as("  jdoe  ", kUserToken, false);
  id.push_as("JDOE", kHostToken, false);
  id.push_as("a", kUserToken, false);
  id.push_as("Brindor", kUserToken, false);
  id.push_as("GUEST", kUserToken, false);
  EXPECT_EQ(needles_of(id), (std::vector<Needle>{{"jdoe", "[user]", false}}));
}

TEST(Identity, HostWithDomainAlsoGivesItsBareName) {
  Identity id;
  id.add_host(" studio.example.org ");
  EXPECT_EQ(needles_of(id),
            (std::vector<Needle>{{"studio.example.org", "[host]", false}, {"studio", "[host]", false}}));
}

class JdoeIdentity : public ::testing::Test {
 protected:
  Identity id = Identity::from_sources(jdoe_sources());
};

TEST_F(JdoeIdentity, TextsTableRowForRow) {
  Sanitizer s(id);
  EXPECT_EQ(id.apply("/Users/jdoe/Library/Logs/x.log"), "~/Library/Logs/x.log");
  EXPECT_EQ(s.text("/Users/jdoe/Library/Logs/x.log"), "[path]");
  EXPECT_EQ(id.apply("jdoe2 and jdoe_backup"), "jdoe2 and [user]_backup");
  EXPECT_EQ(s.diagnostics("jdoe_backup"), "[user]_backup");
  EXPECT_EQ(id.apply("Jo's notes"), "[user] notes");
  EXPECT_EQ(crash::scrub_line("+12.345s W app: saved by jdoe", id), "+12.345s W app: saved by [user]");
  EXPECT_EQ(s.diagnostics("%2FUsers%2Fjdoe%2Fx"), "[path]");
}

TEST_F(JdoeIdentity, ApplyMatchesWholeWordsIgnoringAsciiCase) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"JDOE logged in as Jdoe", "[user] logged in as [user]"},
      {"by Jo Doe and jo doe", "by [user] and [user]"},
      {"jdoejdoe xjdoe jdoe.", "jdoejdoe xjdoe [user]."},
      {"on Jos-MacBook-Pro-2.local now", "on [host] now"},
      {"on Jos-MacBook-Pro-# now", "on [host] now"},
      {"\xC3\xA9jdoe jdoe\xC3\xA9 jdoe", "\xC3\xA9jdoe jdoe\xC3\xA9 [user]"},  // letters on either side
  };
  for (const auto& c : cases) EXPECT_EQ(id.apply(c.in), c.out) << c.in;
}

TEST_F(JdoeIdentity, HitsNameKindsNotValues) {
  EXPECT_TRUE(id.hits("Doe was here", false).empty());
  EXPECT_EQ(id.hits("Doe was here", true), std::vector<std::string_view>{"[user]"});
  EXPECT_EQ(id.hits("jdoe on Jos-MacBook-Pro-2 at /Users/jdoe", false),
            (std::vector<std::string_view>{"[host]", "~", "[user]"}));
  EXPECT_TRUE(id.hits("jdoe_backup", true).empty());
}

TEST_F(JdoeIdentity, NamesFreedByTheRulesAreStillReplaced) {
  Sanitizer s(id);
  // The hex run and the removed "Some(" leave the login standing alone.
  EXPECT_EQ(s.text("bun111111111111111111jdoe"), "bun[id][user]");
  EXPECT_EQ(s.text("jdoeSome(\"x\")"), "[user][text]");
  EXPECT_EQ(s.diagnostics("at 0123456789abcdefjdoe_x"), "at [id][user]_x");
  // The cut leaves the glued name on its own.
  EXPECT_EQ(s.text(std::string(295, 'z') + " jdoex"), std::string(295, 'z') + " [user] [cut]");
}

// Every pass that lets a text leave the machine removes the same values: a
// home path however it is encoded, the name however it is joined, and keys.
// The identity pass of crash reports (apply, scrub_line) keeps the rest.
TEST_F(JdoeIdentity, EveryPassRemovesTheSameValues) {
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  struct Case {
    std::string input;
    std::string identity_pass;          // what apply() answers
    std::vector<std::string> gone;      // what no pass may still hold
    std::vector<std::string> rules_gone = {};  // what text(), line() and diagnostics() also remove
  };
  const std::vector<Case> cases = {
      {"opened %2FUsers%2Fjdoe%2FDocuments%2Fnotes.txt", "opened ~/Documents/notes.txt", {"jdoe", "%2F"},
       {"Documents", "notes"}},
      {"opened %2fUsers%2fjdoe%2fnotes.txt now", "opened ~/notes.txt now", {"jdoe", "%2f"}, {"notes"}},
      {"opened %252FUsers%252Fjdoe%252Fnotes.txt", "opened ~/notes.txt", {"jdoe", "%25"}, {"notes"}},
      {"at %25252fUsers%25252fjdoe", "at ~", {"jdoe", "%25"}},
      {R"({"path":"\/Users\/jdoe\/diary.md"})", R"({"path":"~/diary.md"})", {"jdoe"}, {"diary"}},
      {"saved by Jo_Doe and jdoe_Doe", "saved by Jo_[user] and [user]_[user]", {"Doe", "jdoe"}},
      {"key sk-proj-AbCdEf0123456789ghIJklMNopQRstUV sent", "key [id] sent", {"AbCdEf0123456789", "sk-proj"}},
      {"key=sk-AbCdEf0123456789ghIJklMNopQRstUVwx", "key=[id]", {"AbCdEf0123456789"}},
      {"Authorization: Bearer " + jwt, "Authorization: Bearer [id]", {"eyJ", "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV"}},
      {"sent with bearer s3cret-opaque.value, done", "sent with bearer [id], done", {"s3cret", "opaque"}},
      {"token " + jwt + " ok", "token [id] ok", {"eyJ", "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV"}},
  };
  constexpr std::string_view kPrefix = "+12.345s W brindor::app: ";
  for (const auto& c : cases) {
    EXPECT_EQ(id.apply(c.input), c.identity_pass) << c.input;
    EXPECT_EQ(crash::scrub_line(std::string(kPrefix) + c.input, id), std::string(kPrefix) + c.identity_pass)
        << c.input;
    Sanitizer s(id);
    const std::pair<const char*, std::string> outputs[] = {
        {"apply", id.apply(c.input)},
        {"scrub_line", crash::scrub_line(std::string(kPrefix) + c.input, id)},
        {"text", s.text(c.input)},
        {"line", s.line("brindor::app", c.input).value_or("")},
        {"diagnostics", s.diagnostics(c.input)},
    };
    for (const auto& [entry, out] : outputs) {
      for (const auto& gone : c.gone) EXPECT_EQ(out.find(gone), std::string::npos) << entry << ": " << c.input << " -> " << out;
      if (std::string_view(entry) == "apply" || std::string_view(entry) == "scrub_line") continue;
      for (const auto& gone : c.rules_gone) {
        EXPECT_EQ(out.find(gone), std::string::npos) << entry << ": " << c.input << " -> " << out;
      }
    }
  }
}

// A path written as a JSON value goes whole, the file name with it.
TEST_F(JdoeIdentity, DiagnosticsRemoveAPathWrittenAsAJsonValue) {
  Sanitizer s(id);
  EXPECT_EQ(s.diagnostics(R"({"path":"\/Users\/jdoe\/diary.md"})"), R"({"path":"[path]"})");
  EXPECT_EQ(s.diagnostics(R"({"path":"/home/ann/diary.md"})"), R"({"path":"[path]"})");
  EXPECT_EQ(s.diagnostics(R"({"lib":"\/usr\/lib\/x.so"})"), R"({"lib":"/usr/lib/x.so"})");
}

TEST_F(JdoeIdentity, ScrubLineKeepsThePrefix) {
  // No ": " at all: the whole line is scrubbed.
  EXPECT_EQ(crash::scrub_line("jdoe:x", id), "[user]:x");
  EXPECT_EQ(crash::scrub_line("jdoe: jdoe: jdoe", id), "jdoe: [user]: [user]");
}

TEST(Sanitizer, SessionIdsAreNumberedInFirstSeenOrder) {
  Sanitizer s{Identity{}};
  EXPECT_EQ(s.text("take 20250304-101112.345Z started"), "take s1 started");
  EXPECT_EQ(s.text("take 20250304-101112.345Z done, next 20250304-101113.001Z"), "take s1 done, next s2");
  // Glued to a letter or digit: not a session id (the time part is still hidden).
  EXPECT_EQ(s.text("x20250304-101112.345Z"), "x20250304-[time]");
  EXPECT_EQ(s.text("20250304-101112.345Z9"), "20250304-[time]9");
  EXPECT_EQ(s.session_ids(), (std::vector<std::string>{"20250304-101112.345Z", "20250304-101113.001Z"}));
}

TEST(Sanitizer, SessionIdsStopAtTheLimit) {
  Sanitizer s{Identity{}};
  for (size_t i = 0; i < Sanitizer::kMaxSessionIds; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20250304-%06zu.%03zuZ", i / 1000, i % 1000);
    s.text(id);
  }
  EXPECT_EQ(s.text("20250305-000000.000Z"), "s?");
  EXPECT_EQ(s.text("20250304-000000.000Z"), "s1");
  EXPECT_EQ(s.session_ids().size(), Sanitizer::kMaxSessionIds);
}

TEST(Sanitizer, TextIsCutAfter300Characters) {
  Sanitizer s{Identity{}};
  const std::string exact = std::string(300, 'z');
  EXPECT_EQ(s.text(exact), exact);
  std::string accented;
  for (int i = 0; i < 301; ++i) accented += "\xC3\xA9";
  const std::string cut = s.text(accented);
  EXPECT_EQ(cut, accented.substr(0, 600) + " [cut]");
}

TEST(Sanitizer, NewlinesBecomeSpaces) {
  Sanitizer s{Identity{}};
  EXPECT_EQ(s.text("a\nb\r\nc"), "a b  c");
  EXPECT_EQ(s.diagnostics("a\nb\rc"), "a b c");
}

TEST(Sanitizer, LineDropsTheClipboardLibrary) {
  Sanitizer s{Identity{}};
  EXPECT_EQ(s.line(kClipboardTarget, "copied secret"), std::nullopt);
  EXPECT_EQ(s.line(std::string(kClipboardTarget) + "::mac", "copied secret"), std::nullopt);
  EXPECT_EQ(s.line(std::string(kClipboardTarget) + "_extra", "at 10.1.2.3"), "at [ip]");
  EXPECT_EQ(s.line("brindor::hud", "at 10.1.2.3"), "at [ip]");
}

TEST(Sanitizer, DiagnosticsCutsInputAndOutput) {
  Sanitizer s{Identity{}};
  // Only the first 4096 characters are read: the address past them never appears.
  const std::string long_line = std::string(4096, 'z') + " 10.1.2.3";
  const std::string out = s.diagnostics(long_line);
  EXPECT_EQ(out, std::string(600, 'z') + " [cut]");
  EXPECT_EQ(s.diagnostics(std::string(600, 'z')), std::string(600, 'z'));
}

// Texts that make a naive scanner look ahead to the end at every character.
// They must finish; a quadratic pass would take hours on them.
TEST(Sanitizer, LongHostileTextsFinish) {
  auto repeat = [](std::string_view unit) {
    std::string s;
    while (s.size() < 1'000'000) s += unit;
    return s;
  };
  const std::vector<std::string> texts = {repeat("(' "),
                                          repeat("\"\\"),
                                          repeat("\xE2\x80\x98x "),
                                          repeat("["),
                                          "[a" + repeat("]"),
                                          repeat("`a: "),
                                          repeat("\xE2\x80\x9C-"),
                                          repeat("device='x "),
                                          repeat("text=\"\\"),
                                          repeat("Some(\"\\\" "),
                                          repeat("=\"\\"),
                                          repeat("a=:/"),
                                          repeat("k=["),
                                          "[" + repeat("a=") + "]" + repeat("]")};
  Sanitizer s{Identity{}};
  for (const auto& t : texts) {
    EXPECT_FALSE(s.text(t).empty());
    EXPECT_FALSE(s.diagnostics(t).empty());
    EXPECT_FALSE(redact_fields_and_quotes(t, Mode::Diagnostics).empty());
    EXPECT_FALSE(redact_tokens(t, Mode::Text).empty());
  }
}

TEST(Sanitizer, InvalidUtf8IsRepairedNotPassedOn) {
  Sanitizer s{Identity{}};
  const std::string out = s.text("bad \xFF\xFE byte at 10.1.2.3 \xC3");
  EXPECT_EQ(out, "bad \xEF\xBF\xBD\xEF\xBF\xBD byte at [ip] \xEF\xBF\xBD");
}

// A placeholder is already sanitized: a second pass leaves every kind as the
// first pass wrote it, in each of the three outputs.
TEST(Sanitizer, EveryPlaceholderKindSurvivesASecondPassUnchanged) {
  const std::vector<std::string> inputs = {
      "mic device=USB Mic level=1",
      "mic: device=USB Audio Codec rate=48000",
      "front app=Safari (pid 42)",
      "frontmost=Visual Studio Code next",
      "target_app_name=Notes]",
      "said \"hello there\" twice",
      "text=\"secret words\" done",
      "device: Some(\"USB Mic\")",
      "\"device\": \"USB Mic\"",
      "opened \"/Users/jdoe/x.txt\"",
      "log at /Users/jdoe/Library/Logs/x.log and ~/notes.txt",
      "url=https://example.com/a?b=c and https://user:pw@10.0.0.2:8080/x",
      "at 10.1.2.3 and ::1",
      "from jo.doe+tag@mail.example.org,",
      "mic AppleUSBAudioEngine:Acme Corp:Desk Mic:00ab12:1 ready",
      "id 0123456789abcdef0123 and bun111111111111111111jdoe",
      "at 9:05 12:34:56 12:34:56.789 on 20250304-101112.345Z",
      "host Jos-MacBook-Pro-2.local said hi to Jo Doe (jdoe)",
      "bundle=com.acme.editor in com.acme.editor",
      "held=[device] app=[app] text=[text] path=[path] at [url] [ip] [email] [id] [time] [host] [user]",
      std::string(280, 'z') + " device=USB Mic jdoe and more and more text",
      "device=USB Mic jdoe and x device=jdoe's Mic",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    Sanitizer s(Identity::from_sources(jdoe_sources()));
    const std::string text = s.text(input);
    EXPECT_EQ(s.text(text), text);
    const auto line = s.line("brindor::audio", input);
    ASSERT_TRUE(line);
    EXPECT_EQ(s.line("brindor::audio", *line), *line);
    const std::string diagnostics = s.diagnostics(input);
    EXPECT_EQ(s.diagnostics(diagnostics), diagnostics);
  }
}

}  // namespace
}  // namespace brindor::crash::sanitize
