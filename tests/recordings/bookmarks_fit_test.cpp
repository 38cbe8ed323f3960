// Bookmarks fitted to the transcript: the settle as a table over small
// transcripts, then the operations over a store in a temporary folder.
#include <gtest/gtest.h>

#include "recordings/bookmarks/bookmarks.h"
#include "recordings/model/codec.h"
#include "recordings/note/note.h"
#include "samples.h"
#include "support/temp_home.h"

namespace brindor::recordings::bookmarks {
namespace {

namespace fs = std::filesystem;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::Bookmark;
using model::ErrorCode;
using model::Segment;
using model::StreamId;
using recordings::testing::kRecId;
using recordings::testing::segment_of;
using recordings::testing::word_at;

// kStamp is the time of creation and kLater the time of settling; they differ so that updated_at
// shows whether settle wrote it.
const std::string kStamp = "2026-03-01T10:00:00+01:00";
const std::string kLater = "2026-03-01T10:05:00+01:00";

Segment seg(std::string id, uint64_t start, uint64_t end, std::vector<model::Word> words) {
  return segment_of(std::move(id), StreamId::Input, "spk_input", start, end, std::move(words));
}

// Revision 3 is the default, and the tests that do not pass their own expect it back in
// text_revision.
model::Transcript transcript_of(std::vector<Segment> segments, uint32_t revision = 3) {
  auto t = recordings::testing::sample_transcript();
  t.speakers.resize(1);
  t.revision = revision;
  t.segments = std::move(segments);
  return t;
}

// Goes through insert, so the bookmark starts as a real one does: its span and its automatic span
// both lie collapsed on the given moment.
Bookmark fresh_at(uint64_t at) {
  model::BookmarkFile f;
  insert(f, model::BookmarkMade::After, at, kStamp);
  return f.bookmarks.front();
}

// A filled hidden field is what takes a segment out of the fit; the words in it stay in the
// transcript.
Segment hidden(Segment s) {
  s.hidden = "echo";
  return s;
}

// One row: the moment, the ground it is settled on, and the span, text and revision expected. The
// expected start and end are checked twice, against the span and against the automatic span, as
// the two agree until a person sets the span.
struct SettleCase {
  const char* name;
  uint64_t at;
  std::optional<model::Transcript> transcript;
  bool finished;
  uint64_t duration;
  uint64_t start, end;
  std::string text;
  uint32_t revision;
};

TEST(Settle, FitsTheSpanToTheNearestBoundariesAndTakesTheWordsInside) {
  // The rows fit a window from 45 seconds before the moment to 30 seconds after it. For 60'000
  // that is 15'000 to 90'000: the start 14'000 is nearer than 10'000, and the end 95'000 nearer
  // than 70'000 or 110'000. Starts at 14'000 and 16'000 are equally far, as are ends at 89'000 and
  // 91'000, and the wider choice wins. For 1'000 the window cannot begin below 0, so 5'000 is the
  // nearest start and 25'000 is nearest to 31'000. The text takes words that overlap the fitted
  // span, even in part.
  const std::vector<SettleCase> cases{
      {"no transcript collapses", 60'000, std::nullopt, false, 0, 60'000, 60'000, "", 0},
      {"only far words collapse", 60'000,
       transcript_of({seg("a", 10'000, 14'000, {word_at("early", 10'000, 14'000)}),
                      seg("b", 95'000, 99'000, {word_at("late", 95'000, 99'000)})}),
       false, 0, 60'000, 60'000, "", 3},
      {"nearest start to lo and end to hi", 60'000,
       transcript_of({seg("a", 10'000, 20'000, {word_at("one", 10'000, 20'000)}),
                      seg("b", 14'000, 40'000, {word_at("two", 14'000, 40'000)}),
                      seg("c", 55'000, 70'000, {word_at("three", 55'000, 70'000)}),
                      seg("d", 80'000, 95'000, {word_at("four", 80'000, 95'000)}),
                      seg("e", 100'000, 110'000, {word_at("five", 100'000, 110'000)})}),
       false, 0, 14'000, 95'000, "one two three four", 3},
      {"equal distances: smaller start, larger end", 60'000,
       transcript_of({seg("a", 14'000, 30'000, {word_at("a", 14'000, 30'000)}),
                      seg("b", 16'000, 89'000, {word_at("b", 16'000, 89'000)}),
                      seg("c", 60'000, 91'000, {word_at("c", 60'000, 91'000)})}),
       false, 0, 14'000, 91'000, "a b c", 3},
      {"before the first segment the start comes from all", 1'000,
       transcript_of({seg("a", 5'000, 9'000, {word_at("hello", 5'000, 9'000)}),
                      seg("b", 20'000, 25'000, {word_at("there", 20'000, 25'000)}),
                      seg("c", 40'000, 50'000, {word_at("after", 40'000, 50'000)})}),
       false, 0, 5'000, 25'000, "hello there", 3},
      {"hidden segments give no boundary and no word", 60'000,
       transcript_of({hidden(seg("a", 15'000, 90'000, {word_at("echo", 15'000, 90'000)})),
                      seg("b", 50'000, 65'000, {word_at("heard", 50'000, 65'000)})}),
       false, 0, 50'000, 65'000, "heard", 3},
      {"only hidden words collapse", 60'000,
       transcript_of({hidden(seg("a", 50'000, 65'000, {word_at("echo", 50'000, 65'000)}))}), false, 0, 60'000, 60'000,
       "", 3},
      {"a finished recording caps the end", 60'000,
       transcript_of({seg("a", 55'000, 70'000, {word_at("cut", 55'000, 70'000)})}), true, 62'000, 55'000, 62'000,
       "cut", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bookmark b = fresh_at(c.at);
    Ground g{c.finished, c.duration, c.transcript, true};
    settle(b, g, kLater);
    EXPECT_EQ(b.start_ms, c.start);
    EXPECT_EQ(b.end_ms, c.end);
    EXPECT_EQ(b.auto_start_ms, c.start);
    EXPECT_EQ(b.auto_end_ms, c.end);
    EXPECT_EQ(b.text, c.text);
    // The revision is recorded even when no word was found: a transcript with only far words gives
    // 3, no transcript gives 0.
    EXPECT_EQ(b.text_revision, c.revision);
  }
}

// The segment gives 20'000 for both ends, so the span has no length and no word can overlap it in
// the usual way. The word is kept because 19'000 < 20'000 < 21'000.
TEST(Settle, AZeroLengthFitCollapsesAndKeepsOnlyAWordStrictlyAroundTheMoment) {
  // One segment of no length: start and end meet, then the fallbacks meet too.
  // A word wider than its segment, so that only the collapsed text can hold it.
  Bookmark b = fresh_at(20'000);
  const Ground g{false, 0, transcript_of({seg("a", 20'000, 20'000, {word_at("inside", 19'000, 21'000)})}), true};
  settle(b, g, kLater);
  EXPECT_EQ(b.start_ms, 20'000u);
  EXPECT_EQ(b.end_ms, 20'000u);
  EXPECT_EQ(b.text, "inside");
}

// settle returns whether it changed the bookmark and writes updated_at only then. The second call
// passes a different time, so a stamp written without a change would show.
TEST(Settle, ASecondSettleOnTheSameTranscriptChangesNothing) {
  Bookmark b = fresh_at(60'000);
  const Ground g{false, 0, transcript_of({seg("a", 50'000, 65'000, {word_at("hi", 50'000, 65'000)})}), true};
  EXPECT_TRUE(settle(b, g, kLater));
  EXPECT_EQ(b.updated_at, kLater);
  EXPECT_FALSE(settle(b, g, "2030-01-01T00:00:00+00:00"));
  EXPECT_EQ(b.updated_at, kLater);
}

// The hand-set span is 52'000 to 58'000. In the second transcript "new" at 54'000 lies inside and
// "words" starts at 59'000, past the end, so only "new" is taken. The automatic span is not
// refitted either: it still has the 60'000 from insert, though the segments would give a wider
// one.
TEST(Settle, ASpanSetByHandStaysAndOnlyTheTextFollowsTheTranscript) {
  Bookmark b = fresh_at(60'000);
  b.span_by = model::SpanBy::Person;
  b.start_ms = 52'000;
  b.end_ms = 58'000;
  const Ground first{false, 0, transcript_of({seg("a", 50'000, 65'000, {word_at("old", 51'000, 53'000)})}, 2), true};
  settle(b, first, kLater);
  const Ground second{false, 0,
                      transcript_of({seg("a", 40'000, 90'000, {word_at("new", 54'000, 56'000),
                                                               word_at("words", 59'000, 80'000)})},
                                    5),
                      true};
  settle(b, second, kLater);
  EXPECT_EQ(b.start_ms, 52'000u);
  EXPECT_EQ(b.end_ms, 58'000u);
  EXPECT_EQ(b.auto_start_ms, 60'000u);
  EXPECT_EQ(b.auto_end_ms, 60'000u);
  EXPECT_EQ(b.text, "new");
  EXPECT_EQ(b.text_revision, 5u);
}

// An id is "bm_" and two groups of nine base-36 digits, 21 characters in all. Each number is taken
// modulo 36^9, so it cannot overflow its group: wrap + 35 leaves 35, written z, and wrap + 36
// leaves 36, written 10. Two ids made in the same millisecond still differ by the second group.
TEST(BookmarkIds, NineDigitsOfTheMillisecondThenNineOfTheUuid) {
  EXPECT_EQ(bookmark_id_from(0, 0), "bm_000000000000000000");
  const uint64_t wrap = 101'559'956'668'416ull;  // 36^9
  EXPECT_EQ(bookmark_id_from(wrap + 35, wrap + 36),
            "bm_00000000z000000010");
  const std::string id = new_bookmark_id();
  EXPECT_EQ(id.size(), 21u);
  EXPECT_TRUE(model::valid_bookmark_id(id)) << id;
  EXPECT_NE(id, new_bookmark_id());
}

// The latest time goes in first, so appending alone would give the wrong order. Bookmarks at the
// same moment stay in the order they were added.
TEST(Insert, KeepsTimeOrderAndPutsAnEqualTimeAfterTheOthers) {
  model::BookmarkFile f;
  const auto late = insert(f, model::BookmarkMade::Live, 9'000, kStamp);
  const auto first = insert(f, model::BookmarkMade::Live, 5'000, kStamp);
  const auto second = insert(f, model::BookmarkMade::After, 5'000, kStamp);
  ASSERT_EQ(f.bookmarks.size(), 3u);
  EXPECT_EQ(f.bookmarks[0].id, first);
  EXPECT_EQ(f.bookmarks[1].id, second);
  EXPECT_EQ(f.bookmarks[2].id, late);
  EXPECT_EQ(f.bookmarks[1].made, model::BookmarkMade::After);
  EXPECT_EQ(f.bookmarks[1].created_at, kStamp);
}

// ---- over a store ----

class BookmarkOps : public ::testing::Test {
 protected:
  // Creating the audio folder also creates the recording's folder above it, which the files
  // written later need. Tests start from a finished recording of 120'000 ms unless they write
  // another manifest.
  void SetUp() override {
    fs::create_directories(folder() / store::kAudioDir);
    put_manifest(true, 120'000);
  }
  fs::path folder() const { return store.root / kRecId; }
  void put_manifest(bool finished, uint64_t duration) {
    auto m = finished ? recordings::testing::sample_manifest() : recordings::testing::running_manifest();
    m.duration_ms = duration;
    // The sample's count is cleared so that a later count of 1 can come only from the bookmark the
    // test added.
    m.counts.bookmarks = 0;
    write_file(folder() / store::kManifestFile, store::to_json(m).value());
  }
  void put_transcript(const model::Transcript& t) {
    write_file(folder() / store::kTranscriptFile, model::file_form(t).value());
  }
  std::vector<Bookmark> on_disk() const { return store.read_bookmarks(kRecId).value().bookmarks; }

  // The folder has to be declared before the store: members are initialised in this order and the
  // store's root is built from dir.
  TempDir dir;
  store::Store store{dir.path() / "recordings"};
};

// An unexpected success fails the test and gives back an empty error, as calling error() on a
// result that holds a value is undefined.
template <class T>
RecError error_of(const std::expected<T, RecError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? RecError{} : r.error();
}

TEST_F(BookmarkOps, AddAtWithoutATranscriptCollapsesAtTheMoment) {
  auto b = add_at(store, kRecId, 7'000);
  ASSERT_TRUE(b.has_value()) << model::debug_form(b.error());
  EXPECT_EQ(b->made, model::BookmarkMade::After);
  EXPECT_EQ(std::vector<uint64_t>({b->start_ms, b->end_ms, b->auto_start_ms, b->auto_end_ms}),
            std::vector<uint64_t>(4, 7'000));
  EXPECT_EQ(b->text, "");
  EXPECT_EQ(b->text_revision, 0u);
  EXPECT_EQ(on_disk(), std::vector<Bookmark>{*b});
  // The manifest carries its own count of bookmarks, which has to follow the bookmark file.
  EXPECT_EQ(store.read_manifest(kRecId)->counts.bookmarks, 1u);
}

// The limit is the manifest's duration: 120'001 is one millisecond past the end and is refused
// before a bookmark file is made. For a running recording the duration is not a limit, so 500'000
// is accepted against 1'000.
TEST_F(BookmarkOps, AddAtBeyondAFinishedRecordingFailsButARunningOneTakesAnyTime) {
  EXPECT_EQ(error_of(add_at(store, kRecId, 120'001)), RecError::invalid("bookmark_at"));
  EXPECT_FALSE(fs::exists(folder() / store::kBookmarksFile));
  put_manifest(false, 1'000);
  EXPECT_TRUE(add_at(store, kRecId, 500'000).has_value());
}

// A broken transcript must not cost the person the new bookmark: it is stored collapsed and
// without text. The earlier live bookmark has to stay exactly as add_live returned it.
TEST_F(BookmarkOps, AnUnreadableTranscriptSettlesWithoutItAndSkipsTheCatchUp) {
  put_manifest(false, 1'000);
  auto live = add_live(store, kRecId, 60'000);
  ASSERT_TRUE(live.has_value());
  write_file(folder() / store::kTranscriptFile, "{not json");
  auto after = add_at(store, kRecId, 61'000);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->text, "");
  EXPECT_EQ(on_disk()[0], *live);  // not caught up
}

// add_live leaves the text empty even though a fitting transcript is already there. The add_at
// that follows settles both bookmarks, so the older one moves its start from 60'000 to 50'000 and
// gets its word.
TEST_F(BookmarkOps, ALiveBookmarkIsSettledOnlyByTheNextAddOrSpanChange) {
  put_manifest(false, 1'000);
  put_transcript(transcript_of({seg("seg_1", 50'000, 65'000, {word_at("hello", 50'000, 65'000)})}));
  auto live = add_live(store, kRecId, 60'000);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->made, model::BookmarkMade::Live);
  EXPECT_EQ(live->text, "");
  EXPECT_EQ(live->start_ms, 60'000u);
  ASSERT_TRUE(add_at(store, kRecId, 62'000).has_value());
  const auto disk = on_disk();
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_EQ(disk[0].id, live->id);
  EXPECT_EQ(disk[0].start_ms, 50'000u);
  EXPECT_EQ(disk[0].text, "hello");
  EXPECT_EQ(disk[0].text_revision, 3u);
  EXPECT_EQ(disk[1].text, "hello");
}

// The fit gives 1'000 to 9'000. Moving only the end to 3'000 keeps the start, and the text shrinks
// to "a", as "b" begins at 4'000. The automatic end stays 9'000. An end equal to the start, or
// past the duration, is an invalid span; a malformed id is invalid, while a well-formed unknown
// one is not found. The last check shows that none of the refused calls changed the file.
TEST_F(BookmarkOps, SetSpanKeepsTheOtherEndAndRefusesAnEmptySpan) {
  put_transcript(transcript_of({seg("seg_1", 1'000, 9'000, {word_at("a", 1'000, 2'000), word_at("b", 4'000, 6'000)})}));
  auto b = add_at(store, kRecId, 5'000);
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->start_ms, 1'000u);
  auto set = set_span_in(store, kRecId, b->id, std::nullopt, 3'000);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->start_ms, 1'000u);
  EXPECT_EQ(set->end_ms, 3'000u);
  EXPECT_EQ(set->span_by, model::SpanBy::Person);
  EXPECT_EQ(set->auto_end_ms, 9'000u);
  EXPECT_EQ(set->text, "a");
  EXPECT_EQ(error_of(set_span_in(store, kRecId, b->id, std::nullopt, 1'000)), RecError::invalid("bookmark_span"));
  EXPECT_EQ(error_of(set_span_in(store, kRecId, b->id, std::nullopt, 120'001)), RecError::invalid("bookmark_span"));
  EXPECT_EQ(error_of(set_span_in(store, kRecId, "bm_UPPER", 1, 2)), RecError::invalid("bad_id"));
  EXPECT_EQ(error_of(set_span_in(store, kRecId, "bm_000000000000000000", 1, 2)),
            RecError(ErrorCode::NotFound, "bookmark"));
  EXPECT_EQ(on_disk(), std::vector<Bookmark>{*set});
}

// change_note takes either a whole note or only its text. Text alone needs a note to go into, so
// it is refused at first and accepted once the note is there. The bookmark's own start is not
// moved by either.
TEST_F(BookmarkOps, ChangeNoteSetsAWholeNoteThenItsTextAndRefusesTextWithoutANote) {
  auto b = add_at(store, kRecId, 5'000);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(error_of(change_note(store, kRecId, b->id, RawText{"hi"})), RecError(ErrorCode::NotFound, "bookmark_note"));
  const model::BookmarkNote note{5'000, 8'000, note::audio_value(b->id), ""};
  auto noted = change_note(store, kRecId, b->id, note);
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(noted->note, note);
  auto texted = change_note(store, kRecId, b->id, RawText{"hello there"});
  ASSERT_TRUE(texted.has_value());
  EXPECT_EQ(texted->note->raw, "hello there");
  EXPECT_EQ(texted->start_ms, 5'000u);
  EXPECT_EQ(error_of(change_note(store, kRecId, "bm_000000000000000000", note)),
            RecError(ErrorCode::NotFound, "bookmark"));
}

// Deleting removes the .m4a and .pcm named after the id and accepts that they may be absent. A
// file that merely begins with the same name, such as the .m4a.wav, is left where it is.
TEST_F(BookmarkOps, DeleteRemovesTheNoteFilesAndASecondDeleteIsNotFound) {
  auto with_files = add_at(store, kRecId, 5'000);
  auto without = add_at(store, kRecId, 6'000);
  ASSERT_TRUE(with_files && without);
  fs::create_directories(folder() / "notes");
  write_file(folder() / "notes" / (with_files->id + ".m4a"), "aac");
  write_file(folder() / "notes" / (with_files->id + ".pcm"), "pcm");
  write_file(folder() / "notes" / (without->id + ".m4a.wav"), "temporary");
  ASSERT_TRUE(delete_in(store, kRecId, with_files->id).has_value());
  EXPECT_FALSE(fs::exists(folder() / "notes" / (with_files->id + ".m4a")));
  EXPECT_FALSE(fs::exists(folder() / "notes" / (with_files->id + ".pcm")));
  EXPECT_TRUE(delete_in(store, kRecId, without->id).has_value());  // no note files at all
  EXPECT_TRUE(fs::exists(folder() / "notes" / (without->id + ".m4a.wav")));
  EXPECT_EQ(error_of(delete_in(store, kRecId, with_files->id)), RecError(ErrorCode::NotFound, "bookmark"));
  EXPECT_EQ(error_of(delete_in(store, kRecId, "nope")), RecError::invalid("bad_id"));
  EXPECT_TRUE(on_disk().empty());
}

}  // namespace
}  // namespace brindor::recordings::bookmarks
