// The Recently deleted, clear and keep-history rows of the command table,
// called as the pages call them over the headless shell.
#include <gtest/gtest.h>

#include <mutex>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/history_commands.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/held_delete.h"
#include "history/archive.h"
#include "history/command_bodies.h"
#include "history/history.h"
#include "history/pending.h"
#include "history/vocab_hooks.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "trash_fixture.h"

namespace brindor::history::test {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Turns success and failure into one string, so a single comparison covers both. An error that is
// a JSON string is shown without its quotes; other errors keep their JSON text.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// Records what vocabulary learning was told, then does what the application does today.
class RecordingLearner final : public vocab_hooks::Learner {
 public:
  // Each time gets an entry of its own, and an empty list leaves no trace in calls.
  void on_history_rows_deleted(const std::vector<int64_t>& ts) override {
    std::lock_guard lock(mu);
    for (auto t : ts) calls.push_back("deleted " + std::to_string(t));
  }
  // The lock covers only the note. It is released before the files are removed, so the mutex is
  // not held during disk work.
  void clear_vocab_discovery_artifacts() override {
    {
      std::lock_guard lock(mu);
      calls.push_back("clear artifacts");
    }
    files.clear_vocab_discovery_artifacts();
  }
  void on_history_text_cleared() override {
    std::lock_guard lock(mu);
    calls.push_back("text cleared");
  }
  std::mutex mu;
  std::vector<std::string> calls;
  // Does the real removals, so the tests can check the disk as well as the calls.
  vocab_hooks::FileRemovals files;
};

// Runs each command through the whole path: shell, dispatcher, command table and history. The
// files are prepared and checked through the TrashTest helpers, while commands are sent with
// call(). Events and learner calls are collected on the side, because a command's answer does not
// show them.
class TrashCommandsTest : public TrashTest {
 protected:
  void SetUp() override {
    ctx_ = std::make_shared<app::AppContext>();
    ctx_->state = std::make_shared<core::state::AppState>();
    // The commands get a copy of the fixture's History. Copies share their tables, so both work on
    // the same state.
    ctx_->history = std::make_shared<History>(history_);
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::Services services;
    services.vocabulary = learner_;
    app::commands::add_history_commands(*table, services);
    runtime_ = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
    shell::Builder builder;
    // The context and the handler must be in the builder before the shell is built; listeners are
    // added once it is running.
    builder.manage(ctx_);
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime_));
    shell_.build(builder);
    shell_.start();
    // Both event names feed one list, so a test can check the order between them and not just that
    // each arrived.
    for (std::string_view name : {history::archive::kArchiveChanged, std::string_view("history_cleared")}) {
      shell_.handle().listen(std::string(name), [this](const shell::Event& e) {
        std::lock_guard lock(mu_);
        events_.push_back(e.name);
      });
    }
  }

  // Waits for the answer and then settles the shell, so that take_events() can be called straight
  // after it. Names and arguments are those a page would send, and the answer is compared as JSON
  // text: "null", "true" or "[]".
  std::string call(std::string name, util::Json args = util::Json::object()) {
    auto reply = shell_.handle().invoke("manage", std::move(name), std::move(args)).get();
    shell_.settle();
    return reply_text(reply);
  }
  // Empties the list as it reads it, so each call shows only the events since the one before.
  std::vector<std::string> take_events() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  fs::path trash_audio_dir() const { return history_.trash_audio_dir(); }
  // The ids come in the order of the list command, and the tests index into them by that order.
  std::vector<std::string> trash_ids() {
    std::vector<std::string> ids;
    for (const auto& row : util::Json::parse(call("history_trash_list"))) ids.push_back(row["id"].get<std::string>());
    return ids;
  }

  std::shared_ptr<RecordingLearner> learner_ = std::make_shared<RecordingLearner>();
  std::shared_ptr<app::AppContext> ctx_;
  std::shared_ptr<util::Runtime> runtime_;
  shell::test::RunningShell shell_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

TEST_F(TrashCommandsTest, ClearSendsBothEventsInOrderAndTheTrashListsWhatMoved) {
  put_history({line_of(10, "one", "S1"), line_of(20, "two")});
  put_clip(archive_folder(), "S1");
  // A failed clip has no history row, yet clearing must move it to the trash as well. It becomes
  // the third entry below, with an empty text.
  const pending::PendingClip clip{"P", 5, 1200, 10, "en", "transcribe_failed", 6};
  ASSERT_TRUE(pending::save("P", std::vector<uint8_t>{1, 2}, clip));

  EXPECT_EQ(call("clear_history"), "null");
  EXPECT_EQ(take_events(), (Events{"archive_changed", "history_cleared"}));
  EXPECT_TRUE(ctx_->state->is_idle()) << "the claim was given back";
  EXPECT_EQ(call("list_history"), "[]");
  const auto rows = util::Json::parse(call("history_trash_list"));
  // Two history rows and the failed clip.
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> texts;
  for (const auto& row : rows) texts.push_back(row["text"].get<std::string>());
  // One deletion time (the clock stands still): newest ts first, the failed clip's capture last.
  EXPECT_EQ(texts, (std::vector<std::string>{"two", "one", ""})) << rows.dump();
  EXPECT_EQ(rows[2]["duration_ms"], 1200) << "the leftover's own duration";
  // Row 1 is "one", the entry whose session S1 has a clip in the archive.
  EXPECT_EQ(rows[1]["has_audio"], true);
}

TEST_F(TrashCommandsTest, ClearIsRefusedWithoutEventsWhileAFailedClipIsRetried) {
  put_history({line_of(10, "stays")});
  // The claim is held until release(), and clearing needs the same state to be free.
  auto retry = ctx_->state->try_start_retry("P");
  ASSERT_TRUE(retry);
  EXPECT_EQ(call("clear_history"), "error: Brindor is busy transcribing; try again in a moment.");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(file_lines(history_path()).size(), 1u);
  // The refusal comes before any work: no event, no lost row, and not even the trash folder is
  // created.
  EXPECT_FALSE(fs::exists(history_.trash_dir()));
  retry->release();
  // The same call succeeds once the claim is released, so the claim alone caused the refusal.
  EXPECT_EQ(call("clear_history"), "null");
}

TEST_F(TrashCommandsTest, AFailedClearStillSendsBothEventsAndAnswersItsText) {
  put_history({line_of(10, "stays")});
  // A folder stands where the journal file belongs, so writing that file fails.
  fs::create_directories(history_.trash_rows_path());  // no journal can be written
  const auto reply = call("clear_history");
  EXPECT_TRUE(reply.starts_with("error: ")) << reply;
  EXPECT_EQ(take_events(), (Events{"archive_changed", "history_cleared"}));
  // The row is still in the history, so a failed journal write does not cost any text.
  EXPECT_EQ(file_lines(history_path()).size(), 1u);
}

TEST_F(TrashCommandsTest, DeleteTellsTheLearnerOnlyWhenRowsMoved) {
  put_history({line_of(10, "a", "S1"), line_of(10, "b"), line_of(20, "c")});
  put_clip(archive_folder(), "S1");
  // No row has ts 99, so the answer is false and the learner hears nothing. A null archiveSession
  // is accepted like a missing one.
  EXPECT_EQ(call("delete_history_entry", {{"ts", 99}, {"archiveSession", nullptr}}), "false");
  EXPECT_TRUE(learner_->calls.empty());
  EXPECT_EQ(call("delete_history_entry", {{"ts", 10}, {"archiveSession", "S1"}}), "true");
  // Two rows share ts 10, but the learner is told about that time once.
  EXPECT_EQ(learner_->calls, (std::vector<std::string>{"deleted 10"}));
  EXPECT_TRUE(clip_in(trash_audio_dir(), "S1"));
  EXPECT_TRUE(take_events().empty()) << "a delete sends no event";
}

TEST_F(TrashCommandsTest, AnUnsafeArchiveSessionTrashesTheRowWithoutItsAudio) {
  put_history({line_of(10, "a", "S1")});
  put_clip(archive_folder(), "S1");
  // Each of these ids has a path part that could point outside the folder it is joined to. Only
  // the audio is left out because of it: the delete still answers true and the row still moves.
  for (const char* unsafe : {"../archive/S1", "a/S1", ".."}) {
    SCOPED_TRACE(unsafe);
    // The row is put back in each round, because the previous delete moved it to the trash.
    put_history({line_of(10, "a", "S1")});
    EXPECT_EQ(call("delete_history_entry", {{"ts", 10}, {"archiveSession", unsafe}}), "true");
    EXPECT_TRUE(clip_in(archive_folder(), "S1")) << "the clip stays in the archive";
  }
  for (const auto& row : util::Json::parse(call("history_trash_list"))) EXPECT_EQ(row["has_audio"], false);
}

TEST_F(TrashCommandsTest, RestoreAndPurgeAnswerAndSignalOnlyWhatTheyDid) {
  put_history({line_of(10, "a", "S1"), line_of(20, "b"), line_of(30, "c")});
  put_clip(archive_folder(), "S1");
  // The archiveSession argument can be left out altogether.
  for (int ts : {10, 20, 30}) ASSERT_EQ(call("delete_history_entry", {{"ts", ts}}), "true");
  // Newest first: ids[0] is ts 30, ids[1] is ts 20 and ids[2] is ts 10.
  auto ids = trash_ids();
  ASSERT_EQ(ids.size(), 3u);

  // Unknown ids and empty lists are not errors. Each command answers that it did nothing (false,
  // an empty list or 0), and no event follows.
  EXPECT_EQ(call("history_trash_restore", {{"id", "no-such-id"}}), "false");
  EXPECT_EQ(call("history_trash_restore_all", {{"ids", util::Json::array()}}), "[]");
  EXPECT_EQ(call("history_trash_purge", {{"id", "no-such-id"}}), "false");
  EXPECT_EQ(call("history_trash_purge_all", {{"ids", util::Json::array()}}), "0");
  EXPECT_TRUE(take_events().empty());

  EXPECT_EQ(call("history_trash_restore", {{"id", ids[2]}}), "true");  // ts 10, with its clip
  EXPECT_EQ(take_events(), (Events{"archive_changed"}));
  EXPECT_TRUE(clip_in(archive_folder(), "S1"));
  // The answer lists only the ids that were restored, so the unknown one is missing from it and
  // does not stop the other. The event is sent although ts 20 was given no clip here.
  EXPECT_EQ(call("history_trash_restore_all", {{"ids", {ids[1], "no-such-id"}}}), util::Json({ids[1]}).dump());
  EXPECT_EQ(take_events(), (Events{"archive_changed"}));
  EXPECT_EQ(file_lines(history_path()).size(), 2u);

  // This is ts 30, the only entry left after the two restores, so the trash ends up empty.
  EXPECT_EQ(call("history_trash_purge", {{"id", ids[0]}}), "true");
  EXPECT_TRUE(take_events().empty()) << "a purge sends no event";
  EXPECT_TRUE(trash_ids().empty());
}

TEST_F(TrashCommandsTest, HeldDeletesAreKeptByKeyAndReleased) {
  const fs::path file = core::paths::app_data_dir() / "held_history_deletes.json";
  EXPECT_EQ(call("release_history_delete", {{"key", "nothing"}}), "null");
  EXPECT_FALSE(fs::exists(file)) << "a release of a key not held writes nothing";

  EXPECT_EQ(call("hold_history_delete", {{"hold", {{"key", "k1"}, {"historyTs", 10}, {"archiveSession", "S1"}}}}),
            "null");
  EXPECT_EQ(call("hold_history_delete", {{"hold", {{"key", "k2"}, {"pendingSession", "P"}}}}), "null");
  // The null historyTs counts as not given. The new entry replaces the old one as a whole, so
  // neither the time nor the archive session of the first k1 survives.
  EXPECT_EQ(call("hold_history_delete", {{"hold", {{"key", "k1"}, {"cancelledRecording", "C"}, {"historyTs", nullptr}}}}),
            "null");
  // The replaced entry moves to the end, which is why k2 now comes first.
  EXPECT_EQ(read_file(file), R"([{"key":"k2","pendingSession":"P"},{"key":"k1","cancelledRecording":"C"}])")
      << "the same key again replaces the earlier entry";

  const auto before = read_file(file);
  // Releasing an unknown key while others are held is no error and leaves the file byte for byte
  // the same.
  EXPECT_EQ(call("release_history_delete", {{"key", "k3"}}), "null");
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(call("release_history_delete", {{"key", "k1"}}), "null");
  EXPECT_EQ(read_file(file), R"([{"key":"k2","pendingSession":"P"}])");
  EXPECT_EQ(call("release_history_delete", {{"key", "k2"}}), "null");
  EXPECT_FALSE(fs::exists(file)) << "the last release removes the file";

  // The first message is about the argument as a whole, the next one about a single field. The
  // text "10" is not converted to a number.
  EXPECT_EQ(call("hold_history_delete", {{"hold", "x"}}),
            "error: invalid args `hold` for command `hold_history_delete`: invalid type: string \"x\", expected struct "
            "HeldDelete");
  EXPECT_EQ(call("hold_history_delete", {{"hold", {{"key", "k"}, {"historyTs", "10"}}}}),
            "error: invalid args `hold` for command `hold_history_delete`: invalid type for `historyTs`, expected i64");
  // Ids name files when the delete is carried out: one that could leave its store is refused.
  EXPECT_EQ(call("hold_history_delete", {{"hold", {{"key", "k"}, {"historyTs", 10}, {"archiveSession", "../x"}}}}),
            "error: invalid session id");
  EXPECT_EQ(call("hold_history_delete", {{"hold", {{"key", "k"}, {"cancelledRecording", "a/b"}}}}),
            "error: invalid session id");
  // None of the four refused calls wrote anything, so the arguments are checked before the record
  // is touched.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(TrashCommandsTest, AnUnreadableHeldDeleteFileCountsAsEmpty) {
  const fs::path file = core::paths::app_data_dir() / "held_history_deletes.json";
  write_file(file, "{broken");
  // A key alone is enough for an entry. The broken content is not merged or kept; the file then
  // holds just the new entry.
  EXPECT_EQ(call("hold_history_delete", {{"hold", {{"key", "k"}}}}), "null");
  EXPECT_EQ(read_file(file), R"([{"key":"k"}])");
  EXPECT_TRUE(logged("held history deletes: unreadable record dropped ("));
}

TEST_F(TrashCommandsTest, TurningHistoryOffScrubsOnceAndOnlyFromOn) {
  const auto data = core::paths::app_data_dir();
  // Called twice: once before the switch, to show that the files are removed, and once after it,
  // to show that a repeated "off" leaves them alone.
  auto put_artifacts = [&] {
    for (auto name : vocab_hooks::kDiscoveryFiles) write_file(data / name, "text of a dictation");
    write_file(data / vocab_hooks::kSentLogFolder / "1.json", "sent text");
  };
  put_clip(archive_folder(), "S1", /*comparison=*/true, 5, /*labelled=*/true);
  put_artifacts();

  EXPECT_EQ(call("get_keep_history"), "true");
  EXPECT_EQ(call("set_keep_history", {{"value", true}}), "null");
  EXPECT_TRUE(learner_->calls.empty()) << "on to on only stores";
  EXPECT_TRUE(fs::exists(archive_folder() / "S1.comparison.json"));

  EXPECT_EQ(call("set_keep_history", {{"value", false}}), "null");
  EXPECT_EQ(call("get_keep_history"), "false");
  // The switch asks for the artifacts to be cleared and nothing more: "text cleared" is not among
  // the calls.
  EXPECT_EQ(learner_->calls, (std::vector<std::string>{"clear artifacts"}));
  for (auto name : vocab_hooks::kDiscoveryFiles) EXPECT_FALSE(fs::exists(data / name)) << name;
  EXPECT_FALSE(fs::exists(data / vocab_hooks::kSentLogFolder));
  EXPECT_FALSE(fs::exists(archive_folder() / "S1.comparison.json"));
  // This setup has no supervisor, so the log line is the visible sign that the restart was
  // reached.
  EXPECT_TRUE(logged("privacy: no sidecar supervisor to restart after History off")) << "the restart was asked for";

  put_artifacts();
  EXPECT_EQ(call("set_keep_history", {{"value", false}}), "null");
  EXPECT_EQ(learner_->calls.size(), 1u) << "off to off only stores";
  // The file written back after the first switch is still there, because only the step from on to
  // off removes anything.
  EXPECT_TRUE(fs::exists(data / vocab_hooks::kSuggestionsFile));
}

TEST_F(TrashCommandsTest, TurningHistoryOffLeavesNoTranscriptInTheArchiveOrTheTrashAudio) {
  const std::string secret = "the secret transcript";
  // Puts the same text in each place a clip can carry it: a transcript version, the ground truth
  // and the comparison file. A single search for it then covers them all.
  auto clip_with_text = [&](const fs::path& dir, const std::string& stem) {
    archive::ArchiveEntry e{stem, 5, 1000, 7, "en", {{secret, "mlx_local", 3, 5, "model-a"}}, secret, 6};
    write_file(dir / (stem + ".wav"), std::string(44, '\0'));
    write_file(dir / (stem + ".json"), e.to_json().dump(2));
    write_file(dir / (stem + ".comparison.json"), R"({"text":")" + secret + "\"}");
  };
  clip_with_text(archive_folder(), "S1");
  // The trash audio has to be scrubbed too, since a deleted clip keeps its sidecar there.
  clip_with_text(trash_audio_dir(), "S2");
  // A sidecar that does not parse cannot have just its texts blanked, so the whole file goes.
  write_file(archive_folder() / "S3.json", "{" + secret);  // unreadable: removed

  EXPECT_EQ(call("set_keep_history", {{"value", false}}), "null");
  for (const auto& dir : {archive_folder(), trash_audio_dir()}) {
    // Searches the bytes of every file in both folders, so a copy of the text in an unexpected
    // file would fail the test as well.
    for (const auto& [name, bytes] : tree_of(dir)) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << dir / name;
      EXPECT_FALSE(name.ends_with(".comparison.json")) << name;
    }
  }
  EXPECT_FALSE(fs::exists(archive_folder() / "S3.json"));
  auto kept = archive::read_sidecar(archive_folder(), "S1");
  ASSERT_TRUE(kept);
  // The version stays in the list with its text emptied, so the record of which model ran is kept.
  // The ground truth and its labelling time are removed together.
  ASSERT_EQ(kept->versions.size(), 1u);
  EXPECT_EQ(kept->versions[0].text, "");
  EXPECT_EQ(kept->versions[0].model_key, "model-a") << "everything but the texts stays";
  EXPECT_EQ(kept->ground_truth, std::nullopt);
  EXPECT_EQ(kept->labeled_at, std::nullopt);
}

TEST_F(TrashCommandsTest, TextFileRemovalsGoOnPastAFailureAndAMissingFile) {
  const auto dir = data_dir() / "texts";
  write_file(dir / "stuck" / "inside", "x");  // a folder with content cannot be removed as a file
  write_file(dir / "last.jsonl", "text");
  // The order matters: the missing file and the failing folder come first, so the last file is
  // removed only if the loop carries on past both.
  bodies::remove_history_text_files({dir / "missing.json", dir / "stuck", dir / "last.jsonl"});
  EXPECT_FALSE(fs::exists(dir / "last.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "stuck"));
  // A missing file is already in the wanted state and is not logged, which leaves one message, for
  // the folder.
  EXPECT_EQ(count_logged("vocab: could not remove "), 1u) << "only the real failure is logged";
}

}  // namespace
}  // namespace brindor::history::test
