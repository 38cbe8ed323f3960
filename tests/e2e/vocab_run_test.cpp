// Vocabulary learning through the real developer build, headless: a queued
// correction accepted through its command reaches the next take, and (below)
// the discovery command's runs, through a loopback relay and through the
// recogniser the application started.
#include <gtest/gtest.h>

#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kSentence = "please send the report to the team by friday morning";

class VocabEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = scratch.path() / "speech.wav";
    ASSERT_TRUE(run_tool({"flite", "-voice", "slt", "-t", std::string(kSentence), "-o", wav.string()}).ok);
    data = paths::app_data_dir_in(home.path(), bundle::kDeveloperId);
    logs = paths::app_log_dir_in(home.path(), bundle::kDeveloperId);
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
    write_accepted_terms(data);
  }

  void run(const std::string& name, const std::string& steps,
           std::map<std::string, std::optional<std::string>> extra_env = {}) {
    const fs::path script = scratch.path() / (name + ".txt");
    write_file(script, "wait_ready 30000\n" + steps + "sleep 500\nquit 0\n");
    report = scratch.path() / ("report-" + name);
    extra_env.insert({{"HOME", home.path().string()},
                      {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                      {"BRINDOR_SIM_SCRIPT", script.string()},
                      {"BRINDOR_SIM_REPORT", report.string()},
                      {"BRINDOR_SIM_FRONT_APP_OUT", (report / "front_app.txt").string()}});
    auto app = start_app(Flavour::Developer, extra_env, scratch.path() / name);
    auto status = app.child.wait_for(150s);
    ASSERT_TRUE(status) << "the run did not end";
    EXPECT_EQ(status->code, 0) << script_log() << read_file(logs / "client.log");
  }

  std::string take_steps() const {
    std::ostringstream steps;
    steps << "tap OptionDouble\nsleep " << take_ms(wav)
          << "\ntap OptionDouble\nwait_event transcript|voice_error 90000\nwait_idle 30000\n";
    return steps.str();
  }
  std::string front_text() const { return read_file(report / "front_app.txt"); }
  std::string script_log() const { return read_file(report / "script.log"); }

  TempHome home;
  TempDir scratch;
  fs::path wav, data, logs, report;
};

TEST_F(VocabEndToEnd, AnAcceptedCorrectionReachesTheNextTakeAndEmptiesTheQueue) {
  const util::Json queue = {
      {"candidates",
       {{{"heard", "team"}, {"meant", "crew"}, {"row_kind", "replacement"}, {"confidence", 0.9},
         {"evidence_ts", {1'772'366'400}}}}},
      {"schema_version", 3}};
  write_file(data / "vocab-suggestions.json", queue.dump(2));
  run("accept",
      R"(invoke resolve_rivozuv_suggestions {"items":[{"heard":"team","meant":"crew"}],"accept":true})" "\n" +
          take_steps());
  const std::string front = front_text();
  EXPECT_NE(front.find("crew"), std::string::npos) << front << script_log();
  EXPECT_EQ(front.find("team"), std::string::npos) << front;
  const util::Json vocab = util::Json::parse(read_file(data / "vocab.json"));
  EXPECT_EQ(vocab["replacements"].value("team", ""), "crew") << vocab.dump();
  EXPECT_FALSE(fs::exists(data / "vocab-suggestions.json"));
}

}  // namespace
}  // namespace brindor::testing
