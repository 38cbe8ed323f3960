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

#include "process_harness.h"

namespace brindor::testing {

inline constexpr std::string_view kSpokenSentence = "please send the report to the team by friday morning";

class SpokenTakeRuns : public ::testing::Test, protected ScriptedHome {
 protected:
  using path = std::filesystem::path;

  void SetUp() override {
    wav = scratch.path() / "speech.wav";
    ASSERT_TRUE(run_tool({"flite", "-voice", "slt", "-t", std::string(kSpokenSentence), "-o", wav.string()},
                         scratch.path() / "flite.out")
                    .ok);
    finish_setup();
  }

  // One run of the program with these steps before its exit.
  void run(const std::string& name, const std::string& steps) {
    report = scratch.path() / ("report-" + name);
    const auto ran = run_script(*this, name, steps + "sleep 300\nquit 0\n",
                                {{"MERLOW_FAKE_INPUT_WAV", wav.string()},
                                 {"BRINDOR_SIM_FRONT_APP_OUT", (report / "front_app.txt").string()}});
    ASSERT_TRUE(ran.status) << "the run did not end";
    EXPECT_EQ(ran.status->code, 0) << script_log() << read_file(logs / "client.log");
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

  path wav, report;
};

}  // namespace brindor::testing
