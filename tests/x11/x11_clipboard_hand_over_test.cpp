// The clipboard at quit: what this process serves as CLIPBOARD would end
// with it, so it is handed to a running clipboard manager through
// CLIPBOARD_MANAGER / SAVE_TARGETS (the test's own, x11_clipboard_manager.cpp,
// which copies through MULTIPLE as the desktops' managers do, and MATE's
// settings daemon where it is installed); and a restored clipboard no longer
// tells clipboard managers to skip it.
#include <signal.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "platform/x11/selection_types.h"
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

using HandOver = Pasteboard::HandOver;

enum class Manager { None, Answering, Silent };

class X11ClipboardHandOverTest : public X11DesktopTest {
 protected:
  void TearDown() override {
    if (manager_.pid() > 0) {
      manager_.signal_group(SIGTERM);
      manager_.wait();
    }
    X11DesktopTest::TearDown();
  }

  void start_manager(Manager kind) {
    if (kind == Manager::None) return;
    const auto ready = dir_.path() / fmt::format("manager-ready-{}", ++started_);
    posix::SpawnSpec spec;
    spec.program = BRINDOR_X11_CLIPBOARD_MANAGER;
    spec.args = {ready.string()};
    if (kind == Manager::Silent) spec.args.push_back("silent");
    spec.env = server_->env();
    auto child = posix::spawn(spec);
    ASSERT_TRUE(child);
    manager_ = std::move(*child);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, kWait)) << "the manager did not start";
  }

  posix::Child manager_;
  int started_ = 0;
};

TEST_F(X11ClipboardHandOverTest, OurClipboardGoesToTheManagerWhenThereIsOne) {
  struct Case {
    const char* what;
    Manager start;  // a manager started for the case takes CLIPBOARD_MANAGER from the one before
    bool ours;      // this process owns CLIPBOARD (else xclip does)
    HandOver outcome;
  };
  // In this order on one desktop: the last case quits.
  const Case cases[] = {
      {"no manager runs", Manager::None, true, HandOver::NoManager},
      {"a manager that never answers is waited for a bounded time", Manager::Silent, true, HandOver::NoAnswer},
      {"another client's clipboard is not ours to hand over", Manager::Answering, false, HandOver::NotOurs},
      {"a manager takes our clipboard over", Manager::None, true, HandOver::Saved},
  };
  std::vector<posix::Child> managers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start_manager(c.start));
    if (c.start != Manager::None) managers.push_back(std::move(manager_));
    if (c.ours) {
      ASSERT_TRUE(desktop_->pasteboard->write_text("dictated before the quit", false));
    } else {
      xclip_owns("UTF8_STRING", "someone else's");
    }
    EXPECT_EQ(desktop_->pasteboard->hand_over_contents(std::chrono::milliseconds(500)), c.outcome);
  }
  desktop_.reset();  // the quit: our connections close
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "dictated before the quit");
  for (auto& m : managers) {
    m.signal_group(SIGTERM);
    m.wait();
  }
}

// Large enough for INCR inside the manager's MULTIPLE, with a character
// Latin-1 lacks: every text target goes over in its own encoding.
TEST_F(X11ClipboardHandOverTest, EveryTextTargetGoesOverThroughMultipleLargeOnesThroughIncr) {
  ASSERT_NO_FATAL_FAILURE(start_manager(Manager::Answering));
  std::string text;
  while (text.size() < 3 * 1024 * 1024) text += "dictated words, caf\xc3\xa9 for \xe2\x82\xac 3. ";
  ASSERT_TRUE(desktop_->pasteboard->write_text(text, false));
  EXPECT_EQ(desktop_->pasteboard->hand_over_contents(std::chrono::milliseconds(5000)), HandOver::Saved);
  desktop_.reset();
  const std::string latin1 = x11::utf8_to_latin1(text);
  for (const auto& [target, bytes] : {std::pair{"UTF8_STRING", text}, std::pair{"text/plain;charset=utf-8", text},
                                      std::pair{"STRING", latin1}, std::pair{"TEXT", text}}) {
    SCOPED_TRACE(target);
    const auto back = xclip_reads(target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), bytes.size());
    EXPECT_TRUE(*back == bytes);
  }
  // The manager's pair for a target we never offered failed alone.
  EXPECT_FALSE(xclip_reads("application/x-never-offered"));
}

// MATE's settings daemon, the manager of the desktop where the clipboard was
// found empty after a quit.
TEST_F(X11ClipboardHandOverTest, MatesSettingsDaemonTakesOurClipboardOver) {
  constexpr const char* kDaemon = "/usr/bin/mate-settings-daemon";
  constexpr const char* kBus = "/usr/bin/dbus-run-session";
  if (!std::filesystem::exists(kDaemon) || !std::filesystem::exists(kBus)) {
    GTEST_SKIP() << "mate-settings-daemon is not installed (scripts/setup-deps installs it)";
  }
  // The session's bus listens in the test's folder: the default one's socket is in /tmp.
  const auto socket = dir_.path() / "session-bus";
  brindor::testing::write_file(dir_.path() / "session-bus.conf", fmt::format(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={}</listen>
  <standard_session_servicedirs/>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)", socket.string()));
  posix::SpawnSpec spec;
  spec.program = kBus;
  spec.args = {"--config-file=" + (dir_.path() / "session-bus.conf").string(), "--", kDaemon};
  spec.env = server_->env();
  spec.env.emplace_back("GSETTINGS_BACKEND", "memory");
  spec.env.emplace_back("NO_AT_BRIDGE", "1");
  spec.output_append = dir_.path() / "mate-settings-daemon.log";
  auto child = posix::spawn(spec);
  ASSERT_TRUE(child);
  manager_ = std::move(*child);
  // The first hand-over that finds the daemon's CLIPBOARD_MANAGER is the one that counts.
  std::optional<HandOver> outcome;
  const bool found = eventually(
      [&] {
        if (!desktop_->pasteboard->write_text("dictated before the quit, caf\xc3\xa9", false)) return false;
        const auto handed = desktop_->pasteboard->hand_over_contents(std::chrono::milliseconds(5000));
        if (handed == HandOver::NoManager) return false;
        outcome = handed;
        return true;
      },
      30s);
  if (!found) GTEST_SKIP() << "mate-settings-daemon did not take CLIPBOARD_MANAGER on Xvfb";
  EXPECT_EQ(outcome, HandOver::Saved);
  desktop_.reset();
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "dictated before the quit, caf\xc3\xa9");
}

// A quit right after the paste keys, before a busy window has read the
// paste: the window still gets the transcript, and then the user's own
// clipboard comes back and is what the clipboard manager keeps.
TEST_F(X11ClipboardHandOverTest, AQuitBeforeABusyWindowReadsGivesItTheTranscriptAndTheManagerTheUsersClipboard) {
  ASSERT_NO_FATAL_FAILURE(start_manager(Manager::Answering));
  auto slow = start_busy_front(300ms);
  ASSERT_TRUE(slow) << "the busy window is not in front";
  xclip_owns("UTF8_STRING", "the user's own clipboard");
  auto pasting = paster();
  ASSERT_TRUE(pasting.paste_text_impl("dictated before the quit", 10000, std::nullopt, std::nullopt));
  const auto quit_wait = std::chrono::duration_cast<std::chrono::milliseconds>(brindor::testing::scaled(1500ms));
  EXPECT_TRUE(state_.restore_waits.finish_now(quit_wait));
  EXPECT_EQ(desktop_->pasteboard->hand_over_contents(std::chrono::milliseconds(5000)), HandOver::Saved);
  desktop_.reset();  // the quit: our connections close
  EXPECT_TRUE(slow->wait_for_text("dictated before the quit", kWait)) << "the window got: " << slow->text();
  EXPECT_EQ(slow->text(), "dictated before the quit");
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "the user's own clipboard");
}

TEST_F(X11ClipboardHandOverTest, TheRestoredClipboardCarriesNoSkipHint) {
  xclip_owns("UTF8_STRING", "the user's own text");
  auto pasting = paster();
  ASSERT_TRUE(pasting.paste_text_impl("a transcript", 500, std::nullopt, std::nullopt));
  join_restores();
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "the user's own text");
  const auto targets = xclip_reads("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;
}

}  // namespace
}  // namespace brindor::platform::testing
