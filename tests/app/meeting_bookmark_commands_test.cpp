// The bookmark commands through the real table and a headless shell over the
// temporary HOME's recordings folder: a bookmark added after the fact, its
// span moved and fitted anew, deleted; the press's reply form; and the
// automatic text, never enabled.
#include <gtest/gtest.h>

#include "meeting_shell.h"
#include "recordings/store/store.h"
#include "samples.h"

namespace brindor::app::commands {
namespace {

namespace model = recordings::model;
using recordings::testing::kRecId;
using testing::MeetingShell;

// Builds the expected reply with the same Json type, so the comparison is of the whole text.
// error_of("invalid", "bad_id") gives error: {"code":"invalid","detail":"bad_id"}.
std::string error_of(std::string code, std::string detail) {
  return "error: " + util::Json{{"code", code}, {"detail", detail}}.dump();
}

// A stopped 60 s recording with the sample transcript.
void finished_recording() {
  // A failed ASSERT in here returns from this helper only; the calling test goes on with the
  // failure recorded.
  const auto lib = recordings::store::Store::open();
  auto m = recordings::testing::sample_manifest();
  ASSERT_TRUE(lib.create(m));
  auto t = recordings::testing::sample_transcript();
  // The sample's own id is overwritten so that the transcript names the recording it is stored
  // under.
  t.recording_id = kRecId;
  ASSERT_TRUE(lib.replace_transcript(kRecId, t));
}

TEST(MeetingBookmarkCommands, AddMoveFitAnewAndDelete) {
  // The shell comes before the recording, because the store has to open inside the shell's
  // temporary HOME.
  MeetingShell s(core::bundle::kDeveloperId);
  finished_recording();
  // Read back from the store, so that duration + 1 below is one millisecond past the end whatever
  // length the sample has.
  const auto duration = recordings::store::Store::open().read_manifest(kRecId)->duration_ms;
  const util::Json id = {{"id", kRecId}};

  auto added = s.call_json("recordings_bookmark_add", {{"id", kRecId}, {"atMs", 1'000}});
  ASSERT_TRUE(added.is_object()) << added.dump();
  EXPECT_EQ(added["made"], "after");
  EXPECT_EQ(added["at_ms"], 1'000);
  const std::string bookmark = added["id"];
  EXPECT_EQ(s.call_json("recordings_get_bookmarks", id)["bookmarks"][0], added) << "the reply is what was stored";

  // A null edge keeps its stored value, so only the start moves here. Leaving out both edges, as
  // the next call does, asks for a new fit instead.
  auto moved = s.call_json("recordings_bookmark_set_span",
                           {{"id", kRecId}, {"bookmarkId", bookmark}, {"startMs", 500}, {"endMs", nullptr}});
  ASSERT_TRUE(moved.is_object()) << moved.dump();
  EXPECT_EQ(moved["start_ms"], 500);
  EXPECT_EQ(moved["end_ms"], added["end_ms"]) << "a null end is left as it was";
  auto refit = s.call_json("recordings_bookmark_set_span", {{"id", kRecId}, {"bookmarkId", bookmark}});
  ASSERT_TRUE(refit.is_object()) << refit.dump();
  // Only the id is pinned after the new fit; the fitted edges themselves are not checked here.
  EXPECT_EQ(refit["id"], bookmark);

  // The added bookmark still exists while these run, so "not_found" comes from the id and not from
  // an empty list. Well-formed but unknown ids answer "not_found"; ids of the wrong shape, such as
  // "nope" or "BM_1", answer "bad_id".
  const struct {
    std::string command;
    util::Json args;
    std::string want;
  } refusals[] = {
      {"recordings_bookmark_add", {{"id", kRecId}, {"atMs", duration + 1}}, error_of("invalid", "bookmark_at")},
      {"recordings_bookmark_add", {{"id", "rec_mmmmmmmmmmmmmmmmmmmm"}, {"atMs", 0}}, error_of("not_found", "recording")},
      {"recordings_bookmark_add", {{"id", "nope"}, {"atMs", 0}}, error_of("invalid", "bad_id")},
      {"recordings_bookmark_set_span", {{"id", kRecId}, {"bookmarkId", "bm_zzzzzzzz"}, {"startMs", 0}},
       error_of("not_found", "bookmark")},
      {"recordings_bookmark_set_span", {{"id", kRecId}, {"bookmarkId", "BM_1"}}, error_of("invalid", "bad_id")},
      {"recordings_bookmark_delete", {{"id", kRecId}, {"bookmarkId", "bm_zzzzzzzz"}}, error_of("not_found", "bookmark")},
  };
  for (const auto& r : refusals) EXPECT_EQ(s.call(r.command, r.args), r.want) << r.command << " " << r.args.dump();

  EXPECT_EQ(s.call("recordings_bookmark_delete", {{"id", kRecId}, {"bookmarkId", bookmark}}), "null");
  EXPECT_TRUE(s.call_json("recordings_get_bookmarks", id)["bookmarks"].empty());
  // The manifest carries its own bookmark count beside the list, and a delete has to bring both
  // down to zero.
  EXPECT_EQ(recordings::store::Store::open().read_manifest(kRecId)->counts.bookmarks, 0u);
}

TEST(MeetingBookmarkCommands, ThePressReplyAndItsRefusal) {
  MeetingShell s(core::bundle::kDeveloperId);
  EXPECT_EQ(s.call("recordings_bookmark_press"), error_of("invalid", "not_recording"))
      << "no press machine in this process";
  // Stands in for the press machine, so this part tests only how the reply is written: NoteStarted
  // becomes "note_started", and the whole text is compared, key order included.
  s.meetings->press = [] {
    return std::expected<recordings::bookmarks_live::PressReply, model::RecError>(
        recordings::bookmarks_live::PressReply{recordings::bookmarks_live::PressKind::NoteStarted, "bm_abcdef123"});
  };
  EXPECT_EQ(s.call("recordings_bookmark_press"), R"({"kind":"note_started","bookmark_id":"bm_abcdef123"})");
}

TEST(MeetingBookmarkCommands, TheAutomaticTextIsNotEnabledForAnyArguments) {
  MeetingShell s(core::bundle::kDeveloperId);
  // A real recording is in place, so the refusal cannot be put down to a missing one.
  finished_recording();
  // A well-formed, an empty and a malformed pair of ids get the same refusal, so no id error comes
  // ahead of it.
  for (const auto& args : {util::Json{{"id", kRecId}, {"bookmarkId", "bm_abcdef123"}},
                           util::Json{{"id", ""}, {"bookmarkId", ""}}, util::Json{{"id", "x/../y"}, {"bookmarkId", "?"}}}) {
    EXPECT_EQ(s.call("recordings_bookmark_write", args), error_of("not_enabled", "headline_pass")) << args.dump();
  }
}

}  // namespace
}  // namespace brindor::app::commands
