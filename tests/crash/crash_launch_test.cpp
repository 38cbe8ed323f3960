// Real process deaths: a child runs the launch's crash steps and ends in one
// way; a second child is the next launch. Its verdict (the exit code), the
// report it records and the marker it leaves are checked, and no file of the
// crash folder may hold the user's name.
#include <csignal>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "crash/marker.h"
#include "crash/report.h"
#include "platform/posix/process.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#ifndef CRASH_CHILD
#error "CRASH_CHILD names the child program"
#endif

namespace brindor::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using marker::Verdict;
using brindor::testing::eventually;

constexpr std::string_view kUser = "zqtester";
constexpr std::string_view kHost = "zqhost";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CrashLaunch : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path home = root.path() / std::string(kUser);
  fs::path data = home / "data";
  fs::path logs = home / "logs";
  fs::path crash_dir = data / "crash";

  void SetUp() override { fs::create_directories(home); }

  platform::posix::Child spawn(std::string_view mode) {
    platform::posix::SpawnSpec spec;
    spec.program = CRASH_CHILD;
    spec.args = {data.string(), logs.string(), std::string(mode), std::string(kUser), std::string(kHost)};
    for (auto& [k, v] : platform::posix::current_environment()) {
      if (k != "HOME") spec.env.emplace_back(k, v);
    }
    spec.env.emplace_back("HOME", home.string());
    spec.output_append = root.path() / "child.out";
    auto child = platform::posix::spawn(spec);
    if (!child) throw std::runtime_error(child.error().message);
    return std::move(*child);
  }

  // Waits until the marker says `state` and the context log has the child's lines.
  void wait_for_marker(std::string_view state) {
    ASSERT_TRUE(eventually([&] {
      auto m = marker::parse(marker::FileStore(data).read());
      const bool logged = slurp(logs / "context.log").find("W history: opened") != std::string::npos;
      return m && logged && (state == "running") == (m->state == marker::RunState::Running);
    })) << "the child never marked its run " << state;
  }

  Verdict next_launch() {
    auto status = spawn("launch").wait();
    EXPECT_TRUE(status.code.has_value()) << slurp(root.path() / "child.out");
    return static_cast<Verdict>(status.code.value_or(-1));
  }

  void expect_no_personal_data() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(crash_dir, ec)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = slurp(entry.path());
      EXPECT_EQ(text.find(kUser), std::string::npos) << entry.path() << ": " << text;
      EXPECT_EQ(text.find(kHost), std::string::npos) << entry.path() << ": " << text;
    }
    EXPECT_EQ(slurp(crash_dir / "report.json").find(home.string()), std::string::npos);
  }
};

struct Death {
  const char* mode;
  int signal;                 // what ended the child
  const char* panic_message;  // a part of the recorded message
  const char* thread = "crash_child";
};

class PanicDeath : public CrashLaunch, public ::testing::WithParamInterface<Death> {};

TEST_P(PanicDeath, NextLaunchReportsTheCrashWithItsPanic) {
  const Death& d = GetParam();
  auto status = spawn(d.mode).wait();
  ASSERT_TRUE(status.signal.has_value()) << slurp(root.path() / "child.out");
  EXPECT_EQ(*status.signal, d.signal);

  EXPECT_EQ(next_launch(), Verdict::CrashWithPanic);
  auto pair = report::load(crash_dir);
  ASSERT_TRUE(pair.has_value());
  const auto& [r, state] = *pair;
  EXPECT_EQ(state.status, report::Status::Pending);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.kind, "crash_panic");
  const auto& event = r.events.back();
  ASSERT_TRUE(event.panic.has_value());
  EXPECT_NE(event.panic->message.find(d.panic_message), std::string::npos) << event.panic->message;
  EXPECT_EQ(event.panic->thread, d.thread);
  EXPECT_TRUE(event.uptime_s.has_value());
  EXPECT_EQ(r.system.app_version, "1.2.3");
  bool opened = false;
  for (const auto& line : r.log) opened = opened || line.find("W history: opened") != std::string::npos;
  EXPECT_TRUE(opened) << "the previous session's lines are the report's log";
  expect_no_personal_data();
}

INSTANTIATE_TEST_SUITE_P(Ways, PanicDeath,
                         ::testing::Values(Death{"exception", SIGABRT, "could not read"},
                                           Death{"terminate", SIGABRT, "non-string panic payload"},
                                           Death{"panic", SIGABRT, "the queue broke under"},
                                           Death{"thread", SIGABRT, "the emit worker failed", "hotkey-emit-wor"},
                                           Death{"segv", SIGSEGV, "fatal signal SIGSEGV"},
                                           Death{"abort", SIGABRT, "fatal signal SIGABRT"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(CrashLaunch, ExplicitPanicKeepsItsLocationAndOurOwnFrames) {
  spawn("panic").wait();
  ASSERT_EQ(next_launch(), Verdict::CrashWithPanic);
  auto pair = report::load(crash_dir);
  ASSERT_TRUE(pair.has_value());
  const auto& panic = *pair->first.events.back().panic;
  // The child's source path as the compiler gave it (relative under ccache,
  // absolute otherwise), shortened by the same rules.
  std::string child_source = __FILE__;
  child_source.replace(child_source.rfind("crash_launch_test.cpp"), std::string("crash_launch_test.cpp").size(),
                       "crash_child.cpp");
  EXPECT_TRUE(panic.location.starts_with(panic::shorten_location(child_source) + ":")) << panic.location;
  bool own = false;
  for (const auto& f : panic.functions) {
    EXPECT_EQ(f.find("brindor::"), std::string::npos) << f;
    own = own || f.starts_with("crash::panic::raise(");
  }
  EXPECT_TRUE(own) << "our own frames are named";
  EXPECT_GT(panic.other_frames, 0u) << "the C library's frames are counted";
  EXPECT_LE(panic.functions.size(), 20u);
}

TEST_F(CrashLaunch, KilledWhileIdleIsClosedUnexpectedly) {
  // A panic of an older session does not make this one a panic.
  fs::create_directories(crash_dir);
  std::ofstream(crash_dir / "panic-1000.json")
      << R"x({"unix_ms":1000,"message":"old","location":"","thread":"t","frames":[],"other_frames":0,)x"
      << R"x("app_version":"0.1","uptime_s":1,"log_tail":[]})x";
  auto child = spawn("idle");
  wait_for_marker("running");
  child.signal_group(SIGKILL);
  child.wait();
  EXPECT_EQ(next_launch(), Verdict::ClosedUnexpectedly);
  auto pair = report::load(crash_dir);
  ASSERT_TRUE(pair.has_value());
  const auto& event = pair->first.events.back();
  EXPECT_EQ(event.kind, "closed_unexpectedly");
  EXPECT_FALSE(event.panic.has_value());
  EXPECT_TRUE(event.uptime_s.has_value()) << "taken from the last stamped line";
  ASSERT_FALSE(pair->first.log.empty());
  EXPECT_TRUE(pair->first.log.back().starts_with("0.000s ")) << pair->first.log.back();
  auto now_marker = marker::parse(marker::FileStore(data).read());
  ASSERT_TRUE(now_marker.has_value());
  EXPECT_EQ(now_marker->state, marker::RunState::Running);
  expect_no_personal_data();
}

TEST_F(CrashLaunch, APromptLeftUnansweredIsClosedAndTheNextCrashStartsANewReport) {
  // No panic file: one within the second the next launch starts would count for it.
  auto first = spawn("idle");
  wait_for_marker("running");
  first.signal_group(SIGKILL);
  first.wait();
  ASSERT_EQ(next_launch(), Verdict::ClosedUnexpectedly);
  auto claimed = report::claim_prompt(crash_dir);
  ASSERT_TRUE(claimed.has_value());
  // That launch ended without its quit notes: the next one finds it running.
  fs::remove(root.path() / "child.out");
  EXPECT_EQ(next_launch(), Verdict::ClosedUnexpectedly);
  const std::string out = slurp(root.path() / "child.out");
  EXPECT_NE(out.find("crash: an unanswered report was closed as Not now\n"), std::string::npos) << out;
  auto pair = report::load(crash_dir);
  ASSERT_TRUE(pair.has_value());
  EXPECT_NE(pair->first.report_id, claimed->report_id);
  EXPECT_EQ(pair->first.events.size(), 1u);
  EXPECT_EQ(pair->second.status, report::Status::Pending);
}

TEST_F(CrashLaunch, AReportThatCannotBeWrittenIsSaidOnStandardErrorAndTheLaunchGoesOn) {
  auto first = spawn("idle");
  wait_for_marker("running");
  first.signal_group(SIGKILL);
  first.wait();
  fs::remove_all(crash_dir);
  std::ofstream(crash_dir) << "a file where the folder belongs";
  EXPECT_EQ(next_launch(), Verdict::ClosedUnexpectedly);
  const std::string out = slurp(root.path() / "child.out");
  EXPECT_NE(out.find("crash: could not write the report: "), std::string::npos) << out;
  EXPECT_TRUE(marker::parse(marker::FileStore(data).read()).has_value()) << "the new marker is still written";
}

TEST_F(CrashLaunch, QuitMarkedThenKilledIsAHungQuitWithoutReport) {
  auto child = spawn("quitting");
  wait_for_marker("quitting");
  child.signal_group(SIGKILL);
  child.wait();
  EXPECT_EQ(next_launch(), Verdict::HungQuit);
  EXPECT_FALSE(fs::exists(crash_dir / "report.json"));
}

TEST_F(CrashLaunch, CleanExitLeavesNoMarkerAndNoReport) {
  auto status = spawn("clean").wait();
  ASSERT_EQ(status.code, 0);
  EXPECT_FALSE(fs::exists(data / "run-state.json"));
  EXPECT_EQ(next_launch(), Verdict::Normal);
  EXPECT_FALSE(fs::exists(crash_dir / "report.json"));
}

}  // namespace
}  // namespace brindor::crash
