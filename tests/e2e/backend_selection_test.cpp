// Choosing the engine end to end: the built program saves a choice, the
// restarted recogniser carries it in its environment, and the menu-bar
// "Model" submenu switches models with one click.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kShipped = "parakeet-tdt-0.6b-v3-8bit";
constexpr std::string_view kFast = "parakeet-tdt_ctc-110m";
constexpr std::string_view kFastName = "Parakeet TDT-CTC 110M";

// The value of `name` in the environment of a child of `parent`, if any child has it.
std::optional<std::string> child_env_value(pid_t parent, std::string_view name) {
  // With the error code passed in, a /proc that cannot be opened gives an empty loop and so
  // nullopt, not an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto pid_text = entry.path().filename().string();
    // Process folders have all-digit names, so entries such as "self" or "meminfo" are passed over
    // here.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream stat(read_file(entry.path() / "stat"));
    std::string pid, comm, state;
    long ppid = 0;
    // The stat line begins with the pid, the command name in brackets, the state and the parent's
    // pid: "812 (name) S 640" leaves 640 in ppid. If the text is empty, because the process has
    // ended for instance, every extraction fails and ppid stays 0, which matches no real parent.
    stat >> pid >> comm >> state >> ppid;
    if (ppid != parent) continue;
    std::istringstream env(read_file(entry.path() / "environ"));
    // The variables in environ are separated by NUL bytes, hence the '\0' delimiter below. The "="
    // belongs to the prefix so that a longer variable name with the same beginning does not match.
    // A child without the variable does not end the search; the next child is looked at.
    const std::string prefix = fmt::format("{}=", name);
    for (std::string var; std::getline(env, var, '\0');) {
      if (var.starts_with(prefix)) return var.substr(prefix.size());
    }
  }
  return std::nullopt;
}

// One temporary home and one scratch folder for a single test. The paths are initialised from home
// and scratch, so those two must stay declared above them. Each test declares this before the
// running program, which is therefore destroyed while the folders still exist.
struct ScriptedRun {
  TempHome home;
  TempDir scratch;
  fs::path data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  fs::path logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  fs::path report = scratch.path() / "report";

  RunningApp start(const std::string& steps) {
    // Written before the launch, so the program finds onboarding already recorded as completed
    // when it starts.
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
    const fs::path script = scratch.path() / "script.txt";
    write_file(script, steps);
    return start_app(Flavour::Developer,
                     {{"HOME", home.path().string()},
                      {"BRINDOR_SIM_SCRIPT", script.string()},
                      {"BRINDOR_SIM_REPORT", report.string()}},
                     scratch.path() / "run");
  }
  // The script's log so far. The tests poll it while the program runs and read it again after the
  // exit.
  std::string steps() const { return read_file(report / "script.log"); }
};

TEST(BackendSelection, TheRestartedRecogniserCarriesTheChosenTier) {
  ScriptedRun run;
  // The sleep after the last invoke holds the program open: its children can be read from /proc
  // only while it lives, and "quit 0" ends it.
  auto app = run.start(
      "wait_ready 30000\n"
      "invoke select_backend {\"backend\":\"mlx_local\",\"tier\":\"accurate\",\"modelKey\":null}\n"
      "invoke get_backend_selection\n"
      "sleep 5000\n"
      "quit 0\n");
  ASSERT_TRUE(eventually([&] { return run.steps().find("invoke get_backend_selection") != std::string::npos; }, 90s))
      << run.steps() << read_file(run.logs / "client.log");
  std::optional<std::string> tier;
  // The assignment inside the comparison keeps the last value seen for the failure message. While
  // no child carries the variable the optional is empty, which is unequal to "accurate", so
  // polling goes on through the restart.
  EXPECT_TRUE(eventually([&] { return (tier = child_env_value(app.child.pid(), "MERLOW_MLX_TIER")) == "accurate"; }, 5s))
      << tier.value_or("(no sidecar child)");
  // A null modelKey must leave the variable out of the environment altogether, not set it to an
  // empty text. The selection read back below reports the same case as an empty model_key.
  EXPECT_EQ(child_env_value(app.child.pid(), "MERLOW_MODEL_KEY"), std::nullopt);
  auto status = app.child.wait_for(scaled(60s));
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << run.steps();
  const auto steps = run.steps();
  EXPECT_NE(steps.find("invoke select_backend ok null"), std::string::npos) << steps;
  EXPECT_NE(steps.find(R"(invoke get_backend_selection ok {"backend":"mlx_local","tier":"accurate","model_key":""})"),
            std::string::npos)
      << steps;
}

TEST(BackendSelection, AClickInTheModelSubmenuSwitchesAndTheCheckMoves) {
  ScriptedRun run;
  // The text passes through fmt, so the doubled braces become single JSON braces and {0} puts the
  // same key into both the download and the menu id. The download comes first, with a pause,
  // before its menu item is clicked.
  auto app = run.start(fmt::format(
      "wait_ready 30000\n"
      "invoke download_model {{\"key\":\"{0}\"}}\n"
      "sleep 3000\n"
      "menu model:{0}\n"
      "sleep 15000\n"
      "menu model_menu\n"
      "quit 0\n",
      kFast));
  ASSERT_TRUE(eventually([&] { return run.steps().find("menu model:") != std::string::npos; }, 90s))
      << run.steps() << read_file(run.logs / "client.log");
  // menu.txt is read twice: here at the first menu step, where the clicked model must still be
  // unchecked, and again after the exit, when the later "menu model_menu" step has run and the
  // check must have moved.
  const auto before = read_file(run.report / "menu.txt");
  EXPECT_NE(before.find(fmt::format("  model:{} ", kShipped)), std::string::npos) << before;
  EXPECT_NE(before.find(fmt::format("  model:{} \"{} · Fast\" enabled unchecked", kFast, kFastName)), std::string::npos)
      << before;
  std::optional<std::string> key;
  EXPECT_TRUE(eventually([&] { return (key = child_env_value(app.child.pid(), "MERLOW_MODEL_KEY")) == kFast; }, 30s))
      << key.value_or("(none)");
  EXPECT_EQ(child_env_value(app.child.pid(), "MERLOW_MLX_TIER"), "fast");
  auto status = app.child.wait_for(scaled(60s));
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << run.steps();
  const auto after = read_file(run.report / "menu.txt");
  EXPECT_NE(after.find(fmt::format("  model:{} \"{} · Fast\" enabled checked", kFast, kFastName)), std::string::npos)
      << after;
  EXPECT_NE(after.find(fmt::format("  model:{} ", kShipped)), std::string::npos) << after;
  const auto client = read_file(run.logs / "client.log");
  EXPECT_NE(client.find(fmt::format("tray model select: switching to \"{}\" (tier \"fast\")", kFast)), std::string::npos)
      << client;
  size_t restarts = 0;
  // Stepping one past each match lets the search find the next one. A single click must cost
  // exactly one restart of the recogniser.
  for (size_t at = 0; (at = client.find("inference: user-requested restart", at)) != std::string::npos; ++at) ++restarts;
  EXPECT_EQ(restarts, 1u) << client;
}

}  // namespace
}  // namespace brindor::testing
