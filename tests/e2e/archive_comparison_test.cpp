// The archive comparison end to end: spoken takes leave archive clips, and a
// comparison by the real recogniser leaves one comparison file per clip.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "spoken_take_runs.h"

namespace brindor::testing {
namespace {

// Adds the comparison's model to the settings of the spoken-take runs and lists the archive by
// clip name, so that the files of different kinds can be matched.
class ArchiveComparisonEndToEnd : public SpokenTakeRuns {
 protected:
  void SetUp() override {
    SpokenTakeRuns::SetUp();
    // Written after the base SetUp, so this content is what the program starts with. The path has
    // two blanks on either side inside its quotes, and the comparison has to cope with them.
    write_file(data / "secrets.toml",
               fmt::format("[onboarding]\ncompleted = true\n\n[eval]\nlocal_compare_model_path = \"  {}  \"\n",
                           BRINDOR_SHIPPED_MODEL_SOURCE));
  }

  // Directory order is unspecified, so the names are sorted to make two lists comparable. The
  // ending is cut off, which lets "a.wav" and "a.comparison.json" both give "a". Asking for
  // ".json" would also return the comparison files, as "a.comparison".
  std::vector<std::string> archive_files(std::string_view ending) const {
    std::vector<std::string> out;
    for (const auto& item : std::filesystem::directory_iterator(data / "archive")) {
      const std::string name = item.path().filename().string();
      if (name.ends_with(ending)) out.push_back(name.substr(0, name.size() - ending.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ArchiveComparisonEndToEnd, EveryClipGetsAComparisonFileThatPythonReads) {
  const std::string take = fmt::format("tap OptionDouble\nsleep {}\ntap OptionDouble\nwait_event transcript|voice_error 90000\nwait_idle 30000\nsleep 500\n", take_ms(wav));
  // A fatal assertion inside run() would only leave run(), so the wrapper is what stops the test
  // here.
  ASSERT_NO_FATAL_FAILURE(run("takes", "wait_ready 30000\n" + take + take));
  const auto clips = archive_files(".wav");
  ASSERT_EQ(clips.size(), 2u) << script_log();

  ASSERT_NO_FATAL_FAILURE(run("compare", "wait_ready 30000\ninvoke run_archive_comparison\n"));
  EXPECT_NE(script_log().find("\"compared\":2"), std::string::npos) << script_log();
  // Comparing names and not just counts shows that each clip has its own file and that none is
  // left over.
  EXPECT_EQ(archive_files(".comparison.json"), clips) << script_log();
  for (const auto& session : clips) {
    const auto file = data / "archive" / (session + ".comparison.json");
    EXPECT_TRUE(run_tool({"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", file.string()}).ok)
        << file;
  }
}

// History switched off while the recogniser compares: the run's end removes
// what it wrote, since those files hold transcripts.
TEST_F(ArchiveComparisonEndToEnd, HistoryTurnedOffMidRunLeavesNoComparisonFile) {
  const std::string take = fmt::format("tap OptionDouble\nsleep {}\ntap OptionDouble\nwait_event transcript|voice_error 90000\nwait_idle 30000\nsleep 500\n", take_ms(wav));
  ASSERT_NO_FATAL_FAILURE(run("takes", "wait_ready 30000\n" + take));
  const auto clips = archive_files(".wav");
  ASSERT_EQ(clips.size(), 1u) << script_log();
  // More clips of the same take, so the run lasts long enough to be caught in the middle.
  for (int i = 0; i < 12; ++i) {
    // The two-digit suffix gives copy00 to copy11, and each copy gets both the sound and its JSON
    // file. With the original that makes the 13 clips counted at the end.
    const auto stem = data / "archive" / fmt::format("{}-copy{:02}", clips[0], i);
    std::filesystem::copy_file(data / "archive" / (clips[0] + ".wav"), stem.string() + ".wav");
    std::filesystem::copy_file(data / "archive" / (clips[0] + ".json"), stem.string() + ".json");
  }

  const path script = scratch.path() / "compare.txt";
  write_file(script, "wait_ready 30000\ninvoke run_archive_comparison\nsleep 300\nquit 0\n");
  report = scratch.path() / "report-compare";
  // Started directly, so the test holds the child process and can change the settings while it is
  // still working.
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path() / "compare");
  // A comparison file must exist before history is switched off. Otherwise the empty list at the
  // end would also fit a run that never wrote one, and would prove no removal.
  ASSERT_TRUE(eventually([&] { return !archive_files(".comparison.json").empty(); }, std::chrono::seconds(60)));
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n\n[privacy]\nkeep_history = false\n");
  // The result is empty when the time runs out, so it is asserted before the exit code is read
  // from it.
  auto status = app.child.wait_for(std::chrono::seconds(150));
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << script_log();
  EXPECT_NE(script_log().find("invoke run_archive_comparison ok"), std::string::npos) << script_log();
  EXPECT_TRUE(archive_files(".comparison.json").empty()) << script_log();
  // The sound clips all stay: only the comparison files are expected to go.
  EXPECT_EQ(archive_files(".wav").size(), 13u);
}

}  // namespace
}  // namespace brindor::testing
