// Clearing the history into Recently deleted, on real files in a temporary HOME.
#include <gtest/gtest.h>

#include "history/pending.h"
#include "history/store_files.h"
#include "history/trash.h"
#include "support/temp_home.h"
#include "trash_fixture.h"

namespace brindor::history::test {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using trash::Leftover;
using trash::Store;

// The mirror's two stores as a fixed list; the files are the test's to place.
class ListedTakes final : public trash::TakeStores {
 public:
  // Filled by put_take or pushed to directly, so a listing can name a take that has no files. The
  // folder argument is ignored, and nothing here drops an entry once its take has moved.
  std::vector<Leftover> rescued;
  std::vector<Leftover> cancelled;
  std::vector<Leftover> rescued_in(const fs::path&) override { return rescued; }
  std::vector<Leftover> cancelled_in(const fs::path&) override { return cancelled; }
};

// Each test lays out files, runs clear(takes_) and then compares three views of the outcome: the
// records in the journal, the files on disk and, in some tests, the rows of trash_list().
class ClearTest : public TrashTest {
 protected:
  fs::path pending_dir() const { return data_dir() / "pending"; }
  // The rescue store lies inside the pending folder, yet its takes end up under leftovers/rescue,
  // apart from the pending clips in leftovers/pending.
  fs::path rescue_dir() const { return data_dir() / "pending" / "recordings"; }
  fs::path cancelled_dir() const { return data_dir() / "cancelled"; }
  fs::path trash_audio() const { return history_.trash_audio_dir(); }

  // The error code decides the clip's fate: one marked pending::kInFlight stays where it is, while
  // one marked "interrupted" is moved.
  void put_pending(const std::string& id, std::string_view error_code, int64_t captured_at = 100) const {
    pending::PendingClip clip;
    clip.session_id = id;
    clip.captured_at = captured_at;
    clip.duration_ms = 1500;
    clip.language = "en";
    clip.error_code = std::string(error_code);
    write_file(pending_dir() / (id + ".wav"), std::string(44, '\0') + "pcm");
    write_file(pending_dir() / (id + ".json"), clip.to_json().dump(2));
  }
  // A take's raw audio and meta in one of the mirror's stores, and its listing.
  Leftover put_take(Store store, const std::string& id, int64_t started_at = 200) {
    // The files must lie in the folder of the same store that the listing names, because clear
    // learns of the take from the listing and moves what it finds on disk.
    const fs::path dir = store == Store::Rescue ? rescue_dir() : cancelled_dir();
    write_file(dir / (id + ".f32"), "raw");
    write_file(dir / (id + ".json"), "{}");
    Leftover l{store, id, started_at, 2500};
    (store == Store::Rescue ? takes_.rescued : takes_.cancelled).push_back(l);
    return l;
  }
  // The lock is held until the return, so the read happens under it. A failed read gives an empty
  // list, so tests assert the size before they index into the result.
  std::vector<trash::Deleted> journal() const {
    auto lock = history_.lock_files();
    return history_.read_deleted().value_or(std::vector<trash::Deleted>{});
  }

  ListedTakes takes_;
};

// Clearing with no history file still succeeds and creates an empty one, but a trash folder is not
// made for nothing.
TEST_F(ClearTest, NothingToClearLeavesAnEmptyHistoryAndNoTrash) {
  ASSERT_TRUE(history_.clear(takes_));
  EXPECT_TRUE(fs::is_regular_file(history_path()));
  EXPECT_EQ(read_file(history_path()), "");
  EXPECT_FALSE(fs::exists(history_.trash_dir()));
}

TEST_F(ClearTest, RowsGoWithTheirClipsAndListedTheyAreTheTrash) {
  // The four rows cover a clip with a comparison, a plain clip, a row without a session and a
  // session whose clip is absent. Records come out in the order of these lines.
  put_history({line_of(10, "first", "S1"), line_of(20, "second", "S2"), line_of(30, "third"),
               line_of(40, "no clip", "S4")});
  put_clip(archive_folder(), "S1", /*comparison=*/true);
  put_clip(archive_folder(), "S2");
  // The segments and the tally are removed rather than journaled: four records are expected below,
  // not five, although the segments file holds a line too.
  write_file(history_.segments_path(), line_of(50, "segment") + "\n");
  write_file(history_.tally_path(), "{}");

  ASSERT_TRUE(history_.clear(takes_));
  const auto records = journal();
  ASSERT_EQ(records.size(), 4u);
  // One clear stamps all its records with the same time, which is why the listing below has to
  // fall back on each row's own ts.
  for (const auto& r : records) EXPECT_EQ(r.deleted_at_ms, now_ms()) << r.id;
  EXPECT_EQ(records[0].audio, "S1");
  EXPECT_EQ(records[1].audio, "S2");
  EXPECT_EQ(records[2].audio, std::nullopt) << "a row without a session";
  EXPECT_EQ(records[3].audio, std::nullopt) << "a session without a clip";
  for (const char* name : {"S1.wav", "S1.json", "S1.comparison.json", "S2.wav", "S2.json"}) {
    EXPECT_TRUE(fs::is_regular_file(trash_audio() / name)) << name;
    EXPECT_FALSE(fs::exists(archive_folder() / name)) << name;
  }
  EXPECT_EQ(read_file(history_path()), "");
  EXPECT_FALSE(fs::exists(history_.segments_path()));
  EXPECT_FALSE(fs::exists(history_.tally_path()));

  const auto rows = history_.trash_list();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].text, "no clip");  // same deletion time: newest ts first
  // The ts order is 40, 30, 20, 10, so index 3 is the row of S1, the oldest, whose clip was moved
  // along with it.
  EXPECT_TRUE(rows[3].has_audio);
  EXPECT_EQ(rows[3].text, "first");
}

// The first row in file order claims the clip. The second is still journaled but names no audio,
// so two records never point at the same files.
TEST_F(ClearTest, TwoRowsOfOneSessionTakeItsClipOnce) {
  put_history({line_of(10, "part one", "S"), line_of(20, "part two", "S")});
  put_clip(archive_folder(), "S");
  ASSERT_TRUE(history_.clear(takes_));
  const auto records = journal();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].audio, "S");
  EXPECT_EQ(records[1].audio, std::nullopt);
}

TEST_F(ClearTest, MalformedAndBlankLinesGoWithTheEmptiedFile) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    size_t journaled;
  };
  // "[]" parses as JSON but is not a row, so it is dropped just like text that does not parse. The
  // count covers only real rows.
  const std::vector<Case> cases = {
      {"one malformed among rows", {line_of(10, "kept"), "{not json", line_of(20, "also kept")}, 2},
      {"only malformed and blank", {"{not json", "   ", "[]"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal outlives a clear, so without this the second case would find the first case's 2
    // records instead of 0.
    fs::remove_all(history_.trash_dir());
    put_history(c.lines);
    ASSERT_TRUE(history_.clear(takes_));
    EXPECT_EQ(read_file(history_path()), "");
    EXPECT_EQ(journal().size(), c.journaled);
    for (const auto& r : journal()) EXPECT_NE(r.line, "{not json");
  }
}

TEST_F(ClearTest, LeftoversMoveFromEveryStoreButInFlightAndUnsafeOnes) {
  put_pending("P-done", "interrupted");
  put_pending("P-running", pending::kInFlight);
  put_take(Store::Rescue, "R1");
  put_take(Store::Cancelled, "C1");
  // These are pushed without put_take because their ids are no plain file names: one starts with
  // dots, the other holds a path separator. Clear must skip them without failing as a whole.
  takes_.cancelled.push_back({Store::Cancelled, "..x", 5, 1});
  takes_.cancelled.push_back({Store::Cancelled, "a/b", 5, 1});
  // This take has a real file, so the check below proves that it was left in place and not merely
  // that there was nothing to move.
  write_file(cancelled_dir() / "..x.f32", "raw");

  ASSERT_TRUE(history_.clear(takes_));
  EXPECT_TRUE(fs::is_regular_file(pending_dir() / "P-running.wav")) << "its transcription still runs";
  EXPECT_TRUE(fs::is_regular_file(pending_dir() / "P-running.json"));
  const fs::path leftovers = history_.trash_dir() / "leftovers";
  for (const auto& path : {leftovers / "pending" / "P-done.wav", leftovers / "pending" / "P-done.json",
                           leftovers / "rescue" / "R1.f32", leftovers / "rescue" / "R1.json",
                           leftovers / "cancelled" / "C1.f32", leftovers / "cancelled" / "C1.json"}) {
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  EXPECT_TRUE(fs::is_regular_file(cancelled_dir() / "..x.f32")) << "an unsafe id stays in its store";

  const auto records = journal();
  std::vector<std::string> ids;
  for (const auto& r : records) {
    // A leftover has no history line, so its record carries an empty line and describes the
    // recording in the leftover field instead.
    ASSERT_TRUE(r.leftover);
    EXPECT_EQ(r.line, "");
    ids.push_back(r.leftover->id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"P-done", "R1", "C1"})) << "pending, then rescue, then cancelled";
  // Both values come from the clip's own JSON as put_pending wrote it: captured_at 100 becomes ts,
  // and duration_ms stays 1500.
  EXPECT_EQ(records[0].leftover->ts, 100);
  EXPECT_EQ(records[0].leftover->duration_ms, 1500u);

  const auto rows = history_.trash_list();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row.text, "") << row.id;
}

TEST_F(ClearTest, AnUnwritableJournalLeavesEverythingAsItWas) {
  put_history({line_of(10, "stays", "S1")});
  put_clip(archive_folder(), "S1");
  write_file(history_.segments_path(), line_of(50, "segment") + "\n");
  write_file(history_.tally_path(), "{}");
  put_pending("P", "interrupted");
  put_take(Store::Cancelled, "C");
  // A directory where the journal should be: refused whoever runs the test.
  fs::create_directories(history_.trash_rows_path());
  // Taken after the blocking directory is made, so that directory belongs to the expected tree and
  // any other difference comes from clear.
  const auto before = tree_of(data_dir());

  auto cleared = history_.clear(takes_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(tree_of(data_dir()), before);
  EXPECT_TRUE(logged("history: clear could not move rows to Recently deleted: "));
}

TEST_F(ClearTest, ARowsFileThatCannotBeEmptiedRollsTheClipsAndRecordsBack) {
  put_history({line_of(10, "stays", "S1")});
  put_clip(archive_folder(), "S1");
  const auto journal_before = journal();
  // Once read, history.jsonl becomes a folder that holds a file: the rename
  // that empties it then fails, for root too.
  history_.set_file_reader([this](const fs::path& path) -> std::expected<std::string, util::IoError> {
    // The text is read before the file is swapped for a folder, so clear sees the real row and
    // fails only later, when it writes the emptied file.
    auto text = store_files::read_file(path);
    if (path == history_path()) {
      fs::remove(path);
      write_file(path / "blocker", "x");
    }
    return text;
  });
  ASSERT_FALSE(history_.clear(takes_));
  EXPECT_TRUE(clip_in(archive_folder(), "S1")) << "the clip went back";
  EXPECT_FALSE(fs::exists(trash_audio() / "S1.wav"));
  // Clips and records are in place before the history file is emptied, so a failure at that last
  // step has to undo both.
  EXPECT_EQ(journal(), journal_before) << "the new records were taken out again";
  EXPECT_TRUE(logged("history: rewrite of "));
  EXPECT_TRUE(logged("history: clear could not move rows to Recently deleted: "));
}

TEST_F(ClearTest, ClearingTwiceJournalsNoRowTwiceAndRetriesAFailedLeftover) {
  put_history({line_of(10, "row", "S1")});
  put_take(Store::Cancelled, "C");
  // A file where the cancelled leftovers folder should be: that move fails.
  write_file(history_.trash_dir() / "leftovers" / "cancelled", "blocker");

  // A leftover that cannot be moved is logged but does not fail the clear. Its record is written
  // all the same, hence 2 records while the raw file is still in its store.
  ASSERT_TRUE(history_.clear(takes_));
  EXPECT_TRUE(logged("history trash: a canceled or failed recording not moved ("));
  auto first = journal();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(cancelled_dir() / "C.f32"));

  fs::remove(history_.trash_dir() / "leftovers" / "cancelled");
  advance(std::chrono::milliseconds(5));
  // The history is empty by now, but takes_ still lists C, so this clear adds one record to the
  // earlier two.
  ASSERT_TRUE(history_.clear(takes_));
  auto second = journal();
  ASSERT_EQ(second.size(), 3u) << "no row again; the leftover again";
  ASSERT_TRUE(second[2].leftover);
  EXPECT_EQ(second[2].leftover->id, "C");
  // first[1] is C's record from the failed attempt, as rows are journaled before leftovers. The
  // retry adds a record with an id of its own and does not reuse that one.
  EXPECT_NE(second[2].id, first[1].id);
  EXPECT_TRUE(fs::is_regular_file(history_.trash_dir() / "leftovers" / "cancelled" / "C.f32"));
}

}  // namespace
}  // namespace brindor::history::test
