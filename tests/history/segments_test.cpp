// Long dictations: stored segments, folding, the tally and the launch repair.
#include <gtest/gtest.h>

#include <map>

#include "history/history.h"
#include "history_fixture.h"
#include "support/temp_home.h"

namespace brindor::history::test {
namespace {

using testing::read_file;
using testing::write_file;
using inference::transport::Correction;

// Shared setup for the tests that need stored state. The three paths lie in one data directory and
// hold the finished rows, the segments waiting to be folded and the tally. A test writes these
// files by hand or through a History, then checks the files themselves as well as the return
// values.
class SegmentsTest : public HomeTest {
 protected:
  std::filesystem::path history_path() const { return data_dir() / "history.jsonl"; }
  std::filesystem::path segments_path() const { return data_dir() / "history.segments.jsonl"; }
  std::filesystem::path tally_path() const { return data_dir() / "history.tally.json"; }

  // The launch with the statistics and the archive observed.
  History launch(bool keep_history = true) {
    // Both recording hooks and the archive query capture this fixture, so a History made here must
    // not be used after the fixture is gone. The tests keep it as a local or discard it at once.
    LaunchHooks hooks;
    hooks.keep_history = [keep_history] { return keep_history; };
    // The timestamp argument is dropped, so the tests compare only the file name, the words and
    // the milliseconds. Returning true reports the count as recorded.
    hooks.record_once_at = [this](const std::filesystem::path& stats, uint32_t words, uint64_t ms, int64_t) {
      recorded.push_back({stats.filename().string(), words, ms});
      return true;
    };
    // The list is read when the hook runs, so a test has to fill archive_clips before it calls
    // launch().
    hooks.recordings_with_segment_clips_in = [this](const std::filesystem::path&) { return archive_clips; };
    hooks.fold_recording_clips_in = [this](const std::filesystem::path& dir, const std::string& id) {
      EXPECT_EQ(dir.filename(), "archive");
      archive_folds.push_back(id);
    };
    return History(history_path(), hooks);
  }

  // The extra bytes go in front of the rows exactly as given, which lets a test plant a line that
  // does not parse. It must bring its own line break, or it would run into the first row. Each row
  // must serialise, because the result of history_line is dereferenced unchecked.
  void write_segments(const std::vector<HistoryEntry>& rows, std::string extra = {}) {
    std::string bytes = extra;
    for (const auto& r : rows) bytes += *history_line(r) + "\n";
    write_file(segments_path(), bytes);
  }

  // The defaulted comparison lets a whole vector of these be compared with EXPECT_EQ, which checks
  // the order of the counts too.
  struct Recorded {
    std::string file;
    uint32_t words;
    uint64_t ms;
    bool operator==(const Recorded&) const = default;
  };
  std::vector<Recorded> recorded;
  std::vector<std::string> archive_clips;
  std::vector<std::string> archive_folds;
};

TEST(CutSegmentOf, NamesTheRecordingOfStoredSegmentsOnly) {
  // Only the four fields that decide the answer vary; the time and the text are the same in each
  // case.
  auto with = [](std::string session, std::string recording, std::optional<uint32_t> index,
                 std::optional<uint32_t> count) {
    HistoryEntry e = row(1, "t");
    e.session_id = std::move(session);
    e.recording_id = std::move(recording);
    e.segment_index = index;
    e.segment_count = count;
    return e;
  };
  struct Case {
    HistoryEntry entry;
    std::optional<std::string> recording;
  };
  // The number in the session id has at least two digits: index 2 gives "X-s02" and 123 gives
  // "X-s123", while "X-s2" does not match. For "-s" pieces a segment count rules the entry out,
  // but for "-r" pieces it does not. There the recording id already ends in "-r", so "X-r" and
  // index 1 give "X-r01". An entry without an index is no stored segment, whatever its id looks
  // like.
  const Case cases[] = {
      {with("X-s02", "X", 2, std::nullopt), "X"},
      {with("X-s123", "X", 123, std::nullopt), "X"},
      {with("X-s2", "X", 2, std::nullopt), std::nullopt},
      {with("X-s02", "X", 2, 3), std::nullopt},  // a live piece with a count is a final row
      {with("X", "X", 3, 3), std::nullopt},
      {with("X-r01", "X-r", 1, std::nullopt), "X-r"},
      {with("X-r02", "X-r", 2, 2), "X-r"},  // recovered pieces stay segments with their count
      {with("X-r02", "X-r", std::nullopt, 2), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_segment_of(c.entry), c.recording) << *c.entry.session_id;
}

TEST(FoldRecording, JoinsTextsAndMovesCorrectionsByUtf16Offsets) {
  HistoryEntry first = segment("R", 1, 100, "one");
  HistoryEntry second = segment("R", 2, 90, "  abc ");
  // The offsets refer to the untrimmed text "  abc ": 2 to 5 covers "abc", and 0 to 1 covers the
  // first leading space.
  second.corrections = {Correction{.term = "abc", .kind = "bias", .start = 2, .end = 5},
                        Correction{.term = "sp", .kind = "bias", .start = 0, .end = 1}};
  second.target_app_name = "Notes";
  first.duration_ms = 1000;
  // The pieces are passed in reverse, so the expected text also shows that the fold sorts them
  // itself.
  const auto folded = fold_recording("R", {second, first}, std::nullopt, std::nullopt);
  EXPECT_EQ(folded.text, "one abc");
  ASSERT_EQ(folded.corrections.size(), 2u);
  // Trimming removes two leading spaces, so start 2 becomes 0; "one" and the joining space then
  // add 4. The end moves the same way: 5 - 2 + 4 = 7.
  EXPECT_EQ(folded.corrections[0].start, 4u);
  EXPECT_EQ(folded.corrections[0].end, 7u);
  EXPECT_FALSE(folded.corrections[1].start.has_value());  // inside the trimmed spaces
  // This is the greater of the two times, although it belongs to the piece with the lower index.
  EXPECT_EQ(folded.ts, 100);
  EXPECT_EQ(folded.latency_ms, 20.0);
  EXPECT_EQ(folded.duration_ms, 1000u);
  EXPECT_EQ(folded.session_id, "R");
  EXPECT_EQ(folded.recording_id, "R");
  EXPECT_FALSE(folded.segment_index.has_value());
  EXPECT_EQ(folded.segment_count, 2u);  // the greatest index when no count is given
  EXPECT_EQ(folded.target_app_name, "Notes");
  EXPECT_EQ(folded.word_count, 2u);

  // A character outside the BMP counts two units in the text built so far.
  HistoryEntry emoji = segment("R", 1, 1, "\U0001F600");
  HistoryEntry word = segment("R", 2, 2, "word");
  word.corrections = {Correction{.term = "word", .kind = "bias", .start = 0, .end = 4}};
  const auto shifted = fold_recording("R", {emoji, word}, std::nullopt, 9);
  // The emoji takes two units and the joining space one, so a start of 0 moves to 3. Counting code
  // points would give 2, and counting UTF-8 bytes would give 5.
  EXPECT_EQ(shifted.corrections[0].start, 3u);
  // A count passed by the caller wins over the greatest index, which is 2 here.
  EXPECT_EQ(shifted.segment_count, 9u);
}

TEST(FoldRecording, OrdersByIndexThenTsAndSkipsEmptyPieces) {
  // Sorted, the pieces are "a" (index 1, ts 3), "b" (index 1, ts 9), "c" (index 2) and the blank
  // one (index 3). Two pieces with the same index are both kept, and the time settles their order.
  const auto folded = fold_recording(
      "R", {segment("R", 2, 5, "c"), segment("R", 1, 9, "b"), segment("R", 1, 3, "a"), segment("R", 3, 1, "   ")},
      std::nullopt, std::nullopt);
  EXPECT_EQ(folded.text, "a b c");
  // The blank piece adds neither text nor a trailing space, but its index still sets the count.
  // The result is 3, not the four pieces passed in.
  EXPECT_EQ(folded.segment_count, 3u);
}

TEST_F(SegmentsTest, FinalRowFoldsTheStoredSegments) {
  auto history = launch();
  ASSERT_TRUE(history.append(segment("X", 1, 100, "one")));
  // A second recording stored between the two segments of X shows that folding picks rows by
  // recording and leaves others in place.
  ASSERT_TRUE(history.append(segment("Y", 1, 101, "other")));
  ASSERT_TRUE(history.append(segment("X", 2, 102, "two ")));
  EXPECT_FALSE(std::filesystem::exists(history_path()));  // segments only so far

  // The session id equals the recording id and a count is set, which marks this as the closing
  // row. Appending it joins the stored segments in front of its own text instead of storing one
  // more piece.
  HistoryEntry final_row = row(103, "three");
  final_row.session_id = "X";
  final_row.recording_id = "X";
  final_row.segment_count = 3;
  ASSERT_TRUE(history.append(final_row));

  const auto rows = read_lines(history_path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "one two three");
  EXPECT_EQ(rows[0].session_id, "X");
  EXPECT_EQ(rows[0].segment_count, 3u);
  EXPECT_FALSE(rows[0].segment_index.has_value());
  // The folded row carries the closing row's time, which is also the latest of the three.
  EXPECT_EQ(rows[0].ts, 103);
  EXPECT_EQ(rows[0].latency_ms, 30.0);
  const auto left = read_lines(segments_path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].recording_id, "Y");
  EXPECT_TRUE(logged("history: session=X 3 segments written as one row"));
}

TEST_F(SegmentsTest, SegmentsOfACancelledRecordingAreDroppedAndNotCounted) {
  auto history = launch();
  ASSERT_TRUE(history.append(segment("X", 1, 1, "one")));
  // An unfinished clip of a recording gives no count back; its numbers wait in the tally, which
  // the discard below has to remove as well.
  ASSERT_FALSE(history.count_clip("X-s01", "X", false, 4, 1000).has_value());
  // The return value is the number of stored rows dropped. The recording also stays marked as
  // cancelled, and the late calls below depend on that.
  EXPECT_EQ(history.discard_segments("X"), 1u);
  EXPECT_TRUE(history.is_cancelled("X"));
  // When no rows are left the file is removed, not kept empty.
  EXPECT_FALSE(std::filesystem::exists(segments_path()));
  EXPECT_FALSE(std::filesystem::exists(tally_path()));

  // A piece that arrives after the cancel is accepted with true although nothing is written, so
  // true does not prove that a row exists.
  ASSERT_TRUE(history.append(segment("X", 2, 2, "late")));
  EXPECT_FALSE(std::filesystem::exists(segments_path()));
  EXPECT_TRUE(logged("history: session=X-s02 belongs to a cancelled recording; no row written"));
  // Even the closing clip of a cancelled recording gives no count, and it leaves nothing in the
  // tally to take later.
  EXPECT_FALSE(history.count_clip("X-s02", "X", true, 4, 1000).has_value());
  EXPECT_EQ(history.settle_segments("X", true, 2), 0u);
  EXPECT_FALSE(history.take_tally("X").has_value());
}

TEST_F(SegmentsTest, SettleWritesOrDropsAndCopiesUnreadableLinesThrough) {
  write_segments({segment("A", 1, 1, "a1"), segment("B", 1, 2, "b1"), segment("A", 2, 3, "a2")}, "garbled{\n");
  auto history = launch();  // the launch folds A and B; start again from a fresh file
  // The new rows have times 11 to 13, later than the ones folded at launch, where the latest of A
  // was 3. They therefore do not pass for rows that were folded already. The same History sees
  // them, so settling works from the file as it is now.
  write_segments({segment("A", 1, 11, "a1"), segment("B", 1, 12, "b1"), segment("A", 2, 13, "a2")}, "garbled{\n");

  EXPECT_EQ(history.settle_segments("A", true, std::nullopt), 2u);
  EXPECT_TRUE(logged("history: session=A 2 held segments written as one row"));
  // Only the rows of A are taken out. The line that does not parse is copied through unchanged,
  // and B keeps its place after it.
  EXPECT_EQ(file_lines(segments_path()), (std::vector<std::string>{"garbled{", *history_line(segment("B", 1, 12, "b1"))}));

  // With false the rows are dropped without a history row, and the result still counts them.
  EXPECT_EQ(history.settle_segments("B", false, std::nullopt), 1u);
  EXPECT_EQ(file_lines(segments_path()), (std::vector<std::string>{"garbled{"}));
  const auto rows = history.list(std::nullopt);
  EXPECT_EQ(rows.front().text, "a1 a2");
  EXPECT_NE(rows.front().text, "b1");

  // Nothing stored: 0 and the file stays as it is.
  EXPECT_EQ(history.settle_segments("C", true, 1), 0u);
  EXPECT_EQ(file_lines(segments_path()), (std::vector<std::string>{"garbled{"}));
}

TEST_F(SegmentsTest, RowsAlreadyFoldedAreRecognisedWhenTheRewriteFailed) {
  auto history = launch();
  ASSERT_TRUE(history.append(segment("A", 1, 1, "a1")));
  ASSERT_TRUE(history.append(segment("A", 2, 2, "a2")));
  // The saved bytes hold both rows of A; putting them back imitates a stop between writing the
  // folded row and rewriting the segment file.
  const std::string before = read_file(segments_path());
  ASSERT_EQ(history.settle_segments("A", true, 2), 2u);
  // As if the rewrite had not happened: the folded rows are back in the file.
  write_file(segments_path(), before);
  // The answer is 0 because the rows are recognised as folded. They are still cleaned out of the
  // file, so a repeated settle ends in the same state as one that went through.
  EXPECT_EQ(history.settle_segments("A", true, 2), 0u);
  EXPECT_FALSE(std::filesystem::exists(segments_path()));  // the dirty rows went
  EXPECT_EQ(read_lines(history_path()).size(), 1u);         // and were not folded twice
}

TEST_F(SegmentsTest, TallyCountsUnfinishedRecordingsAndMirrorsThemOnDisk) {
  auto history = launch();
  EXPECT_FALSE(history.count_clip("X-s01", "X", false, 10, 4000).has_value());
  // On disk each recording maps to its words, then its milliseconds.
  EXPECT_EQ(read_file(tally_path()), R"({"X":[10,4000]})");
  const auto last = history.count_clip("X", "X", true, 5, 1000);
  ASSERT_TRUE(last.has_value());
  // ClipCount lists the milliseconds first, the reverse of the tally file: 4000 + 1000 = 5000 ms
  // and 10 + 5 = 15 words. The closing clip releases the whole sum as one new dictation.
  EXPECT_EQ(*last, (ClipCount{5000, 15, true}));
  EXPECT_FALSE(std::filesystem::exists(tally_path()));

  EXPECT_FALSE(history.count_clip("Y-s01", "Y", false, 2, 20).has_value());
  // Taking an entry also removes it, so the second call finds nothing and the file goes with its
  // last entry.
  EXPECT_EQ(history.take_tally("Y"), (TallyCount{2, 20}));
  EXPECT_FALSE(history.take_tally("Y").has_value());
  EXPECT_FALSE(std::filesystem::exists(tally_path()));
}

TEST_F(SegmentsTest, NewDictationFlagOfClipsWithoutRecording) {
  auto history = launch();
  // Without a recording id the clip is counted at once, although it is not marked as the last.
  // That is why the result can be dereferenced directly in this test.
  EXPECT_EQ(history.count_clip("S-r2", std::nullopt, false, 3, 300)->new_dictation, true);  // "-r2" is its own key
  // The two-digit suffix marks a recovered piece, which is not a new dictation. Counting it does
  // not make "S" known either: the next call still answers true.
  EXPECT_EQ(history.count_clip("S-r02", std::nullopt, false, 3, 300)->new_dictation, false);
  EXPECT_EQ(history.count_clip("S", std::nullopt, false, 3, 300)->new_dictation, true);
  HistoryEntry closed = row(5, "done");
  closed.session_id = "S";
  closed.recording_id = "S";
  closed.segment_count = 2;
  // A closing row with a segment count is now in the history for S, so a later clip with that
  // session id adds its words and time but no further dictation.
  ASSERT_TRUE(history.append(closed));
  const auto counted = history.count_clip("S", std::nullopt, false, 3, 300);
  EXPECT_EQ(*counted, (ClipCount{300, 3, false}));
  EXPECT_TRUE(history.count_clip(std::nullopt, std::nullopt, false, 1, 1)->new_dictation);
}

TEST_F(SegmentsTest, SessionsPresentLooksInBothFiles) {
  auto history = launch();
  HistoryEntry plain = row(1, "p");
  plain.session_id = "P";
  ASSERT_TRUE(history.append(plain));
  // The index and the "-r01" id make this a stored segment, so it goes to the segment file while
  // the plain row goes to the history. The query below must read both to find the two ids.
  HistoryEntry recovered = row(3, "r");
  recovered.session_id = "X-r01";
  recovered.recording_id = "X-r";
  recovered.segment_index = 1;
  ASSERT_TRUE(history.append(recovered));
  EXPECT_TRUE(std::filesystem::exists(segments_path()));
  EXPECT_EQ(history.sessions_present({"P", "X-r01", "nope"}), (std::set<std::string>{"P", "X-r01"}));
}

TEST_F(SegmentsTest, LaunchFoldsInterruptedRecordingsOnce) {
  // A was folded before the quit (its folded row is not older than its rows); B was interrupted.
  HistoryEntry a_folded = row(50, "a1 a2");
  a_folded.session_id = "A";
  a_folded.recording_id = "A";
  a_folded.segment_count = 2;
  write_file(history_path(), *history_line(a_folded) + "\n");
  write_segments({segment("A", 1, 40, "a1"), segment("B", 1, 60, "b1"), segment("A", 2, 50, "a2"),
                  segment("B", 2, 61, "b2")});
  // The archive reports clips of A and Z, but not of B, so B can only be reached through the fold
  // at launch.
  archive_clips = {"A", "Z"};

  // The repair is done by the time launch() returns, so the History itself is not needed.
  launch();
  const auto rows = read_lines(history_path());
  // These are the earlier row of A and one new row for B. A second row for A would mean that its
  // leftover segments had been folded again.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].text, "b1 b2");
  EXPECT_EQ(rows[1].recording_id, "B");
  EXPECT_FALSE(std::filesystem::exists(segments_path()));
  EXPECT_TRUE(logged("history: session=B interrupted recording: 2 segments written as one row"));
  // B was folded at launch; A has archive clips and a closing row; Z has no row.
  EXPECT_EQ(archive_folds, (std::vector<std::string>{"A", "B"}));

  archive_folds.clear();
  archive_clips.clear();
  // With no segments and no archive clips left, another launch changes nothing, so the repair can
  // run at every start.
  launch();
  EXPECT_EQ(read_lines(history_path()).size(), 2u);
  EXPECT_TRUE(archive_folds.empty());
}

TEST_F(SegmentsTest, LaunchWithHistoryOffDropsSegmentsButCountsTheTally) {
  write_segments({segment("B", 1, 60, "b1")});
  // C has a tally entry but no stored segment, so the count at launch must work from the tally
  // alone.
  write_file(tally_path(), R"({"B":[7,7000],"C":[1,100]})");
  launch(false);
  EXPECT_FALSE(std::filesystem::exists(history_path()));
  EXPECT_FALSE(std::filesystem::exists(segments_path()));
  EXPECT_FALSE(std::filesystem::exists(tally_path()));
  // With history off the texts are dropped, but the words and time of both recordings still reach
  // the statistics, one call for each.
  EXPECT_EQ(recorded, (std::vector<Recorded>{{"stats.json", 7, 7000}, {"stats.json", 1, 100}}));
  EXPECT_TRUE(logged("history: session=B counted at launch"));
  // The archive clips are joined for every tallied recording here, even though no history row is
  // written.
  EXPECT_EQ(archive_folds, (std::vector<std::string>{"B", "C"}));
}

TEST_F(SegmentsTest, MalformedTallyIsIgnoredAndRemoved) {
  // An entry needs two numbers, and this one has only the first.
  write_file(tally_path(), R"({"B":[7]})");
  launch();
  EXPECT_TRUE(recorded.empty());
  EXPECT_FALSE(std::filesystem::exists(tally_path()));
}

TEST_F(SegmentsTest, CopiesShareTheTables) {
  auto history = launch();
  History copy = history;
  // The cancel is made through the copy and read through the first object, so the table of
  // cancelled recordings belongs to both.
  copy.discard_segments("X");
  EXPECT_TRUE(history.is_cancelled("X"));
  ASSERT_TRUE(live().has_value());
}

}  // namespace
}  // namespace brindor::history::test
