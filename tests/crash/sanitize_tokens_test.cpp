#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>

#include "crash/sanitize_tokens.h"

namespace brindor::crash::sanitize {
namespace {

struct TokenCase {
  std::string input;
  std::string text;
  std::string diagnostics;
};

// The token pass alone, in both modes.
const std::vector<TokenCase> kTokenTable = {
    {"saved /Users/jdoe/My Files/final notes.txt, done", "saved [path], done", "saved [path], done"},
    {"mic AppleUSBAudioEngine:Acme Corp:Desk Mic:00ab12:1 ready", "mic [id] ready", "mic [id] ready"},
    {"(/Users/jdoe/a.txt),", "([path]),", "([path]),"},
    {"[INFO] [path]", "[INFO] [path]", "[INFO] [path]"},
    {"[/tmp/x]", "[[path]]", "[/tmp/x]"},
    {"/usr/lib/x.dylib", "[path]", "/usr/lib/x.dylib"},
    {"/", "/", "/"},
    {"file:/tmp/x", "file:[path]", "file:/tmp/x"},
    {"src=a,~/notes", "src=a,[path]", "src=a,[path]"},
    {"127.0.0.1:8765", "loopback", "127.0.0.1:8765"},
    {"::1", "loopback", "loopback"},
    {"10.1.2.3", "[ip]", "[ip]"},
    {"1.2.3 and 256.1.1.1", "1.2.3 and 256.1.1.1", "1.2.3 and 256.1.1.1"},
    {"peer:192.168.1.20/24", "peer:[ip]/24", "peer:[ip]/24"},
    {"aa:bb:cc:dd:ee:ff AA-BB-CC-DD-EE-FF", "[id] [id]", "[id] [id]"},
    {"aa:bb:cc:dd:ee:ff:input", "[id]", "[id]"},
    {"123e4567-e89b-12d3-a456-426614174000", "[id]", "[id]"},
    {"9:05 12:34:56 12:34:56.789", "[time] [time] [time]", "9:05 12:34:56 12:34:56.789"},
    {"2025-03-04T10:11:12.345Z", "2025-03-04T[time]", "2025-03-04T10:11:12.345Z"},
    {"20250304-101112.345Z", "20250304-[time]", "20250304-101112.345Z"},
    {"a1:b2:c3", "[id]", "[id]"},
    {"1:2:3:4", "1:2:3:4", "1:2:3:4"},
    {"config.toml rel1.2.3", "config.toml rel1.2.3", "config.toml rel1.2.3"},
    {"com.acme.editor", "[app]", "[app]"},
    {"audio.engine.main", "[app]", "audio.engine.main"},
    {"report.backup.json", "report.backup.json", "report.backup.json"},
    {"deadbeefcafe deadbeefcaf", "[id] deadbeefcaf", "[id] deadbeefcaf"},
    {"build-0123456789abcdef", "build-[id]", "build-[id]"},
};

TEST(TokenPass, RuleTableRowForRow) {
  for (const auto& c : kTokenTable) {
    EXPECT_EQ(redact_tokens(c.input, Mode::Text), c.text) << "text mode: " << c.input;
    EXPECT_EQ(redact_tokens(c.input, Mode::Diagnostics), c.diagnostics) << "diagnostics mode: " << c.input;
  }
}

// Further behaviours of the pass, in both modes.
const std::vector<TokenCase> kBehaviourTable = {
    // Whitespace comes out exactly as it went in.
    {"  9:05\t\t10.1.2.3   x \t", "  [time]\t\t[ip]   x \t", "  9:05\t\t[ip]   x \t"},
    {"\xE3\x80\x80"
     "10.1.2.3\xC2\xA0"
     "ok",
     "\xE3\x80\x80[ip]\xC2\xA0ok", "\xE3\x80\x80[ip]\xC2\xA0ok"},
    {"", "", ""},
    {"   ", "   ", "   "},
    // URLs: loopback hosts in any form, everything else hidden.
    {"GET http://127.0.0.1:8765/ws?x=1 ok", "GET loopback ok", "GET http://127.0.0.1:8765/ws?x=1 ok"},
    {"ws://localhost:8765/ws", "loopback", "ws://localhost:8765/ws"},
    {"http://[::1]:8765/health", "loopback", "http://[::1]:8765/health"},
    {"https://api.example.com/v1?token=abc&x=1", "[url]", "[url]"},
    {"https://user:pw@10.0.0.2:8080/x", "[url]", "[url]"},
    {"url=https://example.com/a?b=c", "url=[url]", "url=[url]"},
    // E-mail addresses.
    {"from jo.doe+tag@mail.example.org,", "from [email],", "from [email],"},
    {"@handle a@localhost", "@handle a@localhost", "@handle a@localhost"},
    // Host names.
    {"api.example.com example.co.uk jos-laptop.local", "[host] [host] [host]", "[host] [host] [host]"},
    {"server.internal 1.com", "server.internal 1.com", "server.internal 1.com"},
    // Our own identifiers stay. A subdomain is no host, but three labels read as an application.
    {"brindor.com api.brindor.com io.brindor io.brindor.dev",
     "brindor.com [app] io.brindor io.brindor.dev",
     "brindor.com api.brindor.com io.brindor io.brindor.dev"},
    // Path continuations.
    {"open /x/y a b.md now", "open [path] now", "open /x/y a b.md now"},
    {"open ~/x/y a b.md now", "open [path] now", "open [path] now"},
    {"open /x/y notes and later, z", "open [path] notes and later, z", "open /x/y notes and later, z"},
    {"copy /a/b and/or c", "copy [path] c", "copy /a/b and/or c"},
    {"copy ~/a b/c key=v/x", "copy [path] key=v/x", "copy [path] key=v/x"},
    {"copy ~/a [note/x]", "copy [path] [note/x]", "copy [path] [note/x]"},
    // Diagnostics mode keeps hex literals; text mode hides long runs.
    {"addr 0x7ffee4b2c9a0", "addr 0x[id]", "addr 0x7ffee4b2c9a0"},
    // IPv6 addresses, with zones and brackets.
    {"fe80::1%en0 [2001:db8::7]", "[ip] [[ip]]", "[ip] [[ip]]"},
    // A field keeps its key and redacts its value.
    {"peer=10.0.0.5:9000,", "peer=[ip],", "peer=[ip],"},
    {"a=b=/tmp/x", "a=b=[path]", "a=b=/tmp/x"},
};

TEST(TokenPass, Behaviours) {
  for (const auto& c : kBehaviourTable) {
    EXPECT_EQ(redact_tokens(c.input, Mode::Text), c.text) << "text mode: " << c.input;
    EXPECT_EQ(redact_tokens(c.input, Mode::Diagnostics), c.diagnostics) << "diagnostics mode: " << c.input;
  }
}

TEST(TokenPass, PunctuationSplitsAroundTheCore) {
  struct Case {
    std::string token, lead, core, trail;
  };
  const std::vector<Case> cases = {
      {"(\"/a/b\"),", "(\"", "/a/b", "\"),"},
      {"[INFO]", "", "[INFO]", ""},
      {"[[path]]", "[", "[path]", "]"},
      {"<x>", "<", "x", ">"},
      {"...", "", "", "..."},
      {"[a/b]", "[", "a/b", "]"},
  };
  for (const auto& c : cases) {
    const SplitToken s = split_punct(c.token);
    EXPECT_EQ(s.lead, c.lead) << c.token;
    EXPECT_EQ(s.core, c.core) << c.token;
    EXPECT_EQ(s.trail, c.trail) << c.token;
  }
}

TEST(TokenPass, ClockTimeShapes) {
  for (const char* yes : {"9:05", "12:34:56", "12:34:56.789", "1:2", "01:02,5"}) EXPECT_TRUE(is_clock_time(yes)) << yes;
  for (const char* no : {"12:34:", "123:45", "1:2:3:4", ":12", "ab:cd", "12"}) EXPECT_FALSE(is_clock_time(no)) << no;
}

TEST(TokenPass, PathFlagFollowsPathReplacements) {
  EXPECT_TRUE(redact_core("/etc/hosts", Mode::Text).path);
  EXPECT_TRUE(redact_core("k=~/x", Mode::Text).path);
  EXPECT_TRUE(redact_core("a:/srv/x", Mode::Text).path);
  EXPECT_FALSE(redact_core("/etc/hosts", Mode::Diagnostics).path);
  EXPECT_FALSE(redact_core("10.1.2.3", Mode::Text).path);
}

TEST(TokenPass, ManyNestedFieldsDoNotExhaustTheStack) {
  std::string core;
  for (int i = 0; i < 200000; ++i) core += "k=";
  core += "/tmp/x";
  const CoreResult r = redact_core(core, Mode::Text);
  EXPECT_TRUE(r.replacement.ends_with("k=[path]"));
  EXPECT_TRUE(r.path);
}

// ---- addresses against the system parser ----

std::optional<std::array<uint8_t, 4>> system_v4(const std::string& s) {
  std::array<uint8_t, 4> out{};
  if (inet_pton(AF_INET, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::optional<std::array<uint8_t, 16>> system_v6(const std::string& s) {
  std::array<uint8_t, 16> out{};
  if (inet_pton(AF_INET6, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

const std::vector<std::string> kAddressSamples = {
    "0.0.0.0",
    "255.255.255.255",
    "256.0.0.1",
    "01.2.3.4",
    "1.2.3",
    "1.2.3.4.5",
    "1..2.3",
    "1.2.3.4.",
    "",
    "1.2.3.04",
    "::",
    "::1",
    "1::",
    "1:2:3:4:5:6:7:8",
    "1:2:3:4:5:6:7:8:9",
    "1:2:3:4:5:6:7::",
    "::1:2:3:4:5:6:7",
    "1:2:3:4:5:6:7:8::",
    ":::",
    "1:::2",
    ":1::2",
    "1::2:",
    "::ffff:1.2.3.4",
    "::ffff:1.2.3.04",
    "1:2:3:4:5:6:1.2.3.4",
    "1:2:3:4:5:6:7:1.2.3.4",
    "1::2::3",
    "12345::1",
    "abcd:EF01::",
    "0000:0000::0001",
    "fe80::1%en0",
    "[::1]",
    "::1.2.3.4",
    "1.2.3.4::",
    "g::1",
    "1:2:3:4:5:6::1.2.3.4",
    "::0:0:0:0:0:0:0",
    "::1.2.3",
};

TEST(Addresses, AgreeWithInetPtonOnChosenSamples) {
  for (const auto& s : kAddressSamples) {
    EXPECT_EQ(parse_ipv4(s), system_v4(s)) << "ipv4 " << s;
    EXPECT_EQ(parse_ipv6(s), system_v6(s)) << "ipv6 " << s;
  }
}

TEST(Addresses, AgreeWithInetPtonOnRandomTexts) {
  std::mt19937 rng(20250304);
  const std::string alphabet = "0123456789abcdefABCDEF:.:::..0011";
  std::uniform_int_distribution<size_t> len(1, 24);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  int accepted_v6 = 0;
  int accepted_v4 = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string s;
    const size_t l = len(rng);
    for (size_t i = 0; i < l; ++i) s.push_back(alphabet[pick(rng)]);
    const auto mine6 = parse_ipv6(s);
    ASSERT_EQ(mine6, system_v6(s)) << "ipv6 " << s;
    const auto mine4 = parse_ipv4(s);
    ASSERT_EQ(mine4, system_v4(s)) << "ipv4 " << s;
    accepted_v6 += mine6.has_value();
    accepted_v4 += mine4.has_value();
  }
  // The generator must reach the accepting side too, or the comparison says little.
  EXPECT_GT(accepted_v6, 100);
  std::uniform_int_distribution<int> octet(0, 300);
  for (int n = 0; n < 20000; ++n) {
    const std::string s = std::to_string(octet(rng)) + "." + std::to_string(octet(rng)) + "." +
                          std::to_string(octet(rng)) + "." + std::to_string(octet(rng));
    ASSERT_EQ(parse_ipv4(s), system_v4(s)) << s;
    accepted_v4 += parse_ipv4(s).has_value();
  }
  EXPECT_GT(accepted_v4, 1000);
}

TEST(Addresses, ClassesSeparateLoopbackFromOthers) {
  EXPECT_EQ(ipv4_class("127.9.9.9:80"), "loopback");
  EXPECT_EQ(ipv4_class("8.8.8.8"), "[ip]");
  EXPECT_EQ(ipv4_class("8.8.8.8:x"), std::nullopt);
  EXPECT_EQ(ipv6_class("[::1]"), "loopback");
  EXPECT_EQ(ipv6_class("::"), std::nullopt);
  EXPECT_EQ(ipv6_class("2001:db8::1"), "[ip]");
  EXPECT_EQ(url_class("http://LOCALHOST/x"), "loopback");
  EXPECT_EQ(url_class("http://127.0.0.1.evil.com/"), "[url]");
  EXPECT_EQ(url_class("no scheme"), std::nullopt);
}

}  // namespace
}  // namespace brindor::crash::sanitize
