// Re-transcription end to end: the developer build makes a real take with a
// sentence spoken by flite, then a later run transcribes its archived clip
// again with a named model and the clip lists a second version.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kSentence = "please send the report to the team by friday morning";

class RetranscribeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = scratch.path() / "speech.wav";
    ASSERT_TRUE(run_tool({"flite", "-voice", "slt", "-t", std::string(kSentence), "-o", wav.string()},
                         scratch.path() / "flite.out")
                    .ok);
    data = paths::app_data_dir_in(home.path(), bundle::kDeveloperId);
    logs = paths::app_log_dir_in(home.path(), bundle::kDeveloperId);
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  }

  // One run of the program with these steps before its exit.
  void run(const std::string& name, const std::string& steps) {
    const fs::path script = scratch.path() / (name + ".txt");
    write_file(script, steps + "sleep 300\nquit 0\n");
    report = scratch.path() / ("report-" + name);
    auto app = start_app(Flavour::Developer,
                         {{"HOME", home.path().string()},
                          {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                          {"BRINDOR_SIM_SCRIPT", script.string()},
                          {"BRINDOR_SIM_REPORT", report.string()},
                          {"BRINDOR_SIM_FRONT_APP_OUT", (report / "front_app.txt").string()}},
                         scratch.path() / name);
    auto status = app.child.wait_for(150s);
    ASSERT_TRUE(status) << "the run did not end";
    EXPECT_EQ(status->code, 0) << script_log() << read_file(logs / "client.log");
  }
  std::string script_log() const { return read_file(report / "script.log"); }

  // The sample count soxi reads, or empty when it cannot read the file.
  std::string soxi_samples(const fs::path& file) {
    auto r = run_tool({"soxi", "-s", file.string()}, scratch.path() / "soxi.out");
    return r.ok ? r.out : std::string();
  }
  nlohmann::json history_row() const {
    const std::string text = read_file(data / "history.jsonl");
    return nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
  }
  std::string trash_id() const {
    const std::string text = read_file(data / "history_deleted" / "rows.jsonl");
    auto record = nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
    return record.is_object() ? record.value("id", "") : "";
  }

  TempHome home;
  TempDir scratch;
  fs::path wav, data, logs, report;
};

TEST_F(RetranscribeEndToEnd, AnArchivedTakeGainsASecondVersion) {
  std::ostringstream take;
  take << "wait_ready 30000\ntap OptionDouble\nsleep " << take_ms(wav)
       << "\ntap OptionDouble\nwait_event transcript|voice_error 90000\nwait_idle 30000\n";
  run("take", take.str());
  const auto row = history_row();
  ASSERT_TRUE(row.is_object()) << read_file(data / "history.jsonl") << script_log();
  const std::string session = row.value("session_id", "");
  ASSERT_FALSE(session.empty());

  const nlohmann::json args{{"sessionId", session}, {"modelKey", "pocketsphinx-en-us"}};
  run("again", "wait_ready 30000\ninvoke retranscribe_archive " + args.dump() + "\ninvoke list_archive\n");
  EXPECT_NE(script_log().find("invoke retranscribe_archive ok null"), std::string::npos) << script_log();
  const auto sidecar = nlohmann::json::parse(read_file(data / "archive" / (session + ".json")), nullptr, false);
  ASSERT_TRUE(sidecar.is_object()) << script_log();
  ASSERT_EQ(sidecar["versions"].size(), 2u) << sidecar.dump(2);
  EXPECT_EQ(sidecar["versions"][1]["model_key"], "pocketsphinx-en-us");
  EXPECT_NE(sidecar["versions"][1]["text"].get<std::string>().find("report"), std::string::npos);
  const auto listed = script_log().substr(script_log().find("invoke list_archive ok"));
  EXPECT_NE(listed.find(session), std::string::npos) << listed;
}

}  // namespace
}  // namespace brindor::testing
