// The interface preferences and the terms acceptance through the real
// program: a scripted run stores both, owner-only, and tells the windows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;

TEST(ShellPrefs, AScriptedRunStoresThePreferencesAndTheAcceptance) {
  TempHome home;
  TempDir scratch;
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  const auto script = scratch.path() / "script.txt";
  const auto report = scratch.path() / "report";
  write_file(script,
             "invoke set_ui_prefs {\"appearance\":\"dark\",\"labeling\":true,\"hudAnchor\":\"top-right\"}\n"
             "wait_event ui_prefs_changed 5000\n"
             "invoke record_terms_acceptance {\"version\":\"2026-11-20-1\"}\n"
             "invoke terms_acceptance\n"
             "quit 0\n");
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path());
  auto status = app.child.wait_for(60s);
  ASSERT_TRUE(status) << app.stderr_text();
  EXPECT_EQ(status->code, 0) << read_file(report / "script.log");

  const auto secrets = read_file(data / "secrets.toml");
  EXPECT_NE(secrets.find("appearance = \"dark\""), std::string::npos) << secrets;
  EXPECT_NE(secrets.find("labeling = true"), std::string::npos) << secrets;
  EXPECT_NE(secrets.find("hud_anchor = \"top-right\""), std::string::npos) << secrets;
  const auto terms = read_file(data / "terms.toml");
  EXPECT_NE(terms.find("version = \"2026-11-20-1\""), std::string::npos) << terms;
  EXPECT_NE(terms.find("+00:00\""), std::string::npos) << terms;
  for (const auto* name : {"secrets.toml", "terms.toml"}) {
    struct stat st {};
    ASSERT_EQ(::stat((data / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_NE(read_file(report / "events.jsonl").find("{\"event\":\"ui_prefs_changed\",\"payload\":null}"),
            std::string::npos);
  EXPECT_NE(read_file(logs / "client.log").find("hud: anchor set to top-right"), std::string::npos);
}

}  // namespace
}  // namespace brindor::testing
