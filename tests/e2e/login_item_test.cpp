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

// The script's log of a run of these steps.
std::string scripted_run(const ScriptedHome& at, const std::string& name, std::string_view steps) {
  const auto ran = run_script(at, name, std::string(steps) + "quit 0\n",
                              {{"XDG_CONFIG_HOME", std::nullopt}, {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH}}, 60s);
  EXPECT_TRUE(ran.status) << ran.stderr_text();
  if (ran.status) {
    EXPECT_EQ(ran.status->code, 0) << ran.log();
  }
  return ran.log();
}

TEST(LoginItem, AScriptedRunTurnsLaunchAtLoginOnAndOff) {
  const ScriptedHome at;
  const auto& home = at.home;
  const auto& scratch = at.scratch;
  const fs::path entry = home.path() / ".config" / "autostart" / "io.brindor.dev.desktop";

  const auto on = scripted_run(at, "on",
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

  const auto off = scripted_run(at, "off",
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
