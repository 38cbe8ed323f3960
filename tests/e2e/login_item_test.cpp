// Launch at login through the real program: a scripted run turns it on and
// the autostart entry appears under the run's HOME, valid and running that
// program; a second run sees it on and turns it off. The first run's log also
// shows the launch's early read of the account name.
#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string scripted_run(const TempHome& home, const fs::path& scratch, std::string_view steps) {
  const auto script = scratch / "script.txt";
  const auto report = scratch / "report";
  fs::remove_all(report);
  write_file(script, std::string(steps) + "quit 0\n");
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"XDG_CONFIG_HOME", std::nullopt},
                        {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch);
  auto status = app.child.wait_for(60s);
  EXPECT_TRUE(status) << app.stderr_text();
  if (status) {
    EXPECT_EQ(status->code, 0) << read_file(report / "script.log");
  }
  return read_file(report / "script.log");
}

TEST(LoginItem, AScriptedRunTurnsLaunchAtLoginOnAndOff) {
  TempHome home;
  TempDir scratch;
  const fs::path entry = home.path() / ".config" / "autostart" / "io.brindor.dev.desktop";

  const auto on = scripted_run(home, scratch.path(),
                               "invoke get_launch_at_login\ninvoke set_launch_at_login {\"enabled\":true}\n");
  ASSERT_TRUE(fs::exists(entry)) << on;
  EXPECT_NE(on.find("invoke get_launch_at_login ok false\ninvoke set_launch_at_login ok true\n"), std::string::npos)
      << on;
  const std::string text = read_file(entry);
  const fs::path program = fs::canonical(app_binary(Flavour::Developer));
  EXPECT_NE(text.find("\nExec=" + program.string() + "\n"), std::string::npos) << text;
  auto validated = run_tool({"desktop-file-validate", entry.string()}, scratch.path() / "validate.txt");
  EXPECT_TRUE(validated.ok) << "desktop-file-validate refused the entry or is missing:\n" << text;
  EXPECT_EQ(validated.out, "") << text;
  // The launch worked the account's first name out early, as developer builds log.
  const auto log = read_file(core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId) / "client.log");
  EXPECT_NE(log.find("greeting: account name read at launch in "), std::string::npos) << log;
  EXPECT_NE(log.find("launch at login: true"), std::string::npos) << log;

  const auto off = scripted_run(home, scratch.path(),
                                "invoke get_launch_at_login\ninvoke set_launch_at_login {\"enabled\":false}\n"
                                "invoke get_launch_at_login\n");
  EXPECT_FALSE(fs::exists(entry)) << off;
  EXPECT_EQ(off,
            "invoke get_launch_at_login ok true\n"  // the second run found it on
            "invoke set_launch_at_login ok false\n"
            "invoke get_launch_at_login ok false\n"
            "quit 0\n");
}

}  // namespace
}  // namespace brindor::testing
