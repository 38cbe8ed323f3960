// The library: list, rename, the trash and its sweep, purge, samples swapped in.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "log_capture.h"
#include "recordings/model/codec.h"
#include "recordings/store/library.h"
#include "recordings/store/store.h"
#include "samples.h"
#include "store_events.h"
#include "support/temp_home.h"

namespace brindor::recordings::store {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::ErrorCode;
using recordings::testing::kRecId;
using recordings::testing::LogCapture;
using recordings::testing::take_store_events;

// An event name followed by its null payload, the whole text that a change to the list is expected
// to produce.
const std::string kListChanged = "recordings_list_changed null";
const RecError kNotFound{ErrorCode::NotFound, "recording"};
// A fixed instant in milliseconds, passed to the stamp and sweep calls that take a clock, so ages
// such as kNow - 5 come out the same on every run.
constexpr uint64_t kNow = 1'800'000'000'000;

// Takes the error out of a result that should have failed. If the result holds a value the check
// fails but the test goes on, and a default RecError is returned because calling error() on a held
// value is undefined.
template <class T>
RecError error_of(const std::expected<T, RecError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? RecError{} : r.error();
}

// Zero padding gives the 20 characters an id needs after the prefix, and makes text order equal
// number order: id_n(2) sorts after id_n(1).
std::string id_n(int n) { return fmt::format("rec_{:020}", n); }

// Gives each test its own temporary directory and a store inside it. The helpers make() and
// trash() use the store's real create and delete, then drain the events, so a test sees only what
// its own operation sends.
class Library : public ::testing::Test {
 protected:
  // Events outlive a single test, so whatever an earlier one left is drained first.
  void SetUp() override { take_store_events(); }

  // A stopped recording made the way the store makes one.
  void make(const std::string& id, std::string created_at = "2026-03-01T09:05:07-05:00",
            model::RecordingState state = model::RecordingState::Stopped) {
    auto m = recordings::testing::sample_manifest();
    m.id = id;
    m.created_at = std::move(created_at);
    m.state = state;
    // The validator refuses an ended reason on a manifest that is still recording, so the sample's
    // reason has to go.
    if (state == model::RecordingState::Recording) m.ended_reason.reset();
    // ASSERT returns from this helper only; the calling test carries on after a failed create.
    ASSERT_TRUE(store.create(m).has_value());
    take_store_events();
  }
  // Into the trash with the given stamp text.
  void trash(const std::string& id, std::optional<std::string> stamp) {
    // Goes through the real delete, so the recording must be live, not in the Recording state, and
    // have no folder of the same id in the trash.
    ASSERT_TRUE(store.delete_recording(id).has_value());
    take_store_events();
    const fs::path file = store.trash_dir() / id / kDeletedAtFile;
    // The delete has just written a stamp with the real time. It is removed first, so that passing
    // nullopt leaves a trashed folder with no stamp at all.
    fs::remove(file);
    if (stamp) write_file(file, *stamp);
  }
  std::vector<std::string> ids_of(const std::vector<model::RecordingSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  // Members are constructed in declaration order and the store's root is built from this path, so
  // the directory has to stay above the store.
  TempDir dir;
  Store store{dir.path() / "recordings"};
};

// ---- list ----

TEST_F(Library, WithNoFolderTheListIsEmptyAndQuiet) {
  LogCapture log;
  EXPECT_EQ(store.list().value(), std::vector<model::RecordingSummary>{});
  EXPECT_TRUE(log.lines().empty());
}

// Two folders are counted: id_n(2), which has no manifest, and id_n(3), whose "{}" does not parse.
// The trash, the dot folder and the stray file do not have an id for a name, so they are passed
// over without adding to the count.
TEST_F(Library, OnlyIdFoldersWithoutAReadableManifestAreCountedAsLeftOut) {
  make(id_n(1));
  fs::create_directories(store.trash_dir());
  fs::create_directories(store.root / ".rec_00000000000000000001.replaced");
  write_file(store.root / "notes.txt", "stray");
  fs::create_directories(store.root / id_n(2));  // no manifest
  fs::create_directories(store.root / id_n(3));
  write_file(store.root / id_n(3) / kManifestFile, "{}");
  LogCapture log;
  EXPECT_EQ(ids_of(store.list().value()), std::vector<std::string>{id_n(1)});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"recordings: 2 folder(s) left out of the list (manifest missing or invalid)"});
}

// Dates are compared as instants, not as text: #2 has the largest clock time, 11:30, but at +02:00
// it is 09:30 UTC and comes after the three recordings made at 10:00 UTC.
TEST_F(Library, NewestInstantFirstThenUnreadableDatesThenTheGreaterId) {
  make(id_n(1), "2026-03-01T10:00:00+00:00");
  make(id_n(2), "2026-03-01T11:30:00+02:00");  // 09:30 UTC: older than #1
  make(id_n(3), "2026-03-01T10:00:00+00:00");  // same instant as #1
  make(id_n(4), "yesterday");
  make(id_n(5), "2026-03-01T05:00:00-05:00");  // 10:00 UTC again
  make(id_n(6), "");
  // Ids 5, 3 and 1 share one instant, so the greater id leads. The two unreadable dates come last,
  // also by id alone: 6 before 4, whatever their text says.
  EXPECT_EQ(ids_of(store.list().value()),
            (std::vector<std::string>{id_n(5), id_n(3), id_n(1), id_n(2), id_n(6), id_n(4)}));
}

// ---- rename ----

TEST(CleanTitle, JoinsWhiteSpaceRunsAndCountsCharactersNotBytes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // 150 one-byte letters and 50 two-byte ones make 200 characters in 250 bytes. The title is
  // accepted, and one more "x" makes 201 characters and is refused, so the limit counts
  // characters.
  const std::string two_hundred = std::string(150, 'a') + [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "é";
    return s;
  }();
  // The ideographic space U+3000 and the no-break space U+00A0 are white space as well. In the
  // last case the three spaces become one, which still counts: 100 + 1 + 100 = 201, over the
  // limit.
  for (const auto& c : {Case{" \t\n\r  ", std::nullopt}, Case{"", std::nullopt},
                        Case{"  Weekly \t\n sync\u3000 notes ", "Weekly sync notes"},
                        Case{"a\u00a0b", "a b"}, Case{two_hundred, two_hundred}, Case{two_hundred + "x", std::nullopt},
                        Case{std::string(100, 'a') + "   " + std::string(100, 'b'), std::nullopt}}) {
    EXPECT_EQ(clean_title(c.in), c.out) << c.in;
  }
}

TEST_F(Library, RenameChecksTheTitleBeforeTheIdAndWritesOnlyAChange) {
  // Both arguments are bad here and the title is the one reported; the id is named only once the
  // title passes.
  EXPECT_EQ(error_of(store.rename("rec_BAD", "   ")), RecError::invalid("title"));
  EXPECT_EQ(error_of(store.rename("rec_BAD", "ok")), RecError::invalid("bad_id"));
  make(kRecId);
  const auto row = store.rename(kRecId, "  Board   review ");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->title, "Board review");
  EXPECT_EQ(store.read_manifest(kRecId).value().title, "Board review");
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kListChanged});
  // Replacing the manifest with a new file would normally change its inode number, so equal
  // numbers before and after, together with no event, stand for nothing having been written.
  struct stat before{}, after{};
  ::stat((store.root / kRecId / kManifestFile).c_str(), &before);
  // The tab is cleaned to a space, which gives the stored title again. The call still succeeds,
  // but as a rename that changes nothing.
  EXPECT_TRUE(store.rename(kRecId, "Board\treview").has_value());
  ::stat((store.root / kRecId / kManifestFile).c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(take_store_events().empty());
}

// ---- delete, discard ----

TEST_F(Library, DeleteMovesTheFolderWithAStampAndTellsTheList) {
  make(kRecId);
  // Taken before the delete as a lower bound, since the stamp comes from the real clock.
  const uint64_t before = now_ms();
  ASSERT_TRUE(store.delete_recording(kRecId).has_value());
  EXPECT_FALSE(fs::exists(store.root / kRecId));
  EXPECT_TRUE(fs::exists(store.trash_dir() / kRecId / kManifestFile));
  const auto stamp = read_file(store.trash_dir() / kRecId / kDeletedAtFile);
  // The stamp is written as bare digits, with no sign, space or newline around them.
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_GE(std::stoull(stamp), before);
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kListChanged});
  // The folder is in the trash now, and delete looks only among the live recordings, so a second
  // delete finds nothing.
  EXPECT_EQ(error_of(store.delete_recording(kRecId)), kNotFound);
}

// Delete refuses a recording in progress with Busy and sends no event. Discard accepts the same
// recording and removes the folder outright: it is in neither the root nor the trash afterwards,
// and the list is told once.
TEST_F(Library, ARunningRecordingIsBusyForDeleteButCanBeDiscarded) {
  make(kRecId, "2026-03-01T09:05:07-05:00", model::RecordingState::Recording);
  EXPECT_EQ(error_of(store.delete_recording(kRecId)), (RecError{ErrorCode::Busy, "recording"}));
  EXPECT_TRUE(take_store_events().empty());
  ASSERT_TRUE(store.discard_unstarted(kRecId).has_value());
  EXPECT_FALSE(fs::exists(store.root / kRecId));
  EXPECT_FALSE(fs::exists(store.trash_dir() / kRecId));
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kListChanged});
}

TEST_F(Library, DeleteWithATrashedTwinOrNoTrashFolderFailsAndMovesNothing) {
  make(kRecId);
  // A folder with the same id already lies in the trash. The delete must not merge with it or
  // overwrite it, so both the live manifest and the twin's file have to survive.
  fs::create_directories(store.trash_dir() / kRecId);
  write_file(store.trash_dir() / kRecId / "twin", "t");
  EXPECT_EQ(error_of(store.delete_recording(kRecId)), RecError::failed("trash"));
  EXPECT_TRUE(fs::exists(store.root / kRecId / kManifestFile));
  EXPECT_EQ(read_file(store.trash_dir() / kRecId / "twin"), "t");

  fs::remove_all(store.trash_dir());
  // A plain file at the trash path keeps the trash folder from being made, which forces the move
  // itself to fail.
  write_file(store.trash_dir(), "a file where the trash goes");
  LogCapture log;
  EXPECT_EQ(error_of(store.delete_recording(kRecId)), RecError::failed("trash"));
  EXPECT_TRUE(fs::exists(store.root / kRecId / kManifestFile));
  // ASSERT rather than EXPECT, because the next line indexes the first entry.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("recordings: a delete could not move its folder (")) << log.lines()[0];
  EXPECT_TRUE(take_store_events().empty());
}

// ---- the stamp and the sweep ----

TEST(ParseStamp, DigitsWithAPlusAndSurroundingSpace) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
  };
  // One leading plus and surrounding white space are accepted, but not a space between digits. The
  // largest 64-bit value, 18446744073709551615, still reads, and the number after it is refused
  // instead of wrapping to 0.
  for (const auto& c : {Case{"123", 123}, Case{"123\n", 123}, Case{"+123", 123}, Case{" 7 ", 7}, Case{"-1", std::nullopt},
                        Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{"++1", std::nullopt},
                        Case{"12a", std::nullopt}, Case{"1 2", std::nullopt}, Case{"18446744073709551615", UINT64_MAX},
                        Case{"18446744073709551616", std::nullopt}}) {
    EXPECT_EQ(parse_stamp(c.text), c.value) << c.text;
  }
}

TEST_F(Library, AStampThatCannotBeTrustedStartsTheThirtyDaysAgain) {
  struct Case {
    std::optional<std::string> stamp;
    uint64_t want;
    bool rewritten;
  };
  const std::string past = std::to_string(kNow - 5);
  // A stamp that reads and is not later than now is kept, and its file is left byte for byte,
  // newline or plus included. A negative, unreadable, missing or future stamp (kNow + 1) yields
  // kNow, which is also written to the file so that later calls count from the same moment.
  for (const auto& c : {Case{past + "\n", kNow - 5, false}, Case{"+" + past, kNow - 5, false},
                        Case{"-1", kNow, true}, Case{"soon", kNow, true}, Case{std::to_string(kNow + 1), kNow, true},
                        Case{std::nullopt, kNow, true}}) {
    make(kRecId);
    trash(kRecId, c.stamp);
    EXPECT_EQ(store.deleted_at(kRecId, kNow), c.want) << c.stamp.value_or("(none)");
    const auto file = read_file(store.trash_dir() / kRecId / kDeletedAtFile);
    // Dereferencing the stamp is valid because the one case without a stamp is marked rewritten
    // and takes the other branch.
    EXPECT_EQ(file, c.rewritten ? std::to_string(kNow) : *c.stamp) << c.stamp.value_or("(none)");
    // The next round trashes the same id again, and a folder left here would make that delete
    // fail.
    fs::remove_all(store.trash_dir());
  }
}

TEST_F(Library, TheSweepTakesExactlyThirtyDaysAndLogsAtLaunch) {
  make(id_n(1));
  make(id_n(2));
  // An age of exactly kTrashAgeMs is swept; the second recording is one millisecond younger and
  // stays.
  trash(id_n(1), std::to_string(kNow - kTrashAgeMs));
  trash(id_n(2), std::to_string(kNow - kTrashAgeMs + 1));
  LogCapture log;
  EXPECT_EQ(sweep_trash_at_launch(store, kNow), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"recordings: 1 recording(s) left the Trash after 30 days"});
  EXPECT_EQ(store.trashed_ids(), std::vector<std::string>{id_n(2)});
  EXPECT_EQ(sweep_trash_at_launch(store, kNow), 0u);
  EXPECT_EQ(log.lines().size(), 1u);  // nothing swept, nothing said
}

TEST_F(Library, TheTrashListIsNewestDeletionFirstAndSkipsWhatItCannotRead) {
  make(id_n(1));
  make(id_n(2));
  make(id_n(3));
  // trash_list() takes no clock, so the stamps are based on the real time, one second back to keep
  // them out of the future.
  const uint64_t recent = now_ms() - 1000;
  trash(id_n(1), std::to_string(recent));
  trash(id_n(2), std::to_string(recent));
  trash(id_n(3), std::to_string(recent - 10));
  fs::create_directories(store.trash_dir() / id_n(4));  // no manifest
  write_file(store.trash_dir() / "stray", "x");
  const auto rows = store.trash_list();
  std::vector<std::pair<std::string, uint64_t>> seen;
  for (const auto& r : rows) seen.emplace_back(r.row.id, r.deleted_at_ms);
  // Ids 1 and 2 have the same stamp, so the greater id comes first; id 3 was deleted 10 ms earlier
  // and follows.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{
                      {id_n(2), recent}, {id_n(1), recent}, {id_n(3), recent - 10}}));
  // This listing goes by folder name in ascending order, so it includes id_n(4), which has no
  // manifest and is absent from the rows above. The stray file is in neither.
  EXPECT_EQ(store.trashed_ids(), (std::vector<std::string>{id_n(1), id_n(2), id_n(3), id_n(4)}));
}

// ---- restore, purge ----

TEST_F(Library, RestoreBringsItBackWithoutTheStamp) {
  make(kRecId);
  trash(kRecId, "123");
  ASSERT_TRUE(store.restore(kRecId).has_value());
  EXPECT_TRUE(fs::exists(store.root / kRecId / kManifestFile));
  EXPECT_FALSE(fs::exists(store.root / kRecId / kDeletedAtFile));
  EXPECT_FALSE(fs::exists(store.trash_dir() / kRecId));
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kListChanged});
  EXPECT_EQ(error_of(store.restore(kRecId)), kNotFound);
}

TEST_F(Library, RestoreOverALiveFolderIsRefusedAndKeepsTheStamp) {
  make(kRecId);
  trash(kRecId, "123");
  // An empty folder under the id is enough to block the restore; it needs no manifest.
  fs::create_directories(store.root / kRecId);
  EXPECT_EQ(error_of(store.restore(kRecId)), RecError::invalid("exists"));
  EXPECT_EQ(read_file(store.trash_dir() / kRecId / kDeletedAtFile), "123");
  // Removing a single entry works here because the folder is empty. It makes room for the symbolic
  // link that takes the same name.
  fs::remove(store.root / kRecId);
  fs::create_directory_symlink(dir.path(), store.root / kRecId);  // a link counts as taken too
  EXPECT_EQ(error_of(store.restore(kRecId)), RecError::invalid("exists"));
  EXPECT_TRUE(take_store_events().empty());
}

TEST_F(Library, PurgeRemovesOnlyTrashedRecordingsAndNeverFollowsALink) {
  make(kRecId);
  EXPECT_EQ(error_of(store.purge(kRecId)), kNotFound);  // live, not trashed
  EXPECT_TRUE(fs::exists(store.root / kRecId / kManifestFile));

  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "keep.txt", "mine");
  // The link travels into the trash inside the recording's folder. Purge has to remove the link
  // itself and not descend into its target, or keep.txt would be lost.
  fs::create_directory_symlink(outside, store.root / kRecId / "link");
  trash(kRecId, "5");
  ASSERT_TRUE(store.purge(kRecId).has_value());
  EXPECT_FALSE(fs::exists(store.trash_dir() / kRecId));
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
}

TEST_F(Library, ATrashedEntryThatIsALinkIsNeverRemoved) {
  make(kRecId);
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::rename(store.root / kRecId, elsewhere);
  // With stamp 0 the entry is long overdue at kNow, so only its being a link keeps the sweep from
  // taking it.
  write_file(elsewhere / kDeletedAtFile, "0");  // as old as can be
  fs::create_directories(store.trash_dir());
  fs::create_directory_symlink(elsewhere, store.trash_dir() / kRecId);
  EXPECT_EQ(store.sweep_deleted_at(kNow), 0u);
  EXPECT_EQ(error_of(store.purge(kRecId)), kNotFound);
  EXPECT_TRUE(fs::is_symlink(store.trash_dir() / kRecId));
  EXPECT_TRUE(fs::exists(elsewhere / kManifestFile));
}

// A meeting folder (or its manifest) that is a link may lead out of the data
// folder: every operation finds no recording there and the target keeps its bytes.
TEST_F(Library, ALinkedMeetingIsAbsentToEveryOperationAndLoggedOnce) {
  struct Case {
    std::string name;
    bool link_the_folder;  // else the manifest inside a real folder
  };
  for (const Case& c : {Case{"folder", true}, Case{"manifest", false}}) {
    SCOPED_TRACE(c.name);
    TempDir here;
    Store linked{here.path() / "recordings"};
    // The target is a complete recording made by a second store, so an operation that followed the
    // link would succeed and show up in the checks below.
    Store outside{here.path() / "outside"};
    auto m = recordings::testing::sample_manifest();
    m.id = kRecId;
    ASSERT_TRUE(outside.create(m).has_value());
    take_store_events();
    const fs::path target = outside.root / kRecId;
    const std::string before = read_file(target / kManifestFile);
    if (c.link_the_folder) {
      fs::create_directories(linked.root);
      fs::create_directory_symlink(target, linked.root / kRecId);
    } else {
      fs::create_directories(linked.root / kRecId);
      fs::create_symlink(target / kManifestFile, linked.root / kRecId / kManifestFile);
    }
    LogCapture log;
    EXPECT_TRUE(linked.list().value().empty());
    EXPECT_EQ(error_of(linked.recording_dir(kRecId)), kNotFound);
    EXPECT_EQ(error_of(linked.read_manifest(kRecId)), kNotFound);
    EXPECT_EQ(error_of(linked.rename(kRecId, "Taken")), kNotFound);
    // The change itself would succeed, so the error has to come from finding no recording.
    EXPECT_EQ(error_of(linked.update_bookmarks(kRecId, [](model::BookmarkFile&) -> std::expected<void, RecError> {
      return {};
    })), kNotFound);
    EXPECT_EQ(error_of(linked.merge_part(kRecId, recordings::testing::sample_part())), kNotFound);
    EXPECT_EQ(error_of(linked.delete_recording(kRecId)), kNotFound);
    EXPECT_EQ(read_file(target / kManifestFile), before);
    EXPECT_FALSE(fs::exists(target / kBookmarksFile));
    EXPECT_FALSE(fs::exists(target / kTranscriptFile));
    EXPECT_FALSE(fs::exists(linked.trash_dir() / kRecId));
    size_t link_lines = 0;
    // Each comparison adds 0 or 1. The seven operations above all meet the same link, yet only one
    // line may mention it.
    for (const auto& line : log.lines()) link_lines += line.find("is a symbolic link") != std::string::npos;
    EXPECT_EQ(link_lines, 1u);
    EXPECT_TRUE(take_store_events().empty());
  }
}

// ---- samples swapped in ----

TEST_F(Library, ASampleTakesTheRecordingsPlaceOrGivesItBack) {
  make(kRecId);
  // The prepared folder sits beside the recording under a dot name, which the list does not take
  // for an id.
  const fs::path prepared = store.root / ".rec_0123456789abcdefghij.loading";
  fs::create_directories(prepared);
  write_file(prepared / "marker", "sample");
  ASSERT_TRUE(store.replace_sample(kRecId, prepared).has_value());
  EXPECT_EQ(read_file(store.root / kRecId / "marker"), "sample");
  EXPECT_FALSE(fs::exists(prepared));
  // This is the name for the old recording while it is set aside; after a successful swap nothing
  // may remain there.
  EXPECT_FALSE(fs::exists(store.root / ".rec_0123456789abcdefghij.replaced"));

  // With no prepared folder to move in, the swap fails and the previous content, here the marker
  // from the first swap, must be back under the id with nothing left aside.
  EXPECT_EQ(error_of(store.replace_sample(kRecId, store.root / ".missing")), RecError::failed("io"));
  EXPECT_EQ(read_file(store.root / kRecId / "marker"), "sample");
  EXPECT_FALSE(fs::exists(store.root / ".rec_0123456789abcdefghij.replaced"));
}

}  // namespace
}  // namespace brindor::recordings::store
