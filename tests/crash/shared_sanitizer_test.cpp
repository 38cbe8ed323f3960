/*
 * Checks the process-wide sanitizer, which takes computer names, session ids and addresses out of
 * log lines, and the log path that uses it. A logged line passes through the context dispatch into
 * a ring of recent lines and is sanitized on the way, even while the sanitizer's lock is held. The
 * ring, the identity and the session numbering are shared by the whole process and outlive a
 * single test. The tests therefore add the same host and log phrases of their own, so they don't
 * depend on the order in which they run.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <regex>
#include <thread>

#include "crash/logtap.h"
#include "crash/shared_sanitizer.h"
#include "util/log.h"

namespace brindor::crash {
namespace {

using namespace std::chrono_literals;

// Every test here adds the same name, so the set-once full identity holds it
// whichever test runs first.
constexpr std::string_view kTestHost = "Testbox-Zed.local";

void add_test_host() { add_computer_names({std::string(kTestHost)}); }

bool ring_has_line_ending(std::string_view suffix) {
  // Lines are matched by their ending, which leaves out whatever the log puts before the message.
  // The ring may still hold lines of other tests, so callers need a phrase that no other test
  // logs.
  const auto lines = logtap::ring_lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(suffix); });
}

// Runs fn on a thread and answers whether it finished; a deadlocked thread is left behind.
bool finishes(std::function<void()> fn) {
  // The thread shares ownership of the promise because it may outlive this call: after a timeout
  // it is still running and may set the value later.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return finished.wait_for(60s) == std::future_status::ready;
}

class LoggingToContext : public ::testing::Test {
 protected:
  // The dispatch is installed for each test and removed in TearDown, so tests outside this fixture
  // don't log into the ring.
  void SetUp() override { util::log::install({logtap::context_dispatch()}); }
  void TearDown() override { util::log::install({}); }
};

TEST_F(LoggingToContext, LoggingWhileThisThreadHoldsTheSanitizerLockGoesOn) {
  add_test_host();
  // The log call runs inside the with_sanitizer callback, while this thread holds the lock. If
  // logging waited for that lock it would never return, and finishes() turns the hang into a
  // failed assertion.
  ASSERT_TRUE(finishes([] {
    with_sanitizer(
        [](sanitize::Sanitizer&) { util::log::info("brindor::hud", "hud: held-self shown on Testbox-Zed"); });
  }));
  // Sanitized with the full identity copy, since the shared sanitizer was busy.
  EXPECT_TRUE(ring_has_line_ending("hud: held-self shown on [host]"));
}

TEST_F(LoggingToContext, LoggingWhileAnotherThreadHoldsTheSanitizerLockGoesOn) {
  add_test_host();
  // The first latch makes sure that the other thread has the lock before anything is logged; the
  // second keeps it held until the log call has returned or timed out.
  std::latch holding(1);
  std::latch release(1);
  std::thread holder([&] {
    with_sanitizer([&](sanitize::Sanitizer&) {
      holding.count_down();
      release.wait();
    });
  });
  holding.wait();
  const bool logged = finishes([] { util::log::warn("brindor::audio", "audio: held-other on Testbox-Zed"); });
  // The holder is released and joined before the ASSERT. An early return with the thread still
  // joinable would end the whole process through std::terminate.
  release.count_down();
  holder.join();
  ASSERT_TRUE(logged);
  EXPECT_TRUE(ring_has_line_ending("audio: held-other on [host]"));
}

TEST(SharedSanitizer, ComputerNamesJoinTheSharedIdentity) {
  add_test_host();
  ASSERT_NE(identity_base(), nullptr);
  ASSERT_NE(identity_full(), nullptr);
  const sanitize::Identity snapshot = identity_snapshot();
  // The name was added as Testbox-Zed.local, yet the short form without the domain is recognized
  // too.
  EXPECT_EQ(snapshot.hits("on Testbox-Zed now", false), std::vector<std::string_view>{"[host]"});
  EXPECT_EQ(identity_full()->hits("Testbox-Zed.local", false), std::vector<std::string_view>{"[host]"});
  EXPECT_EQ(sanitize_line("brindor::hud", "hud: Testbox-Zed.local"), "hud: [host]");
}

// Returns the number that replaced a session id, such as "s4", or "none" if the line was dropped
// or holds no number. The pattern ends with a space, so the input needs a word after the id.
std::string session_number(const std::optional<std::string>& text) {
  std::smatch m;
  static const std::regex kNumber("take (s[0-9]+) ");
  if (!text || !std::regex_search(*text, m, kNumber)) return "none";
  return m[1];
}

TEST(SharedSanitizer, SessionNumbersAreSharedAcrossCalls) {
  const auto a = session_number(sanitize_line("brindor::x", "take 20991231-235959.999Z a"));
  const auto b = session_number(sanitize_line("brindor::x", "take 20991231-235959.999Z b"));
  const auto c = session_number(sanitize_text_nonblocking("take 20991231-235959.999Z c"));
  // This id differs from the others by one millisecond, which is enough to make it another session
  // with its own number.
  const auto d = session_number(sanitize_text_nonblocking("take 20991231-235959.998Z d"));
  EXPECT_NE(a, "none");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);  // the lock was free, so the shared numbering was used
  EXPECT_NE(a, d);
}

TEST(SharedSanitizer, NonblockingLineDropsTheClipboardLibrary) {
  // A line from the clipboard target is dropped whole, whatever its text, by both the blocking and
  // the nonblocking call. Other targets get their line back with the private parts replaced.
  EXPECT_EQ(sanitize_line_nonblocking(sanitize::kClipboardTarget, "secret"), std::nullopt);
  EXPECT_EQ(sanitize_line(sanitize::kClipboardTarget, "secret"), std::nullopt);
  EXPECT_EQ(sanitize_line_nonblocking("brindor::x", "at 10.1.2.3"), "at [ip]");
}

TEST(SharedSanitizer, IdentityThreadRunsOnce) {
  auto handle = start_identity_thread();
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  EXPECT_TRUE(handle->join());
  // The full identity must be there once the thread has been joined.
  EXPECT_NE(identity_full(), nullptr);
}

TEST(ComputerNames, FromMachineInfoAndHostname) {
  struct Case {
    std::string machine_info, hostname;
    std::vector<std::string> names;
  };
  // The pretty name may stand bare or in either kind of quotes, with escaped quotes resolved, and
  // it comes before the hostname. Blank lines and comments in the hostname text are skipped and
  // spaces trimmed. A blank pretty name or a hostname that isn't valid UTF-8 gives no name at all.
  const std::vector<Case> cases = {
      {"PRETTY_HOSTNAME=\"Jo's Laptop\"\nICON_NAME=computer\n", "jos-laptop\n", {"Jo's Laptop", "jos-laptop"}},
      {"ICON_NAME=x\nPRETTY_HOSTNAME='Studio One'\n", "# comment\n\n  box  \n", {"Studio One", "box"}},
      {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"", "", {"Say \"hi\""}},
      {"PRETTY_HOSTNAME=plain", "", {"plain"}},
      {"PRETTY_HOSTNAME=\"  \"", "\xFF\xFE\n", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(computer_names_from(c.machine_info, c.hostname), c.names) << c.machine_info;
}

}  // namespace
}  // namespace brindor::crash
