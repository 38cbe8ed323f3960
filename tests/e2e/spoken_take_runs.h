#pragma once
// A fixture for end-to-end tests made of several runs of the developer build
// over one HOME: a sentence spoken by flite as the microphone, scripted runs
// of the program, and readers for what they left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"

namespace brindor::testing {

inline constexpr std::string_view kSpokenSentence = "please send the report to the team by friday morning";

class SpokenTakeRuns : public ::testing::Test {
 protected:
  using path = std::filesystem::path;

  void SetUp() override {
    wav = scratch.path() / "speech.wav";
    ASSERT_TRUE(run_tool({"flite", "-voice", "slt", "-t", std::string(kSpokenSentence), "-o", wav.string()},
                         scratch.path() / "flite.out")
                    .ok);
    data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
    logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
    write_accepted_terms(data);
  }

  // One run of the program with these steps before its exit.
  void run(const std::string& name, const std::string& steps) {
    const path script = scratch.path() / (name + ".txt");
    write_file(script, steps + "sleep 300\nquit 0\n");
    report = scratch.path() / ("report-" + name);
    auto app = start_app(Flavour::Developer,
                         {{"HOME", home.path().string()},
                          {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                          {"BRINDOR_SIM_SCRIPT", script.string()},
                          {"BRINDOR_SIM_REPORT", report.string()},
                          {"BRINDOR_SIM_FRONT_APP_OUT", (report / "front_app.txt").string()}},
                         scratch.path() / name);
    auto status = app.child.wait_for(std::chrono::seconds(150));
    ASSERT_TRUE(status) << "the run did not end";
    EXPECT_EQ(status->code, 0) << script_log() << read_file(logs / "client.log");
  }
  std::string script_log() const { return read_file(report / "script.log"); }

  // The sample count soxi reads, or empty when it cannot read the file.
  std::string soxi_samples(const path& file) {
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
  path wav, data, logs, report;
};

}  // namespace brindor::testing
