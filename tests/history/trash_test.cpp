// Recently deleted: the journal's records, the audio moves, delete, list,
// restore and purge, on real files in a temporary HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "history/store_files.h"
#include "history/trash.h"
#include "py_json.h"
#include "support/temp_home.h"
#include "trash_fixture.h"

namespace brindor::history::test {
namespace {

using testing::read_file;
using testing::write_file;
using trash::Deleted;
using trash::Leftover;
using trash::Store;

// Each parsed line is an object that holds the record under "value"; its key order is kept apart
// under "keys".
std::vector<std::string> journal_ids(const util::OrderedJson& journal) {
  std::vector<std::string> ids;
  for (const auto& r : journal) ids.push_back(r["value"]["id"].get<std::string>());
  return ids;
}

// ------------------------------------------------------------------ records

// A fresh process numbers its records from 1: the child runs this test alone,
// so no record of another test moved the counter first.
TEST(TrashRecordId, AProcessNumbersItsRecordsFromOne) {
  // In this style the child starts the program anew. A plain fork would inherit whatever count
  // this process had reached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the result out of the child, 0 only if both ids match. The second id
  // expects count 2 although its ts and time differ from the first, so the count belongs to the
  // process and not to a ts.
  EXPECT_EXIT(
      {
        const bool first = trash::new_record_id(1700000000, 1700000000123) == "1700000000-1700000000123-1";
        const bool second = trash::new_record_id(0, 5) == "0-5-2";
        std::_Exit(first && second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A journal line and whether the reader must accept it. The line is raw text, since several cases
// could not come from the writer.
struct ReadCase {
  const char* name;
  const char* line;
  bool reads;
};

// The three keys id, deleted_at_ms and line are required and everything else is optional. An
// unknown key is tolerated, but a doubled key, a negative time or a leftover that lacks a field
// refuses the whole record rather than yielding half of one.
TEST(TrashRecord, TheReaderTakesWhatItMustAndRefusesTheRest) {
  const ReadCase cases[] = {
      {"three keys", R"({"id":"a","deleted_at_ms":5,"line":"x"})", true},
      {"keys in any order, unknown ignored", R"({"line":"x","zzz":1,"deleted_at_ms":5,"id":"a"})", true},
      {"no id", R"({"deleted_at_ms":5,"line":"x"})", false},
      {"no deleted_at_ms", R"({"id":"a","line":"x"})", false},
      {"no line", R"({"id":"a","deleted_at_ms":5})", false},
      {"negative time", R"({"id":"a","deleted_at_ms":-5,"line":"x"})", false},
      {"id twice", R"({"id":"a","id":"b","deleted_at_ms":5,"line":"x"})", false},
      {"unknown store word",
       R"({"id":"a","deleted_at_ms":5,"line":"","leftover":{"store":"trash","id":"p","ts":1,"duration_ms":2}})", false},
      {"leftover without ts",
       R"({"id":"a","deleted_at_ms":5,"line":"","leftover":{"store":"rescue","id":"p","duration_ms":2}})", false},
      {"leftover of each store",
       R"({"id":"a","deleted_at_ms":5,"line":"","leftover":{"store":"cancelled","id":"p","ts":-1,"duration_ms":2}})",
       true},
      {"not an object", R"(["id"])", false},
      {"text after the object", R"({"id":"a","deleted_at_ms":5,"line":"x"} x)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trash::parse_deleted(c.line).has_value(), c.reads) << c.name;
  }
  // The duplicate fixture really holds the key twice for another reader too.
  EXPECT_EQ(python_key_count(cases[6].line, "id"), 2);

  auto minimal = trash::parse_deleted(cases[0].line);
  ASSERT_TRUE(minimal);
  // Without the optional keys a record has no audio, is not marked as restoring and has no
  // leftover.
  EXPECT_EQ(*minimal, (Deleted{"a", 5, "x", std::nullopt, false, std::nullopt}));
}

// Checks the bytes through a second JSON reader, so that an error the writer and its own reader
// share can't hide.
TEST_F(TrashTest, TheJournalIsWrittenCompactInKeyOrderWithAbsentKeysLeftOut) {
  const std::vector<Deleted> records{
      {"1-2-3", 2, "plain", std::nullopt, false, std::nullopt},
      {"4-5-6", 5, "with audio", "S1", true, std::nullopt},
      {"7-8-9", 8, "", std::nullopt, false, Leftover{Store::Rescue, "take-1", -3, 40}},
  };
  {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted(records));
  }
  const auto text = read_file(history_.trash_rows_path());
  // None of the texts above contains a colon followed by a space, so finding one would mean the
  // writer had added spacing.
  EXPECT_EQ(text.find(": "), std::string::npos);  // compact
  const auto journal = python_jsonl(history_.trash_rows_path());
  ASSERT_EQ(journal.size(), 3u);
  using Keys = std::vector<std::string>;
  EXPECT_EQ(journal[0]["keys"].get<Keys>(), (Keys{"id", "deleted_at_ms", "line"}));
  // The restoring key appears only in a record that is marked. The other two records leave it out
  // instead of writing false.
  EXPECT_EQ(journal[1]["keys"].get<Keys>(), (Keys{"id", "deleted_at_ms", "line", "audio", "restoring"}));
  EXPECT_EQ(journal[2]["keys"].get<Keys>(), (Keys{"id", "deleted_at_ms", "line", "leftover"}));
  EXPECT_EQ(journal[2]["value"]["leftover"].dump(), R"({"store":"rescue","id":"take-1","ts":-3,"duration_ms":40})");
  auto lock = history_.lock_files();
  // Reading back must give equal records in the same order, including the negative ts of the
  // leftover.
  EXPECT_EQ(*history_.read_deleted(), records);
}

TEST(TrashRecord, RecordIdsCarryTsTimeAndADistinctCount) {
  const auto a = trash::new_record_id(7, 99);
  // Same ts and same time as before: only the count at the end keeps the two ids apart, as when
  // one call deletes several rows.
  const auto b = trash::new_record_id(7, 99);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("7-99-"));
}

// ------------------------------------------------------------------ files

TEST_F(TrashTest, UnsafeNamesAreNeverMovedNorRemovedAndGiveNoAudio) {
  // Session names become parts of file names, so one with a separator, a leading dot or two dots
  // in a row could reach outside the folder. These helpers refuse such names before they touch the
  // disk.
  const auto trash_audio = history_.trash_audio_dir();
  for (const std::string name : {"", "../x", ".hidden", "a/b", "a\\b", "a..b"}) {
    EXPECT_FALSE(trash::is_safe_name(name)) << name;
    // A refused name is reported as success, because there is no clip to move. A false here would
    // read as a failed move.
    EXPECT_TRUE(trash::move_clip(archive_folder(), trash_audio, name)) << name;
    trash::remove_clip(archive_folder(), name);
  }
  put_clip(data_dir(), "x");  // what "../x" would reach from the archive
  EXPECT_TRUE(clip_in(data_dir(), "x"));

  put_history({line_of(10, "a", "S"), line_of(20, "b")});
  // The row's own session is S, yet it is taken under another name: the ts picks the row and the
  // name only says which clip goes with it. An unsafe name still lets the row be deleted, but its
  // record gets no audio.
  ASSERT_EQ(history_.trash_by_ts(10, "../x"), 1u);
  const auto journal = python_jsonl(history_.trash_rows_path());
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_FALSE(journal[0]["value"].contains("audio"));
  EXPECT_EQ(file_lines(history_path()), (std::vector<std::string>{line_of(20, "b")}));
}

// A clip moves file by file, and each file stands for itself. One that is absent or whose place is
// taken does not stop the others.
TEST_F(TrashTest, AMoveNeverReplacesAFileAndMovesOnlyWhatIsThere) {
  const auto to = history_.trash_audio_dir();
  put_clip(archive_folder(), "A", true);
  write_file(to / "A.json", "theirs");
  // True even though the sidecar could not move: a name already taken at the target is not an
  // error.
  ASSERT_TRUE(trash::move_clip(archive_folder(), to, "A"));
  EXPECT_EQ(read_file(to / "A.json"), "theirs");
  EXPECT_TRUE(std::filesystem::exists(archive_folder() / "A.json"));  // stays where it was
  EXPECT_TRUE(std::filesystem::exists(to / "A.wav"));
  EXPECT_TRUE(std::filesystem::exists(to / "A.comparison.json"));

  write_file(archive_folder() / "B.wav", "wav only");
  ASSERT_TRUE(trash::move_clip(archive_folder(), to, "B"));
  EXPECT_EQ(read_file(to / "B.wav"), "wav only");
  EXPECT_FALSE(std::filesystem::exists(to / "B.json"));
}

// Rewriting the history starts from these lines, so a line that can't be parsed has to be kept as
// it is. Dropping it here would erase it from the file at the next delete.
TEST(TrashLines, RawLinesKeepEveryNonBlankLineAndFailOnAReadError) {
  brindor::testing::TempDir dir;
  const auto path = dir.path() / "f";
  EXPECT_TRUE(trash::raw_lines(path)->empty());  // missing: no lines
  // Covers a carriage return that is stripped, a blank line that is dropped, bytes that are not
  // UTF-8, broken JSON, and a last line without a newline.
  write_file(path, "a\r\n  \n\xff\xfe bad\n{broken\nlast");
  EXPECT_EQ(*trash::raw_lines(path), (std::vector<std::string>{"a", "\xff\xfe bad", "{broken", "last"}));
  const FileReader failing = [](const std::filesystem::path&) -> std::expected<std::string, util::IoError> {
    return std::unexpected(util::IoError{EIO, "read: Input/output error"});
  };
  // A read error must not look like an empty file. A caller that took it for one would write the
  // history back without its rows.
  EXPECT_FALSE(trash::raw_lines(path, failing));
  EXPECT_FALSE(read_line_records(path, failing));
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_FALSE(read_line_records(dir.path() / "folder"));  // open works, read fails
}

// ------------------------------------------------------------------ delete and restore

TEST_F(TrashTest, ADeleteJournalsFirstMovesTheClipAndTakesTheLine) {
  // Follows one row the whole way round, from the history to the trash and back, with the three
  // files of its clip.
  EXPECT_TRUE(history_.trash_list().empty());
  put_history({line_of(10, "one", "S1"), line_of(20, "two", "S2")});
  put_clip(archive_folder(), "S1", true);
  // No row has ts 99, so the call succeeds with 0 and, as the next check shows, does not even
  // create the trash folder.
  EXPECT_EQ(*history_.trash_by_ts(99, "S1"), 0u);
  EXPECT_FALSE(std::filesystem::exists(history_.trash_dir()));  // nothing written

  ASSERT_EQ(*history_.trash_by_ts(10, "S1"), 1u);
  EXPECT_EQ(file_lines(history_path()), (std::vector<std::string>{line_of(20, "two", "S2")}));
  EXPECT_TRUE(clip_in(history_.trash_audio_dir(), "S1"));
  EXPECT_TRUE(std::filesystem::exists(history_.trash_audio_dir() / "S1.comparison.json"));
  EXPECT_FALSE(std::filesystem::exists(archive_folder() / "S1.wav"));
  const auto journal = python_jsonl(history_.trash_rows_path());
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["value"]["line"], line_of(10, "one", "S1"));
  EXPECT_EQ(journal[0]["value"]["audio"], "S1");
  // The manual clock stands still between the delete and this check, so the time can be compared
  // exactly.
  EXPECT_EQ(journal[0]["value"]["deleted_at_ms"], now_ms());

  const auto rows = history_.trash_list();
  ASSERT_EQ(rows.size(), 1u);
  // The duration 1010 comes from line_of, 1000 plus the ts of 10. The doubled braces are fmt's way
  // of writing one brace.
  EXPECT_EQ(rows[0].to_json().dump(),
            fmt::format(R"({{"id":"{}","deleted_at_ms":{},"ts":10,"text":"one","duration_ms":1010,"has_audio":true}})",
                        rows[0].id, now_ms()));

  // The result holds an error or a bool. Comparing it with true asks for both: no error, and a
  // record of that id found.
  ASSERT_EQ(history_.trash_restore(rows[0].id), true);
  EXPECT_EQ(file_lines(history_path()), (std::vector<std::string>{line_of(10, "one", "S1"), line_of(20, "two", "S2")}));
  EXPECT_TRUE(clip_in(archive_folder(), "S1"));
  EXPECT_TRUE(std::filesystem::exists(archive_folder() / "S1.comparison.json"));
  // The record goes once the row is back; if it stayed, the row would be both live and trashed.
  EXPECT_TRUE(python_jsonl(history_.trash_rows_path()).empty());
}

TEST_F(TrashTest, TwoLinesOfOneTsAreBothTakenAndOnlyTheFirstKeepsTheClip) {
  put_history({line_of(10, "a", "S"), line_of(10, "b", "S"), line_of(11, "c")});
  put_clip(archive_folder(), "S");
  // Both lines share ts 10, and the delete takes every row of a ts, so it reports 2.
  ASSERT_EQ(*history_.trash_by_ts(10, "S"), 2u);
  const auto journal = python_jsonl(history_.trash_rows_path());
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["value"]["audio"], "S");
  // The clip belongs to one record only. If both named it, purging one row would take the audio
  // from the other.
  EXPECT_FALSE(journal[1]["value"].contains("audio"));
  EXPECT_NE(journal[0]["value"]["id"], journal[1]["value"]["id"]);
}

// A delete that was cut off after its journal write leaves the line in both files. Repeating it
// must finish the job with the record at hand, or the trash would show the row twice.
TEST_F(TrashTest, ALineAnInterruptedDeleteJournaledGetsNoSecondRecord) {
  const auto line = line_of(10, "a");
  put_history({line, line_of(20, "b")});
  {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted({{"10-1-0", 1, line, std::nullopt, false, std::nullopt}}));
  }
  // The row still counts as deleted, since its line is taken out now, even though no record is
  // added.
  ASSERT_EQ(*history_.trash_by_ts(10, std::nullopt), 1u);
  EXPECT_EQ(journal_ids(python_jsonl(history_.trash_rows_path())), (std::vector<std::string>{"10-1-0"}));
  EXPECT_EQ(file_lines(history_path()), (std::vector<std::string>{line_of(20, "b")}));
}

// A history file and what it must hold once the line of ts 200 has been restored into it.
struct PlaceCase {
  const char* name;
  std::vector<std::string> file;
  std::vector<std::string> expected;
};

// The line goes in after the last row whose ts is not greater and before the next greater one. A
// malformed line has no ts, so it is passed over and stays in place. A line already present, as
// after a restore cut short, is not added again.
TEST_F(TrashTest, ARestoredLineGoesBackToItsTsPlace) {
  const auto restored = line_of(200, "back");
  const PlaceCase cases[] = {
      {"between", {line_of(100, "a"), line_of(300, "c")}, {line_of(100, "a"), restored, line_of(300, "c")}},
      {"past a malformed line", {line_of(100, "a"), "{malformed", line_of(300, "c")},
       {line_of(100, "a"), "{malformed", restored, line_of(300, "c")}},
      {"after an equal ts", {line_of(200, "same"), line_of(300, "c")},
       {line_of(200, "same"), restored, line_of(300, "c")}},
      {"at the end", {line_of(100, "a")}, {line_of(100, "a"), restored}},
      {"already there", {line_of(100, "a"), restored}, {line_of(100, "a"), restored}},
  };
  // The single and the bulk restore are separate calls that must agree on the place, so each case
  // runs through both.
  for (bool many : {false, true}) {
    for (const auto& c : cases) {
      auto lock = history_.lock_files();
      // Replaces the whole journal, so each case begins with this one record, whatever the case
      // before left.
      ASSERT_TRUE(history_.write_deleted({{"r", 1, restored, std::nullopt, false, std::nullopt}}));
      // Released by hand, because the restore below comes within the same scope as the lock.
      lock.unlock();
      put_history(c.file);
      if (many) {
        EXPECT_EQ(*history_.trash_restore_many({"r"}), (std::vector<std::string>{"r"})) << c.name;
      } else {
        EXPECT_EQ(history_.trash_restore("r"), true) << c.name;
      }
      EXPECT_EQ(file_lines(history_path()), c.expected) << c.name << (many ? " (many)" : "");
    }
  }
}

// Records b and c hold the same line. Both count as restored and leave the journal, but the
// history gets the line once.
TEST_F(TrashTest, RestoreAllMergesInTsOrderAndAddsASharedLineOnce) {
  const auto twice = line_of(150, "twice");
  {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted({{"a", 1, line_of(400, "late"), std::nullopt, false, std::nullopt},
                                        {"b", 2, twice, std::nullopt, false, std::nullopt},
                                        {"c", 3, twice, std::nullopt, false, std::nullopt},
                                        {"d", 4, line_of(50, "early"), std::nullopt, false, std::nullopt},
                                        {"m", 5, line_of(1, "marked"), std::nullopt, true, std::nullopt}}));
  }
  put_history({line_of(100, "x"), line_of(300, "y")});
  EXPECT_EQ(*history_.trash_restore_many({}), std::vector<std::string>{});
  // Record m is marked as being restored, so the bulk call passes over it even when it is named,
  // and reports only the four others.
  EXPECT_EQ(*history_.trash_restore_many({"a", "b", "c", "d", "m"}), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The records were given in the order 400, 150, 150, 50, yet the result is sorted among the
  // existing rows of 100 and 300.
  EXPECT_EQ(file_lines(history_path()), (std::vector<std::string>{line_of(50, "early"), line_of(100, "x"), twice,
                                                                   line_of(300, "y"), line_of(400, "late")}));
  EXPECT_EQ(journal_ids(python_jsonl(history_.trash_rows_path())), (std::vector<std::string>{"m"}));
}

// A mark means that a restore has begun, so the row is no longer offered in the list. Someone who
// still holds its id can finish the restore or purge the row, unlike with the bulk restore.
TEST_F(TrashTest, AMarkedRecordIsHiddenButRestoreAndPurgeByIdStillActOnIt) {
  {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted({{"m", 1, line_of(1, "marked"), std::nullopt, true, std::nullopt},
                                        {"n", 2, line_of(2, "other"), std::nullopt, true, std::nullopt}}));
  }
  EXPECT_TRUE(history_.trash_list().empty());
  EXPECT_EQ(history_.trash_restore("m"), true);
  EXPECT_EQ(file_lines(history_path()), (std::vector<std::string>{line_of(1, "marked")}));
  EXPECT_EQ(history_.trash_purge("n"), true);
  EXPECT_EQ(read_file(history_.trash_rows_path()), "");  // the last purge leaves an empty journal
}

// One record with a clip, one with a leftover and one with text alone, so that each kind of purge
// is covered.
TEST_F(TrashTest, PurgeRemovesTheRecordAndItsFilesAndUnknownIdsWriteNothing) {
  put_clip(history_.trash_audio_dir(), "S1", true);
  const auto trash_leftovers = history_.leftover_dir(Store::Pending);
  write_file(trash_leftovers / "P.wav", "wav");
  write_file(trash_leftovers / "P.json", "{}");
  {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted({{"a", 1, line_of(1, "a"), "S1", false, std::nullopt},
                                        {"b", 2, "", std::nullopt, false, Leftover{Store::Pending, "P", 3, 4}},
                                        {"c", 3, line_of(3, "c"), std::nullopt, false, std::nullopt}}));
  }
  const auto before = tree_of(data_dir());
  EXPECT_EQ(history_.trash_purge("nope"), false);
  EXPECT_EQ(*history_.trash_purge_many({"nope"}), 0u);
  EXPECT_EQ(*history_.trash_purge_many({}), 0u);
  // Unknown ids and an empty list must leave every byte alone, the journal included.
  EXPECT_EQ(tree_of(data_dir()), before);

  EXPECT_EQ(history_.trash_purge("a"), true);
  EXPECT_FALSE(std::filesystem::exists(history_.trash_audio_dir() / "S1.wav"));
  EXPECT_FALSE(std::filesystem::exists(history_.trash_audio_dir() / "S1.comparison.json"));
  // The count is of records, not files: b had two files and c had none.
  EXPECT_EQ(*history_.trash_purge_many({"b", "c"}), 2u);
  EXPECT_FALSE(std::filesystem::exists(trash_leftovers / "P.wav"));
  EXPECT_FALSE(std::filesystem::exists(trash_leftovers / "P.json"));
  EXPECT_EQ(read_file(history_.trash_rows_path()), "");
}

// Rows are sorted by deletion time, newest first, and then by ts: high and low were both deleted
// at 50, so ts 9 comes before ts 5. The row old comes last despite its ts of 99. A leftover whose
// file is gone and a line that is no row are left out, since nothing could be restored from them,
// while a row with only its clip missing stays, without audio.
TEST_F(TrashTest, TheListShowsWhatCanBeRestoredNewestFirst) {
  put_clip(history_.trash_audio_dir(), "S1");
  write_file(history_.leftover_dir(Store::Cancelled) / "T.f32", "raw");
  write_file(history_.leftover_dir(Store::Cancelled) / "T.json", "{}");
  {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted({
        {"low", 50, line_of(5, "low"), "gone", false, std::nullopt},
        {"high", 50, line_of(9, "high"), "S1", false, std::nullopt},
        {"old", 10, line_of(99, "old"), std::nullopt, false, std::nullopt},
        {"left", 60, "", std::nullopt, false, Leftover{Store::Cancelled, "T", 7, 70}},
        {"left-gone", 70, "", std::nullopt, false, Leftover{Store::Rescue, "U", 7, 70}},
        {"unreadable", 80, "{not a row", std::nullopt, false, std::nullopt},
    }));
  }
  std::vector<std::string> got;
  for (const auto& r : history_.trash_list()) got.push_back(r.to_json().dump());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"id":"left","deleted_at_ms":60,"ts":7,"text":"","duration_ms":70,"has_audio":true})",
                     R"({"id":"high","deleted_at_ms":50,"ts":9,"text":"high","duration_ms":1009,"has_audio":true})",
                     R"({"id":"low","deleted_at_ms":50,"ts":5,"text":"low","duration_ms":1005,"has_audio":false})",
                     R"({"id":"old","deleted_at_ms":10,"ts":99,"text":"old","duration_ms":1099,"has_audio":false})",
                 }));
}

// ------------------------------------------------------------------ leftovers

TEST_F(TrashTest, ARestoredLeftoverHasItsTrashTimeAddedToItsRetentionField) {
  // Time spent in the trash must not count towards a leftover's retention, or it could expire as
  // soon as it is restored. The restore therefore shifts the field that retention goes by, in
  // whole seconds.
  const auto in_trash = history_.leftover_dir(Store::Pending);
  // The uneven spacing and key order are deliberate: any parse and rewrite would change these
  // bytes, so the comparison below shows whether one took place.
  const std::string sidecar = R"({"session_id":"P", "captured_at":1000,"z":[1,2]})";
  const Leftover p{Store::Pending, "P", 1000, 5};
  auto put = [&] {
    write_file(in_trash / "P.wav", "wav");
    write_file(in_trash / "P.json", sidecar);
  };
  auto lock = history_.lock_files();
  put();
  // Deleted and restored 999 ms apart, which is zero whole seconds, so the sidecar goes back as it
  // was.
  ASSERT_TRUE(history_.restore_leftover(now_ms(), p, now_ms() + 999));
  EXPECT_EQ(read_file(data_dir() / "pending" / "P.json"), sidecar);  // byte for byte
  EXPECT_EQ(read_file(data_dir() / "pending" / "P.wav"), "wav");
  std::filesystem::remove_all(data_dir() / "pending");

  put();
  // A hard link sees an in-place write; a replacement leaves it as it was.
  std::filesystem::create_hard_link(in_trash / "P.json", data_dir() / "linked.json");
  // 90,500 ms are 90 whole seconds. The capture time of 1000 stays as it is, and rescued_at is
  // added as 1000 + 90 = 1090.
  ASSERT_TRUE(history_.restore_leftover(now_ms(), p, now_ms() + 90'500));
  // The old bytes under the second link show that the sidecar was replaced by a new file, so a
  // kill during the write can't leave half of one.
  EXPECT_EQ(read_file(data_dir() / "linked.json"), sidecar);
  const auto back = python_json_file(data_dir() / "pending" / "P.json");
  EXPECT_EQ(back.dump(), R"({"captured_at":1000,"rescued_at":1090,"session_id":"P","z":[1,2]})");

  const Leftover take{Store::Rescue, "T", 1, 5};
  write_file(history_.leftover_dir(Store::Rescue) / "T.f32", "raw");
  write_file(history_.leftover_dir(Store::Rescue) / "T.json", R"({"started_at":10,"retained_at":20})");
  // This sidecar already has a retained_at, so the 5 s go onto that, 20 to 25, while started_at
  // keeps its 10.
  ASSERT_TRUE(history_.restore_leftover(now_ms(), take, now_ms() + 5'000));
  EXPECT_EQ(python_json_file(data_dir() / "pending" / "recordings" / "T.json").dump(),
            R"({"retained_at":25,"started_at":10})");
  EXPECT_EQ(read_file(data_dir() / "pending" / "recordings" / "T.f32"), "raw");
}

// ------------------------------------------------------------------ damaged history

TEST_F(TrashTest, BadLinesAndTheRowsAfterThemSurviveADeleteAndARestore) {
  // Each unreadable line is followed by a good row, so a reader that stopped at the first bad line
  // would lose rows here.
  const std::vector<std::string> lines{line_of(10, "a"), "\xff\xfe not utf-8", line_of(20, "b"), "{malformed",
                                       line_of(30, "c")};
  put_history(lines);
  ASSERT_EQ(*history_.trash_by_ts(20, std::nullopt), 1u);
  EXPECT_EQ(file_lines(history_path()),
            (std::vector<std::string>{line_of(10, "a"), "\xff\xfe not utf-8", "{malformed", line_of(30, "c")}));
  const auto rows = history_.trash_list();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(history_.trash_restore(rows[0].id), true);
  // The row comes back after the malformed line, though it stood before it: with no ts to compare,
  // only the rows of 10 and 30 fix its place.
  EXPECT_EQ(file_lines(history_path()),
            (std::vector<std::string>{line_of(10, "a"), "\xff\xfe not utf-8", "{malformed", line_of(20, "b"),
                                      line_of(30, "c")}));
}

// If the history can't be read, no operation may write anything, not even the journal, since a
// record for a row that was never taken out would be wrong.
TEST_F(TrashTest, AReadErrorOfTheHistoryFailsTheOperationAndLeavesEveryFile) {
  put_history({line_of(10, "a", "S"), line_of(20, "b")});
  put_clip(archive_folder(), "S");
  {
    auto lock = history_.lock_files();
    // The marked record gives the sweep a restore to complete. That it is still marked afterwards
    // shows that the sweep held back too.
    ASSERT_TRUE(history_.write_deleted({{"r", 1, line_of(5, "r"), std::nullopt, false, std::nullopt},
                                        {"m", 2, line_of(6, "m"), std::nullopt, true, std::nullopt}}));
  }
  const auto history_file = history_path();
  // Only the history fails. The journal stays readable, so the operations get as far as needing
  // the history.
  history_.set_file_reader([history_file](const std::filesystem::path& p) -> std::expected<std::string, util::IoError> {
    if (p == history_file) return std::unexpected(util::IoError{EIO, "read: Input/output error"});
    return testing::read_file(p);
  });
  const auto before = tree_of(data_dir());
  EXPECT_FALSE(history_.trash_by_ts(10, "S"));
  EXPECT_FALSE(history_.trash_restore("r"));
  EXPECT_FALSE(history_.trash_restore_many({"r"}));
  EXPECT_EQ(history_.trash_sweep(std::nullopt), 0u);
  EXPECT_EQ(tree_of(data_dir()), before);
  EXPECT_TRUE(logged("history trash: history not read"));
}

// The journal and the clip move come before the rewrite, so a failed rewrite has to undo both.
// Otherwise the row would be live with its audio in the trash.
TEST_F(TrashTest, ADeleteWhoseHistoryRewriteFailsPutsItsClipsAndRecordsBack) {
  const std::vector<std::string> lines{line_of(10, "a", "S"), line_of(10, "b"), line_of(20, "c")};
  put_history(lines);
  put_clip(archive_folder(), "S", true);
  {
    auto lock = history_.lock_files();
    ASSERT_TRUE(history_.write_deleted({{"earlier", 1, line_of(10, "b"), std::nullopt, false, std::nullopt}}));
  }
  // The history reads through the seam while a folder in its place refuses the rename.
  const std::string bytes = read_file(history_path());
  std::filesystem::remove(history_path());
  // Writing a file below the history's path makes that path a folder with something in it, and a
  // file can't be renamed over that.
  write_file(history_path() / "in the way", "x");
  const auto history_file = history_path();
  history_.set_file_reader([&](const std::filesystem::path& p) -> std::expected<std::string, util::IoError> {
    if (p == history_file) return bytes;
    return history::store_files::read_file(p);
  });
  EXPECT_FALSE(history_.trash_by_ts(10, "S"));
  EXPECT_TRUE(logged("history: rewrite of"));
  EXPECT_TRUE(clip_in(archive_folder(), "S"));
  EXPECT_TRUE(std::filesystem::exists(archive_folder() / "S.comparison.json"));
  EXPECT_FALSE(std::filesystem::exists(history_.trash_audio_dir() / "S.wav"));
  // The line of ts 10 with text b was journaled before this call, so the undo removes only the
  // record this call added and leaves the earlier one.
  EXPECT_EQ(journal_ids(python_jsonl(history_.trash_rows_path())), (std::vector<std::string>{"earlier"}));

  // The earlier, interrupted delete is still journaled: the next sweep completes it.
  history_.set_file_reader({});
  std::filesystem::remove_all(history_path());
  write_file(history_path(), bytes);
  history_.trash_sweep(std::nullopt);
  // Row a is live again because its record was withdrawn. Row b goes, since its older record still
  // stands.
  EXPECT_EQ(file_lines(history_path()), (std::vector<std::string>{line_of(10, "a", "S"), line_of(20, "c")}));
}

// A clip that can't be moved does not hold up the delete: the row goes, and its record still names
// the audio. That name is what lets a later sweep fetch the clip.
TEST_F(TrashTest, AClipThatCouldNotMoveAtTheDeleteIsMovedByTheSweep) {
  put_history({line_of(10, "a", "S"), line_of(20, "b")});
  put_clip(archive_folder(), "S");
  // A plain file at this path keeps the audio folder from being created, so the move fails while
  // the journal can still be written.
  write_file(history_.trash_audio_dir(), "a file where the folder goes");
  ASSERT_EQ(*history_.trash_by_ts(10, "S"), 1u);
  EXPECT_TRUE(logged("history trash: kept audio not moved"));
  EXPECT_TRUE(clip_in(archive_folder(), "S"));
  std::filesystem::remove(history_.trash_audio_dir());

  history_.trash_sweep(std::nullopt);
  EXPECT_TRUE(clip_in(history_.trash_audio_dir(), "S"));
  EXPECT_FALSE(std::filesystem::exists(archive_folder() / "S.wav"));
  const auto rows = history_.trash_list();
  ASSERT_EQ(rows.size(), 1u);
  // Once moved, the clip belongs to the record like any other: it is listed with audio, and the
  // purge below removes it.
  EXPECT_TRUE(rows[0].has_audio);
  ASSERT_EQ(history_.trash_purge(rows[0].id), true);
  EXPECT_FALSE(std::filesystem::exists(history_.trash_audio_dir() / "S.wav"));
}

}  // namespace
}  // namespace brindor::history::test
