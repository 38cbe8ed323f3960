// What a kill leaves on disk, repaired by the next launch, and only once.
#include <gtest/gtest.h>

#include <map>

#include "history/archive.h"
#include "history/history.h"
#include "history/pending.h"
#include "history_fixture.h"
#include "support/temp_home.h"

namespace brindor::history::test {
namespace {

using testing::read_file;
using testing::write_file;

constexpr int64_t kNow = 1'750'000'000;

class CrashFixtureTest : public HomeTest {
 protected:
  // The data folder as a run killed in the middle of its work leaves it.
  void lay_out_fixture() {
    const auto dir = data_dir();
    HistoryEntry f_folded = row(40, "f1 f2");
    f_folded.session_id = "F";
    f_folded.recording_id = "F";
    f_folded.segment_count = 2;
    // The last append was cut short: no line feed, half a row.
    write_file(dir / "history.jsonl", *history_line(row(10, "first")) + "\n" + *history_line(f_folded) + "\n" +
                                          "{\"ts\":41,\"text\":\"torn");
    // F was folded just before the kill, its segments not yet removed; R was still running.
    write_file(dir / "history.segments.jsonl",
               *history_line(segment("F", 1, 30, "f1")) + "\n" + *history_line(segment("R", 1, 50, "r1")) + "\n" +
                   *history_line(segment("F", 2, 40, "f2")) + "\n" + *history_line(segment("R", 2, 51, "r2")) +
                   "\n" + "{\"ts\":52,\"te");
    write_file(dir / "history.tally.json", R"({"R":[2,3000]})");
    // A rescue copy still in flight, a failed clip, and half-written temporaries.
    const auto pending = dir / "pending";
    const history::pending::PendingClip in_flight{"P", 45, 1000, 100, "en", "in_flight", std::nullopt};
    const history::pending::PendingClip failed{"Q", 20, 1000, 100, "en", "transcribe_failed", 25};
    write_file(pending / "P.wav", std::string(44, '\0') + "pp");
    write_file(pending / "P.json", in_flight.to_json().dump(2));
    write_file(pending / "Q.wav", std::string(44, '\0') + "qq");
    write_file(pending / "Q.json", failed.to_json().dump(2));
    write_file(pending / "S.wav.tmp", "RIFF");
    write_file(dir / "archive" / "A.wav.tmp", "RIFF");
  }

  void launch(util::ManualClock& clock) {
    LaunchHooks hooks;
    hooks.keep_history = [] { return true; };
    hooks.clock = &clock;
    hooks.record_once_at = [this](const std::filesystem::path&, uint32_t words, uint64_t ms, int64_t) {
      counted.push_back({words, ms});
      return true;
    };
    hooks.recordings_with_segment_clips_in = [](const std::filesystem::path&) { return std::vector<std::string>{}; };
    hooks.fold_recording_clips_in = [this](const std::filesystem::path&, const std::string& id) {
      folded_clips.push_back(id);
    };
    History history(data_dir() / "history.jsonl", hooks);
    history::pending::promote_in_flight_orphans(clock);
  }

  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_dir())) {
      if (e.is_regular_file()) files[std::filesystem::relative(e.path(), data_dir()).string()] = read_file(e.path());
    }
    return files;
  }

  std::vector<TallyCount> counted;
  std::vector<std::string> folded_clips;
};

TEST_F(CrashFixtureTest, TheLaunchRepairsOnceAndTheNextLaunchFindsNothingToDo) {
  lay_out_fixture();
  util::ManualClock clock{util::SystemTime(std::chrono::seconds(kNow))};
  launch(clock);

  // R's segments became one row, on a line of its own after the torn one;
  // F's were recognised as folded already; the torn lines stay as they were.
  History reader(data_dir() / "history.jsonl", {.keep_history = [] { return true; }});
  const auto rows = reader.list(std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "r1 r2");
  EXPECT_EQ(rows[0].recording_id, "R");
  EXPECT_EQ(rows[0].segment_count, 2u);
  EXPECT_EQ(rows[1].text, "f1 f2");
  EXPECT_EQ(rows[2].text, "first");
  EXPECT_EQ(file_lines(data_dir() / "history.jsonl")[2], "{\"ts\":41,\"text\":\"torn");
  EXPECT_EQ(file_lines(data_dir() / "history.segments.jsonl"), (std::vector<std::string>{"{\"ts\":52,\"te"}));

  // The tally the killed run left was counted once and is gone; R's clips were folded.
  EXPECT_EQ(counted, (std::vector<TallyCount>{{2, 3000}}));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "history.tally.json"));
  EXPECT_EQ(folded_clips, (std::vector<std::string>{"R"}));

  // The in-flight copy became an interrupted clip landed now; the failed one is untouched.
  const auto clips = history::pending::list();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].session_id, "P");
  EXPECT_EQ(clips[0].error_code, "interrupted");
  EXPECT_EQ(clips[0].rescued_at, kNow);
  EXPECT_EQ(clips[1].rescued_at, 25);
  // Half-written temporaries are never clips.
  EXPECT_TRUE(history::archive::list_in(history::archive::archive_dir()).empty());

  const auto repaired = snapshot();
  counted.clear();
  folded_clips.clear();
  clock.advance(std::chrono::hours(30));
  launch(clock);
  EXPECT_EQ(snapshot(), repaired);
  EXPECT_TRUE(counted.empty());
  EXPECT_TRUE(folded_clips.empty());
}

}  // namespace
}  // namespace brindor::history::test
