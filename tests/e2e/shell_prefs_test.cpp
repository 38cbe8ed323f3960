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
  const ScriptedHome at;
  // These are references into the fixture object, so it has to outlive every check below.
  const auto& data = at.data;
  const auto& logs = at.logs;
  const auto ran = run_script(at, "run",
                              "invoke set_ui_prefs {\"appearance\":\"dark\",\"labeling\":true,\"hudAnchor\":\"top-right\"}\n"
                              "wait_event ui_prefs_changed 5000\n"
                              "invoke record_terms_acceptance {\"version\":\"2026-11-20-1\"}\n"
                              "invoke terms_acceptance\n"
                              "quit 0\n",
                              {{"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH}}, 60s);
  // The next line dereferences the status, so a run that yielded none must end the test here.
  ASSERT_TRUE(ran.status) << ran.stderr_text();
  EXPECT_EQ(ran.status->code, 0) << ran.log();
  const auto& report = ran.report;

  const auto secrets = read_file(data / "secrets.toml");
  EXPECT_NE(secrets.find("appearance = \"dark\""), std::string::npos) << secrets;
  EXPECT_NE(secrets.find("labeling = true"), std::string::npos) << secrets;
  // The command takes hudAnchor, while the file stores it as hud_anchor.
  EXPECT_NE(secrets.find("hud_anchor = \"top-right\""), std::string::npos) << secrets;
  const auto terms = read_file(data / "terms.toml");
  EXPECT_NE(terms.find("version = \"2026-11-20-1\""), std::string::npos) << terms;
  // The time of acceptance differs on every run, so only its ending is checked: a zero UTC offset
  // just before the closing quote.
  EXPECT_NE(terms.find("+00:00\""), std::string::npos) << terms;
  for (const auto* name : {"secrets.toml", "terms.toml"}) {
    struct stat st {};
    ASSERT_EQ(::stat((data / name).c_str(), &st), 0) << name;
    // The mask drops the file-type bits and leaves the permissions: 0600 is read and write for the
    // owner alone, so a file created as 0644 fails.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The null payload means the event only announces a change; it does not carry the new values.
  EXPECT_NE(read_file(report / "events.jsonl").find("{\"event\":\"ui_prefs_changed\",\"payload\":null}"),
            std::string::npos);
  EXPECT_NE(read_file(logs / "client.log").find("hud: anchor set to top-right"), std::string::npos);
}

}  // namespace
}  // namespace brindor::testing
