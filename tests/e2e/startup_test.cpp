/*
 * Launches the real program as a child process over temporary folders and judges it from outside,
 * by its exit status, its stderr, its log file and what it leaves on disk. Tests that need a
 * running copy poll client.log for the ready line before they send SIGTERM or launch a second
 * copy. The log sits under the temporary home, so launches that share a home also share one log,
 * and the hand-over tests rely on that. Waits for a child to end pass through scaled(), and their
 * result is asserted before the status is read.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts folders as well as files, at any depth, so even an empty folder left behind shows up. The
// iterator throws if `dir` itself does not exist.
int count_entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(dir)) ++n;
  return n;
}

TEST(Startup, WithoutHomeItRefusesAndCreatesNothing) {
  TempDir scratch;
  TempDir cwd;
  // XDG_DATA_HOME names a folder `d` that does not exist yet inside an empty temporary one.
  // Creating it, even with nothing in it, would raise the final count from 0 to 1.
  auto app = start_app(Flavour::Production, {{"HOME", std::nullopt}, {"XDG_DATA_HOME", (cwd.path() / "d").string()}},
                       scratch.path());
  auto status = app.child.wait_for(scaled(20s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);
  // Compares the whole of stderr, so one extra line of output fails the test as well as a changed
  // message.
  EXPECT_EQ(app.stderr_text(),
            "Brindor cannot start: HOME env var is not set. Open the app normally from your desktop's application menu.\n");
  EXPECT_EQ(count_entries(cwd.path()), 0);
}

TEST(Startup, StartsHeadlessLogsInFormatAndQuitsOnSigterm) {
  TempHome home;
  TempDir scratch;
  auto app = start_app(Flavour::Developer, {{"HOME", home.path().string()}}, scratch.path());
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto log_file = logs / "client.log";
  ASSERT_TRUE(eventually([&] { return read_file(log_file).find("brindor client ready.") != std::string::npos; }, 30s))
      << app.stderr_text();
  EXPECT_TRUE(fs::is_directory(data));
  ASSERT_TRUE(app.child.signal(SIGTERM));
  auto status = app.child.wait_for(scaled(20s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // Read only after the child has ended, so the lines written while quitting are included.
  const std::string text = read_file(log_file);
  // regex_match needs the entire line to fit, so a message that spills onto a second line fails
  // there. The target in the second brackets may hold only lower-case letters, underscores and
  // colons.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\[(INFO|WARN|ERROR)\]\[[a-z_:]+\] .+)");
  std::istringstream in(text);
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // Without this an empty log would pass, because the loop above would check nothing.
  EXPECT_GT(lines, 0);
  EXPECT_NE(text.find("quit: signal 15 received; ending the sidecar and exiting"), std::string::npos);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What start-up says before the log has its targets reaches both of them once
// they are in place, each line once: the missing recogniser of a copy of the
// program alone in its folder, and a settings value read as its default.
TEST(Startup, WhatStartUpSaysBeforeTheLogIsInstalledIsWrittenOnceItIs) {
  TempHome home;
  TempDir scratch;
  TempDir alone;
  const fs::path program = alone.path() / "brindor-dev";
  // The copy has no neighbours in its folder and MERLOW_INFERENCE_BIN is unset below, which closes
  // both ways the expected error names for finding the voice-server.
  fs::copy_file(app_binary(Flavour::Developer), program);
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[privacy]\narchive_retention_days = 7\n");
  auto app = start_app_at(program, {{"HOME", home.path().string()}, {"MERLOW_INFERENCE_BIN", std::nullopt}},
                          scratch.path());
  const auto log_file = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId) / "client.log";
  ASSERT_TRUE(eventually([&] { return read_file(log_file).find("brindor client ready.") != std::string::npos; }, 30s))
      << app.stderr_text();
  ASSERT_TRUE(app.child.signal(SIGTERM));
  ASSERT_TRUE(app.child.wait_for(scaled(20s)));
  // Level, target and final newline are part of the needle, so the line must end exactly here; the
  // retention needle is only a fragment and leaves the rest of its line open.
  const std::string missing =
      "[ERROR][brindor::app::startup] inference: voice-server binary not found: no voice-server binary found. Put the "
      "voice-server program beside brindor, or set MERLOW_INFERENCE_BIN to its path; fix the local sidecar path, then "
      "use Restart Dictation\n";
  const std::string retention = "secrets: privacy.archive_retention_days holds a value this build does not keep";
  for (const auto& [name, text] : {std::pair{"client.log", read_file(log_file)}, std::pair{"stderr", app.stderr_text()}}) {
    SCOPED_TRACE(name);
    // Exactly one matters in both directions: 0 means an early line was lost, 2 means it was
    // written again once the targets were in place.
    EXPECT_EQ(count_of(text, missing), 1u) << text;
    EXPECT_EQ(count_of(text, retention), 1u) << text;
  }
}

// The second launch asks the first copy to reopen and ends; the first goes on.
void expect_handed_over(RunningApp& second, RunningApp& first, const fs::path& log_file) {
  auto status = second.child.wait_for(scaled(20s));
  ASSERT_TRUE(status) << "the second launch did not end";
  EXPECT_EQ(status->code, 0) << second.stderr_text();
  // The pid ties the answer to the first copy, not just to some running one.
  EXPECT_EQ(second.stderr_text(), fmt::format("Brindor: already running (pid {}); asked it to reopen\n", first.child.pid()));
  // Polled, because the second process may end before the first has logged the request.
  EXPECT_TRUE(eventually(
      [&] { return read_file(log_file).find("single instance: a second launch handed over; reopening") != std::string::npos; },
      10s))
      << read_file(log_file);
  EXPECT_EQ(first.child.try_wait(), std::nullopt) << "the first copy goes on";
}

// One copy per session: a second launch with the same HOME and runtime folder
// hands the reopen to the first and ends at once with status 0.
TEST(Startup, ASecondLaunchHandsTheReopenToTheFirstAndExitsZero) {
  TempHome home;
  TempDir first_scratch;
  TempDir second_scratch;
  const auto runtime = first_scratch.path() / "shared-runtime";
  fs::create_directories(runtime);
  // All three launches use this same map, so they meet in one runtime folder as well as one home.
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path().string()},
                                                                 {"XDG_RUNTIME_DIR", runtime.string()}};
  auto first = start_app(Flavour::Developer, env, first_scratch.path());
  const auto log_file = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId) / "client.log";
  ASSERT_TRUE(eventually([&] { return read_file(log_file).find("brindor client ready.") != std::string::npos; }, 30s))
      << first.stderr_text();

  auto second = start_app(Flavour::Developer, env, second_scratch.path());
  ASSERT_NO_FATAL_FAILURE(expect_handed_over(second, first, log_file));

  ASSERT_TRUE(first.child.signal(SIGTERM));
  auto first_status = first.child.wait_for(scaled(20s));
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
  EXPECT_FALSE(fs::exists(runtime / (std::string(core::bundle::kDeveloperId) + ".sock"))) << "the socket goes with its copy";

  // With the first copy gone the next launch is the first again.
  TempDir third_scratch;
  auto third = start_app(Flavour::Developer, env, third_scratch.path());
  // The log still holds the first copy's ready line, so merely finding one would succeed before
  // the third launch is up. One line from the first copy and one from the third make 2.
  auto ready_lines = [&] {
    const std::string text = read_file(log_file);
    int n = 0;
    for (auto at = text.find("brindor client ready."); at != std::string::npos; at = text.find("brindor client ready.", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return ready_lines() == 2; }, 30s)) << third.stderr_text();
  ASSERT_TRUE(third.child.signal(SIGTERM));
  EXPECT_TRUE(third.child.wait_for(scaled(20s)));
}

// Two runtime folders over one HOME are still one copy: the data folder's
// lock sends the second launch to the first, which reopens.
TEST(Startup, ASecondLaunchWithItsOwnRuntimeFolderHandsOverOnTheSameDataFolder) {
  TempHome home;
  TempDir first_scratch;
  TempDir second_scratch;
  auto first = start_app(Flavour::Developer, {{"HOME", home.path().string()}}, first_scratch.path());
  const auto log_file = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId) / "client.log";
  ASSERT_TRUE(eventually([&] { return read_file(log_file).find("brindor client ready.") != std::string::npos; }, 30s))
      << first.stderr_text();

  // start_app gives each run a runtime folder of its own under its scratch folder.
  auto second = start_app(Flavour::Developer, {{"HOME", home.path().string()}}, second_scratch.path());
  ASSERT_NO_FATAL_FAILURE(expect_handed_over(second, first, log_file));
  ASSERT_TRUE(first.child.signal(SIGTERM));
  EXPECT_TRUE(first.child.wait_for(scaled(20s)));
}

}  // namespace
}  // namespace brindor::testing
