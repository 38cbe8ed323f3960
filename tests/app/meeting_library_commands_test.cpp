// The library commands, the placeholders, muting and the system-audio ask
// through the real table and a headless shell, over the recordings folder of
// a temporary HOME: the gate for every meeting command with the production
// and audit identifiers (nothing on disk changes), the argument reader before
// the gate, and the library's answers as a table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "meeting_shell.h"
#include "recordings/store/library.h"
#include "recordings/store/store.h"
#include "samples.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace model = recordings::model;
namespace store = recordings::store;
using recordings::testing::kRecId;
using testing::kDevOnly;
using testing::MeetingShell;

// Recording ids here are "rec_" and 20 lowercase characters, so they pass the id check and a
// refusal has to come from something else, such as the recording's state or place.
constexpr const char* kOtherId = "rec_aaaaaaaaaaaaaaaaaaaa";
constexpr const char* kTrashedId = "rec_tttttttttttttttttttt";
constexpr const char* kRunningId = "rec_rrrrrrrrrrrrrrrrrrrr";
const std::string kBookmarkId = "bm_abcdef123";

// Opens the store on the temporary HOME's recordings folder, so a MeetingShell, which owns that
// HOME, has to exist before the first call. The tests use it to set the library up and to look at
// it without going through the commands.
store::Store library() { return store::Store::open(); }

// Only the id and the title differ from the sample manifest. The default title is the one the
// restore test expects to find again after a trip through the trash.
model::Manifest manifest_with(const std::string& id, std::string title = "Weekly sync") {
  auto m = recordings::testing::sample_manifest();
  m.id = id;
  m.title = std::move(title);
  return m;
}

// A library of two recordings (one running), a transcript, a bookmark, a chat
// line, and one recording in the trash.
void fill_library() {
  // The ASSERT macros return from this function only. A failed step leaves the library half filled
  // and the calling test goes on, with the failure already recorded.
  const auto lib = library();
  ASSERT_TRUE(lib.create(manifest_with(kRecId)));
  // A recording still in its running state is what makes a delete answer busy.
  auto running = recordings::testing::running_manifest();
  running.id = kRunningId;
  ASSERT_TRUE(lib.create(running));
  auto t = recordings::testing::sample_transcript();
  t.recording_id = kRecId;
  ASSERT_TRUE(lib.replace_transcript(kRecId, t));
  auto b = recordings::testing::sample_bookmarks();
  b.recording_id = kRecId;
  // The callback replaces just the list of bookmarks and leaves the other fields of the file as
  // the store prepared them. An error returned from it would be the update's failure.
  ASSERT_TRUE(lib.update_bookmarks(kRecId, [&](model::BookmarkFile& f) -> std::expected<void, model::RecError> {
    f.bookmarks = b.bookmarks;
    return {};
  }));
  auto line = recordings::testing::sample_chat_line();
  // The chat file holds one JSON object per line, and the reply wraps those lines in an array. The
  // unnamed stream is destroyed at the end of this statement, so the line is on disk before any
  // command reads it.
  std::ofstream(lib.folder_of(kRecId) / store::kChatFile) << model::to_ordered_json(line).dump() << "\n";
  // The trash is filled through a real deletion, so the trashed folder has the layout and the
  // deletion stamp the store itself gives it.
  ASSERT_TRUE(lib.create(manifest_with(kTrashedId)));
  ASSERT_TRUE(lib.delete_recording(kTrashedId));
}

// Every file and folder under HOME with its size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& home) {
  // Keyed by path, so a file that was added, removed or renamed makes two snapshots unequal, as
  // does a changed size or time. A folder contributes its kind alone: a new file inside it shows
  // up as a key of its own.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    // symlink_status looks at the link itself, so a link is recorded as a link and not as its
    // target.
    const auto kind = e.symlink_status().type();
    std::string facts = std::to_string(int(kind));
    if (kind == fs::file_type::regular) {
      // The time is a raw tick count of the file clock. It is good for telling equal from unequal
      // within one run, not for reading as a date.
      facts += ":" + std::to_string(e.file_size()) + ":" +
               std::to_string(e.last_write_time().time_since_epoch().count());
    }
    out[e.path().string()] = facts;
  }
  return out;
}

// One call to make: the name in the command table and the JSON object of its arguments.
struct Command {
  std::string name;
  util::Json args;
};

// The meeting commands with arguments that would change the library in a developer build.
std::vector<Command> every_meeting_command() {
  // The arguments have to be well formed, because they are read before the gate: a wrong one would
  // answer "invalid args" and the test would learn nothing about the gate. The ids name recordings
  // that fill_library creates, so a command that got past the gate would find something to act on.
  const util::Json none = util::Json::object();
  const util::Json id = {{"id", kRecId}};
  return {
      {"recordings_start", {{"kind", "video_call"}, {"voice", false}}},
      {"recordings_stop", none},
      {"recordings_set_muted", {{"stream", "input"}, {"muted", true}}},
      {"recordings_ask_system_audio", none},
      {"recordings_live_state", none},
      {"recordings_inputs", none},
      {"recordings_get_input", none},
      {"recordings_set_input", {{"name", "Headset"}}},
      {"recordings_open_sound_settings", none},
      {"recordings_list", none},
      {"recordings_trash_list", none},
      {"recordings_get_manifest", id},
      {"recordings_get_transcript", id},
      {"recordings_get_bookmarks", id},
      {"recordings_get_chat", id},
      {"recordings_rename", {{"id", kRecId}, {"title", "Renamed"}}},
      {"recordings_delete", id},
      {"recordings_restore", {{"id", kTrashedId}}},
      {"recordings_purge", {{"id", kTrashedId}}},
      {"recordings_dev_load_samples", none},
      {"recordings_ask", {{"id", kRecId}, {"chatId", "chat_abcdef"}, {"question", "What was decided?"}}},
      {"recordings_chat_new", id},
      {"recordings_ask_notice_seen", none},
      {"recordings_ask_notice_accept", none},
      {"recordings_add_link", {{"kind", "podcast_link"}, {"link", "https://example.org/feed"}}},
      {"recordings_import_file", {{"path", "/tmp/call.m4a"}}},
      {"recordings_add_cancel", id},
      {"recordings_export", {{"id", kRecId}, {"format", "markdown"}}},
      {"recordings_transcribe", id},
      {"recordings_cancel_transcribe", id},
      {"recordings_bookmark_press", none},
      {"recordings_bookmark_add", {{"id", kRecId}, {"atMs", 1'000}}},
      {"recordings_bookmark_set_span", {{"id", kRecId}, {"bookmarkId", kBookmarkId}, {"startMs", 0}, {"endMs", 500}}},
      {"recordings_bookmark_delete", {{"id", kRecId}, {"bookmarkId", kBookmarkId}}},
      {"recordings_bookmark_write", {{"id", kRecId}, {"bookmarkId", kBookmarkId}}},
  };
}

// Each identifier gets a shell and a HOME of its own, so nothing done under the first can hide a
// change made under the second.
TEST(MeetingLibraryCommands, OutsideDeveloperBuildsEveryMeetingCommandAnswersDevOnlyAndChangesNothing) {
  for (auto id : {core::bundle::kProductionId, core::bundle::kAuditId}) {
    MeetingShell s(id);
    // The shell, the resources and an answer for the file dialog are supplied so that a command
    // slipping past the gate has what it needs to act. The dialog's answer lies under HOME, where
    // an exported file would change the snapshot.
    s.meetings->shell_up = [] { return true; };
    s.meetings->resource_dir = [] { return std::optional<fs::path>(fs::path(BRINDOR_TEST_RESOURCES)); };
    s.dialog().script(platform::PanelChosen{(s.home.path() / "out.md").string()});
    fill_library();
    // Taken after the shell has started and the library is filled, so that the set-up's own writes
    // are not counted as changes.
    const auto before = snapshot(s.home.path());
    const auto commands = every_meeting_command();
    // Pins the length of the list, so a row lost in an edit fails here instead of quietly leaving
    // a command untested. Adding a command means raising the number.
    EXPECT_EQ(commands.size(), 35u);
    for (const auto& c : commands) EXPECT_EQ(s.call(c.name, c.args), kDevOnly) << c.name << " as " << id;
    EXPECT_EQ(snapshot(s.home.path()), before) << id;
    // Opening a dialog leaves no mark on disk, so the snapshot could not show it.
    EXPECT_TRUE(s.dialog().asked().empty());
  }
}

// The shell runs with the production identifier, where well-formed calls answer dev_only. Getting
// the argument error instead proves that the reader ran first. The library stays empty, since no
// row gets as far as looking for a recording.
TEST(MeetingLibraryCommands, ArgumentsAreReadBeforeTheGate) {
  MeetingShell s(core::bundle::kProductionId);
  // Each row breaks one argument and names the key the message must blame. The atMs rows show that
  // a negative number, a fraction, a string and a missing value are all refused, and "Markdown"
  // shows that a format is matched with its case.
  const struct {
    std::string command;
    util::Json args;
    std::string key;
  } cases[] = {
      {"recordings_bookmark_add", {{"id", kRecId}, {"atMs", -1}}, "atMs"},
      {"recordings_bookmark_add", {{"id", kRecId}, {"atMs", 1.5}}, "atMs"},
      {"recordings_bookmark_add", {{"id", kRecId}, {"atMs", "5"}}, "atMs"},
      {"recordings_bookmark_add", {{"id", kRecId}}, "atMs"},
      {"recordings_bookmark_set_span", {{"id", kRecId}, {"bookmarkId", kBookmarkId}, {"startMs", -5}}, "startMs"},
      {"recordings_add_link", {{"kind", "rss_link"}, {"link", "x"}}, "kind"},
      {"recordings_add_link", {{"kind", "podcast_link"}}, "link"},
      {"recordings_export", {{"id", kRecId}, {"format", "pdf"}}, "format"},
      {"recordings_export", {{"id", kRecId}, {"format", "Markdown"}}, "format"},
      {"recordings_set_muted", {{"stream", "mic"}, {"muted", true}}, "stream"},
      {"recordings_set_muted", {{"stream", "input"}, {"muted", "yes"}}, "muted"},
      {"recordings_rename", {{"id", kRecId}}, "title"},
      {"recordings_get_manifest", util::Json::object(), "id"},
      {"recordings_ask", {{"id", kRecId}, {"chatId", "chat_abcdef"}}, "question"},
  };
  for (const auto& c : cases) {
    const std::string want = "error: invalid args `" + c.key + "` for command `" + c.command + "`: ";
    // Only the start of the message is compared, which leaves the explanation after the colon free
    // to change. A reply shorter than the prefix is taken whole by substr and simply compares
    // unequal.
    EXPECT_EQ(s.call(c.command, c.args).substr(0, want.size()), want) << c.args.dump();
  }
  // Both ends of a span may be left out or null.
  EXPECT_EQ(s.call("recordings_bookmark_set_span",
                   {{"id", kRecId}, {"bookmarkId", kBookmarkId}, {"startMs", nullptr}}),
            kDevOnly);
}

// Gives the text MeetingShell::call makes of a failed reply, so a whole answer can be compared at
// once: error_of("busy", "recording") is error: {"code":"busy","detail":"recording"}.
std::string error_of(std::string code, std::string detail) {
  return "error: " + util::Json{{"code", code}, {"detail", detail}}.dump();
}

TEST(MeetingLibraryCommands, AnEmptyLibrary) {
  MeetingShell s(core::bundle::kDeveloperId);
  // A recordings folder that does not exist yet reads as an empty list, not as an error.
  EXPECT_EQ(s.call("recordings_list"), "[]");
  EXPECT_EQ(s.call("recordings_trash_list"), "[]");
  EXPECT_EQ(s.call("recordings_dev_load_samples"), "[]") << "no sample folder beside this program";
  // Checked after all three calls, so it covers the two lists and the sample loader together.
  EXPECT_FALSE(fs::exists(core::paths::recordings_dir())) << "reading made no folder";
}

// The refusals also fix the order of the checks. A rename looks at the title before the id: "nope"
// with a blank title answers "title", and "nope" with a good title answers "bad_id". Reads and
// deletes look in the library alone, so a trashed id is not found there, while a purge looks in
// the trash alone and does not find a recording that is still in the library.
TEST(MeetingLibraryCommands, ReadsAndRefusals) {
  MeetingShell s(core::bundle::kDeveloperId);
  fill_library();
  const auto lib = library();
  // This recording has a manifest and nothing else. It shows the answers for absent parts: null
  // for the transcript, a document with an empty list for the bookmarks, and [] for the chat.
  auto bare = manifest_with(kOtherId);
  ASSERT_TRUE(lib.create(bare));
  const util::Json id = {{"id", kRecId}};
  const util::Json other = {{"id", kOtherId}};
  const util::Json trashed = {{"id", kTrashedId}};
  // The length is right, 20 characters after "rec_", so the capitals are what makes it invalid.
  // The id below it is well formed and belongs to no recording, which gives not_found instead.
  const util::Json bad = {{"id", "rec_SHOUTING0123456789ab"}};
  const util::Json missing = {{"id", "rec_mmmmmmmmmmmmmmmmmmmm"}};
  // The expected texts are built from the store before the first call, so a row that changed the
  // recording would break the rows after it. Replies are compared as text, which makes the order
  // of the JSON keys part of the check. The title of "a\0b" is given its length of 3, since
  // without it the string would end at the null character and be the valid title "a".
  const struct {
    std::string command;
    util::Json args;
    std::string want;
  } cases[] = {
      {"recordings_get_manifest", id, model::to_ordered_json(*lib.read_manifest(kRecId)).dump()},
      {"recordings_get_manifest", bad, error_of("invalid", "bad_id")},
      {"recordings_get_manifest", missing, error_of("not_found", "recording")},
      {"recordings_get_manifest", trashed, error_of("not_found", "recording")},
      {"recordings_get_transcript", id, model::to_ordered_json(**lib.read_transcript(kRecId)).dump()},
      {"recordings_get_transcript", other, "null"},
      {"recordings_get_transcript", trashed, error_of("not_found", "recording")},
      {"recordings_get_transcript", bad, error_of("invalid", "bad_id")},
      {"recordings_get_bookmarks", id, model::to_ordered_json(*lib.read_bookmarks(kRecId)).dump()},
      {"recordings_get_bookmarks", other, R"({"schema":1,"recording_id":")" + std::string(kOtherId) + R"(","bookmarks":[]})"},
      {"recordings_get_bookmarks", missing, error_of("not_found", "recording")},
      {"recordings_get_chat", id, "[" + model::to_ordered_json(recordings::testing::sample_chat_line()).dump() + "]"},
      {"recordings_get_chat", other, "[]"},
      {"recordings_get_chat", missing, error_of("not_found", "recording")},
      {"recordings_delete", {{"id", kRunningId}}, error_of("busy", "recording")},
      {"recordings_delete", trashed, error_of("not_found", "recording")},
      {"recordings_delete", bad, error_of("invalid", "bad_id")},
      {"recordings_purge", id, error_of("not_found", "recording")},
      {"recordings_restore", missing, error_of("not_found", "recording")},
      {"recordings_rename", {{"id", kRecId}, {"title", " \t "}}, error_of("invalid", "title")},
      {"recordings_rename", {{"id", kRecId}, {"title", std::string(201, 'x')}}, error_of("invalid", "title")},
      {"recordings_rename", {{"id", kRecId}, {"title", std::string("a\0b", 3)}}, error_of("invalid", "title")},
      {"recordings_rename", {{"id", "nope"}, {"title", "  "}}, error_of("invalid", "title")},
      {"recordings_rename", {{"id", "nope"}, {"title", "Fine"}}, error_of("invalid", "bad_id")},
      {"recordings_ask", {{"id", kRecId}, {"chatId", "c"}, {"question", "q"}}, error_of("not_built", "ask")},
      {"recordings_chat_new", id, error_of("not_built", "ask")},
      {"recordings_ask_notice_seen", util::Json::object(), error_of("not_built", "ask")},
      {"recordings_ask_notice_accept", util::Json::object(), error_of("not_built", "ask")},
      {"recordings_add_link", {{"kind", "podcast_link"}, {"link", "x"}}, error_of("not_built", "add")},
      {"recordings_add_link", {{"kind", "youtube_link"}, {"link", "x"}}, error_of("not_built", "add")},
      {"recordings_import_file", {{"path", "/no/such/file.m4a"}}, error_of("not_built", "add")},
      {"recordings_add_cancel", id, error_of("not_built", "add")},
  };
  for (const auto& c : cases) EXPECT_EQ(s.call(c.command, c.args), c.want) << c.command << " " << c.args.dump();
  // The purge and delete rows aimed at recordings that must stay where they are: the trashed one
  // is still in the trash and the running one still in the library.
  EXPECT_TRUE(lib.trashed_manifest(kTrashedId)) << "the refusals moved nothing";
  EXPECT_TRUE(lib.read_manifest(kRunningId));
}

TEST(MeetingLibraryCommands, ListRenameAndTheTrash) {
  MeetingShell s(core::bundle::kDeveloperId);
  fill_library();
  const auto lib = library();
  // The two rows are the sample recording and the running one: a recording in progress is listed,
  // a trashed one is not.
  auto listed = s.call_json("recordings_list");
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& row : listed) EXPECT_NE(row["id"], kTrashedId);

  const auto manifest_file = lib.folder_of(kRecId) / store::kManifestFile;
  // Space at both ends is dropped and each inner run of blanks becomes one space, so the space,
  // tab and two spaces between the words end up as a single space.
  auto renamed = s.call_json("recordings_rename", {{"id", kRecId}, {"title", "  Board \t  review\n "}});
  EXPECT_EQ(renamed["title"], "Board review");
  EXPECT_EQ(lib.read_manifest(kRecId)->title, "Board review");
  // Time and bytes are both kept from after the first rename. The time would reveal a rewrite with
  // the same content, the bytes a change the clock was too coarse to show.
  const auto written = fs::last_write_time(manifest_file);
  const auto bytes = brindor::testing::read_file(manifest_file);
  EXPECT_EQ(s.call_json("recordings_rename", {{"id", kRecId}, {"title", "Board review"}}), renamed)
      << "the same title answers the unchanged summary";
  EXPECT_EQ(fs::last_write_time(manifest_file), written) << "and writes nothing";
  EXPECT_EQ(brindor::testing::read_file(manifest_file), bytes);
  // 200 characters is the longest title accepted; the refusals above show 201 turned down.
  EXPECT_EQ(s.call_json("recordings_rename", {{"id", kRecId}, {"title", std::string(200, 'y')}})["title"],
            std::string(200, 'y'));

  EXPECT_EQ(s.call("recordings_delete", {{"id", kRecId}}), "null");
  EXPECT_EQ(s.call("recordings_get_transcript", {{"id", kRecId}}), error_of("not_found", "recording"));
  // The second entry is the recording fill_library put in the trash before this deletion.
  auto trash = s.call_json("recordings_trash_list");
  ASSERT_EQ(trash.size(), 2u);
  EXPECT_EQ(trash[0]["id"], kRecId) << "most recent deletion first";

  // A recording with the same id back in the library: the trashed copy stays.
  ASSERT_TRUE(lib.create(manifest_with(kRecId, "Impostor")));
  // A restore never overwrites: with the id taken in the library it refuses, and the trashed copy
  // stays where it can still be restored or purged.
  EXPECT_EQ(s.call("recordings_restore", {{"id", kRecId}}), error_of("invalid", "exists"));
  EXPECT_TRUE(lib.trashed_manifest(kRecId));
  // The same id now exists in both places, which shows that a purge removes the trashed copy only.
  ASSERT_EQ(s.call("recordings_purge", {{"id", kRecId}}), "null");
  EXPECT_FALSE(fs::exists(lib.trash_dir() / kRecId));
  EXPECT_EQ(lib.read_manifest(kRecId)->title, "Impostor") << "a purge leaves the library alone";

  EXPECT_EQ(s.call("recordings_restore", {{"id", kTrashedId}}), "null");
  EXPECT_EQ(lib.read_manifest(kTrashedId)->title, "Weekly sync");
  // The deletion stamp goes with the restore, so the folder in the library no longer carries a
  // mark of having been in the trash.
  EXPECT_FALSE(fs::exists(lib.folder_of(kTrashedId) / store::kDeletedAtFile));
  // The three are the recording titled "Impostor", the running one and the one just restored. The
  // trash is empty because its other entry was purged.
  EXPECT_EQ(s.call_json("recordings_list").size(), 3u);
  EXPECT_EQ(s.call("recordings_trash_list"), "[]");
}

TEST(MeetingLibraryCommands, TheTrashListRemovesWhatWasDeletedThirtyDaysAgo) {
  MeetingShell s(core::bundle::kDeveloperId);
  const auto lib = library();
  ASSERT_TRUE(lib.create(manifest_with(kRecId)));
  ASSERT_TRUE(lib.create(manifest_with(kOtherId)));
  ASSERT_TRUE(lib.delete_recording(kRecId));
  ASSERT_TRUE(lib.delete_recording(kOtherId));
  const uint64_t now = store::now_ms();
  // The stamp file holds milliseconds as decimal text, and opening it this way replaces its
  // content. This recording is exactly the age limit old at `now`, so it is at or past the limit
  // when the list is read.
  std::ofstream(lib.trash_dir() / kRecId / store::kDeletedAtFile) << (now - store::kTrashAgeMs);
  // Sixty seconds younger than the limit. That is also how long the test may take before this one
  // would expire as well.
  std::ofstream(lib.trash_dir() / kOtherId / store::kDeletedAtFile) << (now - store::kTrashAgeMs + 60'000);
  // Asking for the list is what removes expired recordings; no other command is called for it.
  auto trash = s.call_json("recordings_trash_list");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["id"], kOtherId);
  EXPECT_FALSE(fs::exists(lib.trash_dir() / kRecId));
}

TEST(MeetingLibraryCommands, TheSamplesReplaceTheirEarlierCopies) {
  MeetingShell s(core::bundle::kDeveloperId);
  // The loader copies from this folder, so it has to be set before the first call. Without it the
  // command answers an empty list.
  s.meetings->resource_dir = [] { return std::optional<fs::path>(fs::path(BRINDOR_TEST_RESOURCES)); };
  auto loaded = s.call_json("recordings_dev_load_samples");
  ASSERT_EQ(loaded.size(), 1u);
  const std::string id = loaded[0];
  EXPECT_TRUE(library().read_manifest(id));
  // The new title marks the loaded copy, and the deletion moves it to the trash. The second load
  // must then give the same id with the sample's own title, which shows a fresh copy and not the
  // old one brought back.
  ASSERT_TRUE(s.call_json("recordings_rename", {{"id", id}, {"title", "Mine now"}}).is_object());
  ASSERT_EQ(s.call("recordings_delete", {{"id", id}}), "null");
  EXPECT_EQ(s.call_json("recordings_dev_load_samples"), loaded);
  EXPECT_NE(library().read_manifest(id)->title, "Mine now");
  EXPECT_EQ(s.call("recordings_trash_list"), "[]") << "the trashed copy was purged";
}

// The input stream's muted flag in a live state.
std::optional<bool> input_muted(const util::Json& state) {
  // Without an input stream the result is nullopt, which equals neither true nor false, so a state
  // lacking the stream fails both kinds of check. A stream that has no muted field counts as not
  // muted.
  for (const auto& stream : state.value("streams", util::Json::array())) {
    if (stream.value("id", "") == "input") return stream.value("muted", false);
  }
  return std::nullopt;
}

TEST(MeetingLiveCommands, MutingAndTheSystemAudioAsk) {
  {
    // Without a recorder both commands answer not_built. The block ends this shell, and with it
    // its HOME, before the next one is made.
    MeetingShell s(core::bundle::kDeveloperId, false);
    EXPECT_EQ(s.call("recordings_set_muted", {{"stream", "input"}, {"muted", true}}), error_of("not_built", "capture"));
    EXPECT_EQ(s.call("recordings_ask_system_audio"), error_of("not_built", "capture"));
  }
  MeetingShell s(core::bundle::kDeveloperId);
  EXPECT_EQ(s.call("recordings_ask_system_audio"), R"("passed")");
  // The fake devices are shared with the recorder, so the new probe result counts from the next
  // ask. A refusal is an ordinary reply and not an error, which is why the text is a quoted JSON
  // string.
  s.devices->set_probe(recordings::capture::Probe::refused("tap", -1));
  EXPECT_EQ(s.call("recordings_ask_system_audio"), R"("refused")");
  EXPECT_EQ(s.call("recordings_set_muted", {{"stream", "input"}, {"muted", true}}),
            error_of("invalid", "not_recording"));

  auto started = s.call_json("recordings_start", {{"kind", "video_call"}, {"voice", false}});
  ASSERT_TRUE(started.is_object()) << started.dump();
  // The same ask that answered a moment ago is busy while a recording runs.
  EXPECT_EQ(s.call("recordings_ask_system_audio"), error_of("busy", "recording"));
  auto muted = s.call_json("recordings_set_muted", {{"stream", "input"}, {"muted", true}});
  ASSERT_TRUE(muted.is_object()) << muted.dump();
  EXPECT_EQ(muted["id"], started["id"]);
  // The mute command replies with the full live state, the same document recordings_live_state
  // gives, so a caller needs no second request.
  EXPECT_EQ(muted, s.call_json("recordings_live_state"));
  EXPECT_EQ(input_muted(muted), true);
  auto unmuted = s.call_json("recordings_set_muted", {{"stream", "input"}, {"muted", false}});
  EXPECT_EQ(input_muted(unmuted), false);
  // Muting the output must leave the input's flag at the false set just before. Looking at the
  // input, not the output, is what shows the two streams are kept apart.
  EXPECT_EQ(input_muted(s.call_json("recordings_set_muted", {{"stream", "output"}, {"muted", true}})), false)
      << "the other stream";
  ASSERT_TRUE(s.call_json("recordings_stop").is_object());
}

}  // namespace
}  // namespace brindor::app::commands
