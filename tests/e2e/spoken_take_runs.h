#pragma once
// A fixture for end-to-end tests made of several runs of the developer build
// over one HOME: a sentence spoken by flite as the microphone, scripted runs
// of the program, and readers for what they left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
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
  void run(const std::string& name, const std::string& steps) { run_whole(name, steps + "sleep 300\nquit 0\n"); }
  // One run of the program driven by the whole `script`, the sentence as its
  // microphone and the front application's text kept in the report.
  void run_whole(const std::string& name, const std::string& script,
                 std::map<std::string, std::optional<std::string>> env = {}) {
    report = scratch.path() / ("report-" + name);
    env.insert({{"MERLOW_FAKE_INPUT_WAV", wav.string()},
                {"BRINDOR_SIM_FRONT_APP_OUT", (report / "front_app.txt").string()}});
    const auto ran = run_script(*this, name, script, env);
    ASSERT_TRUE(ran.status) << "the run did not end";
    EXPECT_EQ(ran.status->code, 0) << script_log() << read_file(logs / "client.log");
  }
  // A take of the sentence by the hotkey, up to the idle state after its transcript.
  std::string take_steps() const {
    return "tap OptionDouble\nsleep " + std::to_string(take_ms(wav)) +
           "\ntap OptionDouble\nwait_event transcript|voice_error 90000\nwait_idle 30000\n";
  }
  std::string script_log() const { return read_file(report / "script.log"); }
  std::string front_text() const { return read_file(report / "front_app.txt"); }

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
