// The trash sweep: ageing at 30 days, trash audio past the archive's
// retention, orphans, and the crash fixtures it completes in one run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "history/archive.h"
#include "history/retention_floor.h"
#include "history/trash.h"
#include "py_json.h"
#include "support/temp_home.h"
#include "trash_fixture.h"

namespace brindor::history::test {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;
using trash::Deleted;
using trash::Leftover;
using trash::Store;

// 30 days of 86,400,000 ms each, the age at which a record leaves the trash.
constexpr uint64_t k30Days = 2'592'000'000;

class SweepTest : public TrashTest {
 protected:
  // Replaces the whole journal, so a test states every record it wants. The lock is given up on
  // return, before the test calls the sweep.
  void journal(const std::vector<Deleted>& records) {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted(records));
  }
  std::vector<Deleted> journal() {
    auto lock = history_.lock_files();
    return *history_.read_deleted();
  }
  // A rewrite that puts a new file in place of the old one gives another inode, even when the
  // bytes are the same. This tells an untouched journal from an identical new one, which comparing
  // contents can't. If the file is missing the result is 0.
  ino_t rows_inode() const {
    struct stat st {};
    ::stat(history_.trash_rows_path().c_str(), &st);
    return st.st_ino;
  }
};

TEST_F(SweepTest, WithoutATrashFolderNothingIsTouched) {
  put_history({line_of(1, "a")});
  const auto before = tree_of(data_dir());
  EXPECT_EQ(history_.trash_sweep(history::archive::kRetentionSecs), 0u);
  // The tree includes folders, so this also fails if the sweep creates an empty trash folder.
  EXPECT_EQ(tree_of(data_dir()), before);
}

// One record's age and whether the first sweep must remove it. The name serves as record id, text
// and clip stem alike.
struct AgeCase {
  const char* name;
  int64_t deleted_before_now_ms;  // negative: in the future
  bool expires;
};

// Pins the limit to the millisecond: an age of exactly 30 days expires, one ms less does not. A
// deletion time ahead of the clock, as after the clock was set back, must not keep a record longer
// than 30 days from the sweep that sees it.
TEST_F(SweepTest, RecordsExpireAtThirtyDaysAndAFutureTimeIsSetToNow) {
  const AgeCase cases[] = {
      {"exact", static_cast<int64_t>(k30Days), true},
      {"short", static_cast<int64_t>(k30Days) - 1, false},
      {"fresh", 0, false},
      {"future", -5'000, false},
  };
  std::vector<Deleted> records;
  for (const auto& c : cases) {
    // The subtraction is signed because the offset may be negative: for the future case, now minus
    // -5,000 gives 5 s after now.
    const auto at = static_cast<uint64_t>(static_cast<int64_t>(now_ms()) - c.deleted_before_now_ms);
    put_clip(history_.trash_audio_dir(), c.name);
    records.push_back({c.name, at, line_of(1, c.name), c.name, false, std::nullopt});
  }
  journal(records);
  // The return value counts rows removed for their age, here only the exact one.
  EXPECT_EQ(history_.trash_sweep(std::nullopt), 1u);
  EXPECT_TRUE(logged("history trash: 1 rows past 30 days removed"));
  const auto left = journal();
  for (const auto& c : cases) {
    const auto it = std::find_if(left.begin(), left.end(), [&](const Deleted& d) { return d.id == c.name; });
    EXPECT_EQ(it == left.end(), c.expires) << c.name;
    EXPECT_EQ(clip_in(history_.trash_audio_dir(), c.name), !c.expires) << c.name;
    if (it != left.end()) {
      // For the future record this shows the clamp: its time was 5 s ahead and may now be at most
      // the present.
      EXPECT_LE(it->deleted_at_ms, now_ms()) << c.name;
    }
  }
  // The future record counts from now: kept one ms short of 30 days, gone at 30.
  advance(std::chrono::milliseconds(k30Days - 1));
  // At this point fresh and future are both one ms short of the limit. Had the future record kept
  // its own time, it would still be there after the next step as well, 5 s short.
  history_.trash_sweep(std::nullopt);
  const auto later = journal();
  EXPECT_TRUE(std::any_of(later.begin(), later.end(), [](const Deleted& d) { return d.id == "future"; }));
  advance(1ms);
  history_.trash_sweep(std::nullopt);
  EXPECT_TRUE(journal().empty());
}

// A file stays only if a record names it, in the right folder and with an ending that belongs
// there. The cases below break one of these conditions each.
TEST_F(SweepTest, FilesNoRecordNamesGoAndTheJournalIsWrittenOnlyWhenItChanged) {
  const auto audio = history_.trash_audio_dir();
  put_clip(audio, "K", true);
  put_clip(audio, "orphan", true);
  write_file(audio / "notes.txt", "x");
  // Begins with the name of a kept clip but is none of its files, so matching by prefix would
  // wrongly spare it.
  write_file(audio / "K.wav.part", "x");
  // The sweep removes stray files, not folders; this one is still there at the end.
  std::filesystem::create_directories(audio / "folder");
  write_file(history_.leftover_dir(Store::Pending) / "P.wav", "w");
  write_file(history_.leftover_dir(Store::Pending) / "P.json", "{}");
  write_file(history_.leftover_dir(Store::Pending) / "P.f32", "wrong ending for its store");
  write_file(history_.leftover_dir(Store::Rescue) / "P.f32", "another store's id");
  write_file(history_.leftover_dir(Store::Cancelled) / "Z.f32", "z");
  // The first record owns the clip K, the second the pending leftover P. Both were deleted just
  // now, so age plays no part.
  journal({{"k", now_ms(), line_of(1, "k"), "K", false, std::nullopt},
           {"p", now_ms(), "", std::nullopt, false, Leftover{Store::Pending, "P", 1, 2}}});
  const auto inode = rows_inode();

  EXPECT_EQ(history_.trash_sweep(std::nullopt), 0u);
  EXPECT_EQ(rows_inode(), inode);  // nothing changed: not rewritten
  std::vector<std::string> left;
  for (const auto& [path, bytes] : tree_of(history_.trash_dir())) left.push_back(path);
  // The paths come sorted by byte value, which puts K before folder. The emptied leftover folders
  // stay.
  EXPECT_EQ(left, (std::vector<std::string>{"audio", "audio/K.comparison.json", "audio/K.json", "audio/K.wav",
                                            "audio/folder", "leftovers", "leftovers/cancelled", "leftovers/pending",
                                            "leftovers/pending/P.json", "leftovers/pending/P.wav", "leftovers/rescue",
                                            "rows.jsonl"}));
}

// A journal whose only line can't be read counts as having no records. The files are then owned by
// nobody and go, although the damaged line itself is left alone.
TEST_F(SweepTest, AnEmptyOrUnreadableJournalLeavesEveryTrashFileAnOrphan) {
  put_clip(history_.trash_audio_dir(), "A");
  write_file(history_.leftover_dir(Store::Rescue) / "T.f32", "raw");
  // The store word is not one the reader knows, so the whole record is refused and its leftover T
  // loses its owner.
  const std::string bad = R"({"id":"x","deleted_at_ms":1,"line":"","leftover":{"store":"nowhere","id":"T","ts":1,"duration_ms":1}})";
  write_file(history_.trash_rows_path(), bad + "\n");
  EXPECT_EQ(history_.trash_sweep(std::nullopt), 0u);
  EXPECT_EQ(read_file(history_.trash_rows_path()), bad + "\n");  // stays until the next write
  EXPECT_FALSE(std::filesystem::exists(history_.trash_audio_dir() / "A.wav"));
  EXPECT_FALSE(std::filesystem::exists(history_.leftover_dir(Store::Rescue) / "T.f32"));
}

// Audio in the trash is still bound by the archive's retention, so deleting a row must not make
// its recording live longer. Only the audio goes; the row itself remains until its own 30 days are
// over.
TEST_F(SweepTest, TrashAudioAgesWithTheArchiveRetentionUnlessLabelledOrKeptForever) {
  const int64_t now_s = static_cast<int64_t>(now_ms() / 1000);
  const int64_t old = now_s - 40 * 86'400;
  std::filesystem::create_directories(archive_folder());
  // The retention start is put as far back as the oldest capture, 40 days, so that it does not
  // hold that capture back here. The last part of the test moves it.
  write_file(archive_folder() / history::pending::kRetentionStartFile, std::to_string(old));
  put_clip(history_.trash_audio_dir(), "old", false, old);
  put_clip(history_.trash_audio_dir(), "labelled", false, old, true);
  put_clip(history_.trash_audio_dir(), "recent", false, now_s - 86'400);
  journal({{"old", now_ms(), line_of(1, "old"), "old", false, std::nullopt},
           {"labelled", now_ms(), line_of(2, "labelled"), "labelled", false, std::nullopt},
           {"recent", now_ms(), line_of(3, "recent"), "recent", false, std::nullopt}});

  // The forever value and no value at all must both leave the 40-day-old clip alone, although its
  // record would allow the removal.
  history_.trash_sweep(history::archive::kRetentionForeverSecs);
  history_.trash_sweep(std::nullopt);
  EXPECT_TRUE(clip_in(history_.trash_audio_dir(), "old"));

  // Now the limit applies: the 40-day-old clip goes, the equally old labelled one is spared by its
  // label, and the one-day-old is too young.
  history_.trash_sweep(history::archive::kRetentionSecs);
  EXPECT_FALSE(std::filesystem::exists(history_.trash_audio_dir() / "old.wav"));
  EXPECT_TRUE(clip_in(history_.trash_audio_dir(), "labelled"));
  EXPECT_TRUE(clip_in(history_.trash_audio_dir(), "recent"));
  const auto rows = history_.trash_list();
  ASSERT_EQ(rows.size(), 3u);
  // The row whose audio aged out is still listed, and can be restored as text.
  for (const auto& r : rows) EXPECT_EQ(r.has_audio, r.id != "old") << r.id;
  const auto j = python_jsonl(history_.trash_rows_path());
  // The record itself drops its audio name too, so it does not point at a file that is gone.
  EXPECT_FALSE(j[0]["value"].contains("audio"));

  // A floor that started recently holds old captures back.
  write_file(archive_folder() / history::pending::kRetentionStartFile, std::to_string(now_s - 86'400));
  journal({{"r2", now_ms(), line_of(4, "r2"), "recent", false, std::nullopt}});
  put_clip(history_.trash_audio_dir(), "recent", false, old);
  history_.trash_sweep(history::archive::kRetentionSecs);
  // The capture is 40 days old, but the retention began only a day ago, so the clip has not been
  // subject to it long enough.
  EXPECT_TRUE(clip_in(history_.trash_audio_dir(), "recent"));
}

// ------------------------------------------------------------------ crash fixtures

struct Fixture {
  // Names the interrupted operation. lay_out picks the state to build by this text, and failures
  // are reported with it.
  const char* gap;
  std::vector<std::string> history_after;  // history.jsonl once swept
  std::vector<std::string> journal_ids_after;
  std::vector<std::string> trash_files_after;  // under history_deleted/, rows.jsonl and folders left out
  std::vector<std::string> store_files_after;  // under the data folder: archive/, pending/, cancelled/
};

// Builds each state by hand instead of killing a process, so every gap is hit on every run. The
// order the operations follow is what makes the gaps repairable: the journal tells the sweep which
// way to finish.
class CrashTest : public SweepTest {
 protected:
  // What a kill left in each gap between a journal write and the file work.
  void lay_out(std::string_view gap) {
    if (gap == "delete") {
      // Journaled; one clip file moved, the line still in history.jsonl.
      put_history({line_of(10, "a", "S"), line_of(20, "b")});
      put_clip(archive_folder(), "S", true);
      std::filesystem::create_directories(history_.trash_audio_dir());
      // Only the WAV has moved; the sidecar and the comparison file are still in the archive. The
      // sweep has to cope with a clip split over two folders.
      std::filesystem::rename(archive_folder() / "S.wav", history_.trash_audio_dir() / "S.wav");
      journal({{"d", now_ms(), line_of(10, "a", "S"), "S", false, std::nullopt}});
    } else if (gap == "clear leftovers") {
      put_history({line_of(20, "b")});
      write_file(data_dir() / "pending" / "P.wav", "w");
      write_file(data_dir() / "pending" / "P.json", "{}");
      write_file(data_dir() / "cancelled" / "C.f32", "c");
      write_file(history_.leftover_dir(Store::Cancelled) / "C.json", "{}");  // moved before the kill
      journal({{"p", now_ms(), "", std::nullopt, false, Leftover{Store::Pending, "P", 1, 2}},
               {"c", now_ms(), "", std::nullopt, false, Leftover{Store::Cancelled, "C", 1, 2}}});
    } else if (gap == "restore") {
      // Marked; the clip partly back, the line not yet.
      put_history({line_of(20, "b")});
      put_clip(history_.trash_audio_dir(), "S", true);
      std::filesystem::create_directories(archive_folder());
      std::filesystem::rename(history_.trash_audio_dir() / "S.wav", archive_folder() / "S.wav");
      write_file(history_.leftover_dir(Store::Rescue) / "T.f32", "t");
      write_file(history_.leftover_dir(Store::Rescue) / "T.json", R"({"started_at":1})");
      // The restoring mark tells the sweep to go forward, back to the live stores. The same files
      // under an unmarked record would be taken as a delete and stay in the trash.
      journal({{"r", now_ms(), line_of(10, "a", "S"), "S", true, std::nullopt},
               {"t", now_ms(), "", std::nullopt, true, Leftover{Store::Rescue, "T", 1, 2}}});
    } else if (gap == "purge") {
      // The record gone from the journal, its files not yet.
      put_history({line_of(20, "b")});
      put_clip(history_.trash_audio_dir(), "S", true);
      write_file(history_.leftover_dir(Store::Pending) / "P.wav", "w");
      // With the record gone, the files are plain orphans. A purge needs no mark of its own, since
      // removing orphans finishes it.
      journal({});
    }
  }
};

TEST_F(CrashTest, OneSweepCompletesEachGapAndASecondChangesNothing) {
  const Fixture fixtures[] = {
      {"delete", {line_of(20, "b")}, {"d"}, {"audio/S.comparison.json", "audio/S.json", "audio/S.wav"}, {}},
      {"clear leftovers",
       {line_of(20, "b")},
       {"p", "c"},
       {"leftovers/cancelled/C.f32", "leftovers/cancelled/C.json", "leftovers/pending/P.json",
        "leftovers/pending/P.wav"},
       {}},
      {"restore",
       {line_of(10, "a", "S"), line_of(20, "b")},
       {},
       {},
       {"archive/S.comparison.json", "archive/S.json", "archive/S.wav", "pending/recordings/T.f32",
        "pending/recordings/T.json"}},
      {"purge", {line_of(20, "b")}, {}, {}, {}},
  };
  for (const auto& f : fixtures) {
    // Each state starts from an empty data folder, while the History object lives on across all
    // four.
    std::filesystem::remove_all(data_dir());
    lay_out(f.gap);
    history_.trash_sweep(history::archive::kRetentionSecs);
    // In the restore case the line of ts 10 has to come back ahead of the one of ts 20, not at the
    // end.
    EXPECT_EQ(file_lines(history_path()), f.history_after) << f.gap;
    std::vector<std::string> ids;
    for (const auto& d : journal()) ids.push_back(d.id);
    EXPECT_EQ(ids, f.journal_ids_after) << f.gap;
    std::vector<std::string> trash_files;
    std::vector<std::string> store_files;
    for (const auto& [path, bytes] : tree_of(data_dir())) {
      // Folders and the retention start file are no part of the expected lists, which name clip
      // and leftover files only.
      if (bytes == "<dir>" || path.ends_with(history::pending::kRetentionStartFile)) continue;
      if (path.starts_with("history_deleted/")) {
        // 16 is the length of "history_deleted/", so "history_deleted/audio/S.wav" becomes
        // "audio/S.wav".
        if (path != "history_deleted/rows.jsonl") trash_files.push_back(path.substr(16));
      } else if (path != "history.jsonl") {
        store_files.push_back(path);
      }
    }
    EXPECT_EQ(trash_files, f.trash_files_after) << f.gap;
    EXPECT_EQ(store_files, f.store_files_after) << f.gap;

    const auto swept = tree_of(data_dir());
    history_.trash_sweep(history::archive::kRetentionSecs);
    // This compares everything, including the journal's bytes and the folders left out above. A
    // sweep that kept finding work would show up here.
    EXPECT_EQ(tree_of(data_dir()), swept) << f.gap << ": the second sweep changed something";
  }
}

}  // namespace
}  // namespace brindor::history::test
