// System tools get a minimal explicit environment: what they need, nothing
// else of ours (no developer keys, no tokens).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "platform/posix/posix_system_tools.h"
#include "platform/posix/process.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brindor::testing::TempDir;
using brindor::testing::eventually;

// Sets a variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool has(const std::vector<std::pair<std::string, std::string>>& env, std::string_view name) {
  for (const auto& [k, v] : env) {
    if (k == name) return true;
  }
  return false;
}

TEST(MinimalEnvironment, PathAndLangAndOnlyTheNamesAskedFor) {
  ScopedEnv key("COHERE_API_KEY", "secret");
  ScopedEnv lang("LANG", std::nullopt);
  ScopedEnv home("HOME", "/home/someone");
  auto env = posix::minimal_environment({"HOME", "NOT_SET_ANYWHERE"});
  EXPECT_TRUE(has(env, "PATH"));
  EXPECT_TRUE(has(env, "HOME"));
  EXPECT_FALSE(has(env, "COHERE_API_KEY"));
  EXPECT_FALSE(has(env, "NOT_SET_ANYWHERE"));
  EXPECT_EQ(env.size(), 3u);
  EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"LANG", "C.UTF-8"}));
}

TEST(PlaySound, ThePlayerGetsTheRuntimeFolderAndNoneOfOurKeys) {
  TempDir bin;
  TempDir runtime;
  const fs::path seen = bin.path() / "env.txt";
  const fs::path player = bin.path() / "play";
  brindor::testing::write_file(player, "#!/bin/sh\nenv > '" + seen.string() + ".part' && mv '" + seen.string() +
                                           ".part' '" + seen.string() + "'\n");
  ::chmod(player.c_str(), 0700);
  const char* old_path = std::getenv("PATH");
  ScopedEnv path("PATH", bin.path().string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  ScopedEnv token("BRINDOR_SIDECAR_TOKEN", std::string(64, 'f'));
  ScopedEnv key("COHERE_API_KEY", "secret");
  ScopedEnv run("XDG_RUNTIME_DIR", runtime.path().string());
  // A sound client told where its own runtime folder is keeps it there, not in /tmp.
  ScopedEnv pulse_run("PULSE_RUNTIME_PATH", (runtime.path() / "pulse").string());

  posix::PosixSystemTools tools;
  ASSERT_TRUE(tools.play_sound("/nonexistent.wav").has_value());
  EXPECT_TRUE(eventually([&] { return fs::exists(seen); }));
  const std::string env = brindor::testing::read_file(seen);
  EXPECT_NE(env.find("XDG_RUNTIME_DIR=" + runtime.path().string() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("PULSE_RUNTIME_PATH=" + (runtime.path() / "pulse").string() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos) << env;
  EXPECT_EQ(env.find("COHERE_API_KEY"), std::string::npos) << env;
  EXPECT_EQ(env.find("BRINDOR_SIDECAR_TOKEN"), std::string::npos) << env;
}

// A script the test writes, run as a tool.
fs::path tool_script(const TempDir& dir, const std::string& body) {
  const fs::path path = dir.path() / "tool";
  brindor::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(RunTool, BothOutputsAreReadToTheirEndWhenAsked) {
  TempDir dir;
  // More than a pipe holds on each stream, so a reader of one stream alone would stall the tool.
  const auto tool = tool_script(dir, "head -c 200000 /dev/zero; head -c 150000 /dev/zero >&2; echo done >&2; exit 3");
  posix::ToolOptions options;
  options.capture_errors = true;
  options.deadline = std::chrono::steady_clock::now() + 30s;
  auto run = posix::run_tool(tool, {}, posix::minimal_environment(), options);
  ASSERT_TRUE(run) << run.error().io.message;
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(run->output.size(), 200000u);
  EXPECT_EQ(run->errors.size(), 150005u);
  EXPECT_TRUE(run->errors.ends_with("done\n"));

  // Not asked, standard error goes nowhere.
  auto quiet = posix::run_tool(tool, {}, posix::minimal_environment(), 30s);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->output.size(), 200000u);
}

TEST(RunTool, PastTheDeadlineTheWholeGroupIsKilled) {
  TempDir dir;
  const auto tool = tool_script(dir, "sleep 86398 &\nwait");
  posix::ToolOptions options;
  options.capture_errors = true;
  options.own_session = true;
  options.deadline = std::chrono::steady_clock::now() + 200ms;
  auto run = posix::run_tool(tool, {}, posix::minimal_environment(), options);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().stage, posix::ToolFailure::Stage::Timeout);
  // The group is signalled at once; a busy machine takes a moment to end the
  // orphaned sleep, which nothing of ours waits for.
  auto left = [] {
    int found = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      if (brindor::testing::read_file(e.path() / "cmdline").find("86398") != std::string::npos) ++found;
    }
    return found;
  };
  EXPECT_TRUE(eventually([&] { return left() == 0; }));

  auto missing = posix::run_tool(dir.path() / "absent", {}, {}, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, posix::ToolFailure::Stage::Start);
}

}  // namespace
}  // namespace brindor::platform
