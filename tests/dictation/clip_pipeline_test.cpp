// Whole clips through the pipeline with a scripted first transcription:
// delivery and its stores, empty transcripts, drops, failures with their
// codes and retry offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/events.h"
#include "core/secrets.h"
#include "dictation/take.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/pending.h"
#include "platform/sim/sim_system_tools.h"
#include "take_rig.h"
#include "util/json.h"

namespace brindor::dictation::test {
namespace {

namespace fs = std::filesystem;
using E = core::error::ClientError;

// Starts a take, feeds it, stops it and waits for the session to end.
std::string take(TakeRig& rig, const std::vector<int16_t>& samples) {
  // The checks here are EXPECTs because ASSERT macros can't be used in a function that returns a
  // value. A failed step is reported, but the rest still runs.
  EXPECT_TRUE(rig.invoke("start_recording").has_value());
  // The id is read while the take is live; tests need it afterwards to find the clip's files and
  // its archive entry.
  const auto session = rig.ctx->state->snapshot().session_id.value_or("");
  EXPECT_TRUE(rig.feed(samples));
  EXPECT_TRUE(rig.invoke("stop_recording").has_value());
  EXPECT_TRUE(eventually([&] { return rig.idle(); }));
  rig.shell.settle();
  return session;
}

// Returns one parsed object for each time the event was emitted, so the size of the result is also
// the number of emissions.
std::vector<util::Json> parsed(TakeRig& rig, const std::string& event) {
  std::vector<util::Json> out;
  for (const auto& p : rig.payloads(event)) out.push_back(util::Json::parse(p));
  return out;
}

// True only if both the audio and its JSON are there. False means that at least one is missing, so
// a test that needs both gone has to check each path.
bool has_pair(const std::string& session) {
  return fs::exists(history::pending::pending_dir() / (session + ".wav")) &&
         fs::exists(history::pending::pending_dir() / (session + ".json"));
}

size_t sounds(TakeRig& rig) {
  // The cast is unchecked and holds only because the rig runs on the simulated platform.
  return static_cast<platform::sim::SimSystemTools&>(*rig.platform->system_tools).sounds_played().size();
}

// Builds a scripted result for a failed first transcription; saying() is its counterpart for
// success. A test queues one for each clip it feeds.
LadderOutcome failing(E error) {
  LadderOutcome out;
  out.result = std::unexpected(std::move(error));
  return out;
}

LadderOutcome saying(std::string text) {
  LadderOutcome out;
  out.result = inference::transport::TranscribeOutcome{std::move(text), 30.0, "mlx_local", std::nullopt, {}, std::nullopt};
  return out;
}

TEST(ClipPipeline, ADeliveredClipIsPastedRecordedAndArchived) {
  TakeRig rig;
  rig.transcriber->queue(saying("hello there"));
  rig.start();
  const auto session = take(rig, tone(400));

  EXPECT_EQ(rig.handler->texts(), (std::vector<std::string>{"hello there"}));
  EXPECT_EQ(rig.takes->last_pasted.get(), "hello there");
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"ok"}));
  ASSERT_EQ(rig.ctx->history->list(std::nullopt).size(), 1u);
  // The archive step may still be running when the recorder is idle again, so the test waits for
  // its event before it looks into the folder.
  ASSERT_TRUE(eventually([&] { return !parsed(rig, "archive_changed").empty(); }));
  const auto kept = history::archive::list_in(history::archive::archive_dir());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].session_id, session);
  ASSERT_EQ(kept[0].versions.size(), 1u);
  EXPECT_EQ(kept[0].versions[0].text, "hello there");
  // Once the archive has the clip, its record in the failed-clip store must be gone, or the clip
  // would be listed as failed although it was delivered.
  EXPECT_FALSE(fs::exists(history::pending::pending_dir() / (session + ".json")));
  EXPECT_EQ(rig.ctx->state->last_session()->outcome.kind, core::state::SessionOutcome::Kind::Delivered);
}

TEST(ClipPipeline, WithTheArchiveKeptForeverADeliveredClipAnnouncesTheArchiveAndRemovesNothing) {
  TakeRig rig;
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
    d.privacy.archive_retention_days = core::secrets::kRetentionForever;
    return {};
  }));
  const auto now = static_cast<int64_t>(util::unix_seconds(util::system_clock().now()));
  history::archive::ArchiveEntry old;
  old.session_id = "aged";
  // The entry is dated 400 days back, at 86,400 seconds a day, which only a retention without end
  // or one of more than 400 days would spare.
  old.captured_at = now - 400 * 86'400;
  old.duration_ms = 1000;
  ASSERT_TRUE(history::archive::save("aged", std::vector<uint8_t>{1, 0, 2, 0}, old));
  // The marker file gets the same age as the entry, so neither of them looks recent to the
  // retention step.
  testing::write_file(history::archive::archive_dir() / ".retention-start", std::to_string(now - 400 * 86'400));
  rig.transcriber->queue(saying("kept forever"));
  rig.start();
  const auto session = take(rig, tone(400));

  ASSERT_TRUE(eventually([&] { return !parsed(rig, "archive_changed").empty(); }));
  std::vector<std::string> kept;
  for (const auto& e : history::archive::list_in(history::archive::archive_dir())) kept.push_back(e.session_id);
  // Both lists are sorted because only the set of kept entries matters, not the order in which
  // they are listed.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected{"aged", session};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
}

TEST(ClipPipeline, AFailedArchiveAdoptKeepsTheOnlyCopyInTheFailedClipStore) {
  TakeRig rig;
  rig.transcriber->queue(saying("keep me"));
  fs::create_directories(history::archive::archive_dir().parent_path());
  // A regular file where the archive folder belongs makes it impossible to store anything there.
  // The text is still delivered, and the clip has to stay in the failed-clip store.
  testing::write_file(history::archive::archive_dir(), "not a folder");
  rig.start();
  const auto session = take(rig, tone(400));

  EXPECT_EQ(rig.handler->texts(), (std::vector<std::string>{"keep me"}));
  EXPECT_TRUE(has_pair(session));
}

TEST(ClipPipeline, WithRecentAudioOffNothingStaysBehind) {
  TakeRig rig;
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
    // With this switch off, neither store may keep audio. The archive event is still emitted, and
    // the test waits for it so that the checks for absence don't run too early.
    d.privacy.keep_recovery_audio = false;
    return {};
  }));
  rig.start();
  const auto session = take(rig, tone(400));

  ASSERT_EQ(rig.handler->texts().size(), 1u);
  EXPECT_TRUE(eventually([&] { return !parsed(rig, "archive_changed").empty(); }));
  EXPECT_FALSE(fs::exists(history::pending::pending_dir() / (session + ".wav")));
  EXPECT_FALSE(fs::exists(history::pending::pending_dir() / (session + ".json")));
  EXPECT_TRUE(history::archive::list_in(history::archive::archive_dir()).empty());
}

TEST(ClipPipeline, AnEmptyTranscriptIsAnnouncedPastesNothingAndLeavesNoClip) {
  TakeRig rig;
  // An empty transcript is a success, not an error: the event goes out with a word count of 0, the
  // trace ends with "ok_empty" and telemetry counts it as Empty. Only the paste is skipped.
  rig.transcriber->queue(saying(""));
  rig.start();
  const auto session = take(rig, tone(400));

  EXPECT_TRUE(rig.handler->texts().empty());
  const auto transcripts = parsed(rig, "transcript");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0]["text"], "");
  EXPECT_EQ(transcripts[0]["word_count"], 0);
  EXPECT_FALSE(has_pair(session));
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"ok_empty"}));
  EXPECT_EQ(rig.telemetry->outcomes(), (std::vector<DictationOutcome>{DictationOutcome::Empty}));
}

TEST(ClipPipeline, ASilentClipIsDroppedWithItsCueAndLeavesNoClip) {
  TakeRig rig;
  rig.start();
  // 16 samples make a millisecond, so this is 400 ms of zeros: long enough to get past the minimum
  // duration and be judged for silence.
  const auto session = take(rig, std::vector<int16_t>(16 * 400, 0));

  // The drop comes before transcription, so the engine is never asked. The user gets a cue and one
  // sound instead of a voice_error.
  EXPECT_EQ(rig.transcriber->calls(), 0u);
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"cancelled:silent_audio"}));
  const auto cues = parsed(rig, "capture_cue");
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0]["kind"], "mic_silent");
  EXPECT_TRUE(parsed(rig, "voice_error").empty());
  EXPECT_FALSE(has_pair(session));
  EXPECT_EQ(sounds(rig), 1u);
  EXPECT_EQ(rig.telemetry->outcomes(), (std::vector<DictationOutcome>{DictationOutcome::Skipped}));
}

TEST(ClipPipeline, FailuresKeepTheClipWithTheirCode) {
  struct Row {
    const char* name;
    LadderOutcome outcome;
    bool ready;
    const char* code;       // voice_error code and the stored error_code
    const char* telemetry;  // recorded by the supervision task
  };
  // Not const, because each outcome is moved out of its row into the transcriber.
  Row rows[] = {
      {"transport", failing(E::transport("connection reset")), true, "transcribe_failed", "transport_failed"},
      {"backend", failing(E::backend("500")), true, "transcribe_failed", "backend_error"},
      {"model missing", failing(E::model_not_installed("parakeet")), true, "model_not_installed",
       "model_not_installed"},
      {"sidecar never ready", saying("unused"), false, "inference_not_ready", "inference_not_ready"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a rig of its own, so the counts of events, sounds and stored clips below start
    // from nothing.
    TakeRig rig;
    rig.engine->ready = row.ready;
    rig.transcriber->queue(std::move(row.outcome));
    rig.start();
    const auto session = take(rig, tone(400));

    const auto errors = parsed(rig, "voice_error");
    // The same code must appear in the error event, the stored clip, the announcement of that clip
    // and the trace. Only telemetry may use a finer one.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], row.code);
    EXPECT_TRUE(has_pair(session));
    const auto stored = history::pending::list();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].error_code, row.code);
    const auto announced = parsed(rig, "pending_clip");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["error_code"], row.code);
    EXPECT_TRUE(rig.handler->texts().empty());
    EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{row.code}));
    // Telemetry is written by another task and may arrive after the take has ended, so it is
    // polled.
    EXPECT_TRUE(eventually([&] { return rig.telemetry->errors() == std::vector<std::string>{row.telemetry}; }));
    EXPECT_EQ(sounds(rig), 1u);
    // If the engine never becomes ready, the clip fails before transcription and the queued
    // outcome stays unused.
    EXPECT_EQ(rig.transcriber->calls(), row.ready ? 1u : 0u);
    EXPECT_EQ(rig.ctx->state->last_session()->outcome.kind, core::state::SessionOutcome::Kind::Nothing);
  }
}

TEST(ClipPipeline, AnOnDeviceStopOffersARetryOnlyWhenTheFailedEngineIsKnown) {
  struct Row {
    const char* name;
    std::optional<std::string> error_engine;
    std::optional<std::string> catalog_engine;
    std::optional<std::string> reported_at_ready;
    std::optional<std::string> offered;  // the failed engine the offer names
  };
  // The engine's name is looked up in three places in turn: the error itself, with spaces trimmed,
  // then the catalog, then the key reported at ready. The first two rows also set "fake-model" as
  // the key at ready, to show that it doesn't win over a better source.
  const Row rows[] = {
      {"named by the error", " parakeet-v3 ", std::nullopt, "fake-model", "parakeet-v3"},
      {"from the catalog", std::nullopt, "qwen3-asr-small", "fake-model", "qwen3-asr-small"},
      {"catalog down: the key reported at ready", std::nullopt, std::nullopt, "parakeet-ready", "parakeet-ready"},
      {"unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TakeRig rig;
    rig.engine->active_model = row.catalog_engine;
    rig.engine->loaded_key = row.reported_at_ready;
    rig.transcriber->queue(failing(E::on_device_stopped("ceiling", row.error_engine, core::state::GuardCause::Timeout)));
    rig.start();
    const auto session = take(rig, tone(400));

    const auto errors = parsed(rig, "voice_error");
    ASSERT_EQ(errors.size(), 1u);
    const auto last = rig.ctx->state->last_session();
    ASSERT_TRUE(last);
    if (row.offered) {
      // With a known engine, the code becomes "on_device_failed" and the cause moves into the
      // message. The session outcome keeps the engine's name, which the event doesn't carry.
      EXPECT_EQ(errors[0].dump(), R"({"code":"on_device_failed","message":"timeout","paste_hotkey":"Control+Cmd+KeyV"})");
      EXPECT_EQ(last->outcome.kind, core::state::SessionOutcome::Kind::Failed0);
      EXPECT_EQ(last->outcome.text, *row.offered);
    } else {
      // Without a name there is nothing to retry against, so the plain cause is reported and the
      // session records no failed engine.
      EXPECT_EQ(errors[0]["code"], "timeout");
      EXPECT_EQ(last->outcome.kind, core::state::SessionOutcome::Kind::Nothing);
    }
    // The stored clip keeps the real cause whether or not a retry was offered.
    EXPECT_EQ(history::pending::list().at(0).error_code, "timeout");
    EXPECT_TRUE(has_pair(session));
  }
}

TEST(ClipPipeline, APasteFailureIsReportedAndTheTextStillCounts) {
  TakeRig rig;
  // Only the paste step fails here. The transcript event and the history row must still be there,
  // so the text isn't lost, while telemetry counts the take as Failed.
  rig.handler->fail_with(E::paste("no front application"));
  rig.transcriber->queue(saying("lost paste"));
  rig.start();
  take(rig, tone(400));

  const auto errors = parsed(rig, "voice_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "paste_failed");
  // The message is the error's full text, including the prefix for its kind, not just the reason
  // passed in.
  EXPECT_EQ(errors[0]["message"], "paste error: no front application");
  EXPECT_EQ(parsed(rig, "transcript").size(), 1u);
  EXPECT_EQ(rig.ctx->history->list(std::nullopt).size(), 1u);
  EXPECT_EQ(sounds(rig), 1u);
  EXPECT_EQ(rig.telemetry->outcomes(), (std::vector<DictationOutcome>{DictationOutcome::Failed}));
}

// A history that cannot take the row does not lose the transcript: the clip
// stays in the failed-clip store with its text, and the archive step that
// would remove it is skipped.
TEST(ClipPipeline, AFailedHistoryAppendKeepsTheClipAndItsText) {
  TakeRig rig;
  const auto unwritable = rig.home.path() / "history-is-a-folder";
  // A folder with the name of the history file can't be opened for appending, which makes the
  // append fail.
  fs::create_directories(unwritable / "history.jsonl");
  rig.ctx->history = std::make_shared<history::History>(unwritable / "history.jsonl");
  rig.transcriber->queue(saying("words worth keeping"));
  rig.start();
  const auto session = take(rig, tone(400));

  EXPECT_EQ(rig.handler->texts(), (std::vector<std::string>{"words worth keeping"}));
  ASSERT_TRUE(has_pair(session));
  const auto kept = history::pending::list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].session_id, session);
  // The transcript is stored with the clip because the history has no row to recover it from.
  EXPECT_EQ(kept[0].transcript, std::optional<std::string>("words worth keeping"));
  EXPECT_EQ(kept[0].error_code, "history_failed");
  EXPECT_TRUE(history::archive::list_in(history::archive::archive_dir()).empty());
  // The text reached the handler, so the session counts as delivered although its history row
  // failed.
  EXPECT_EQ(rig.ctx->state->last_session()->outcome.kind, core::state::SessionOutcome::Kind::Delivered);
}

// A take reads the settings file once, when it starts; the microphone choice
// on the audio thread (its first-run rule) and the archive step read it again
// at their own moments. Before the snapshot, the language and the
// keep-history switch were each read on their own.
TEST(ClipPipeline, ATakeReadsTheSettingsOnceBesidesTheMicrophoneChoiceAndTheArchiveStep) {
  TakeRig rig;
  rig.transcriber->queue(saying("counted"));
  rig.start();
  // Taken after start(), so that reads made while the rig starts up don't count.
  const uint64_t before = core::secrets::reads_so_far();
  take(rig, tone(400));
  // One read for the take's snapshot, one for the microphone choice and one for the archive step.
  // A fourth would mean that some step reads the settings by itself again and could see another
  // version than the rest of the take.
  EXPECT_EQ(core::secrets::reads_so_far() - before, 3u);
  EXPECT_EQ(rig.ctx->history->list(std::nullopt).size(), 1u);
}

// A setting changed while a take listens applies to the next take.
TEST(ClipPipeline, ASettingChangedDuringATakeAppliesToTheNextOne) {
  TakeRig rig;
  rig.transcriber->queue(saying("first"));
  rig.transcriber->queue(saying("second"));
  rig.start();
  // The steps are spelled out instead of calling take(), because the setting has to change between
  // start and stop.
  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
                doc.privacy.keep_history = false;
                return {};
              }).has_value());
  ASSERT_TRUE(rig.feed(tone(400)));
  ASSERT_TRUE(rig.invoke("stop_recording").has_value());
  ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  take(rig, tone(400));

  const auto rows = rig.ctx->history->list(std::nullopt);
  // Only the first take leaves a row: it started with history on and keeps that choice to its end,
  // while the second starts with history off.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "first");
}

// A pipeline that cannot be put on the pool gives the recorder back with its
// error event and releases the microphone, instead of leaving the take transcribing.
TEST(ClipPipeline, APipelineThatCannotStartGivesTheRecorderBack) {
  TakeRig rig;
  rig.start();
  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  ASSERT_TRUE(rig.feed(tone(400)));
  // Ending the listening directly leaves the recorder in Transcribing without starting a pipeline,
  // so the test can start its own with a spawner that fails.
  auto finished = rig.ctx->state->try_finish_listening_matching(std::nullopt);
  ASSERT_TRUE(finished);
  ASSERT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Transcribing);

  const auto app = rig.shell.handle();
  auto takes = rig.takes;
  // The callback is what gives the recorder back: it ends the session and then announces the new
  // state. It holds its own copies of the app handle and takes, so it doesn't depend on this
  // scope.
  ClipJob job{app, takes, finished->session_id, finished->elapsed_ms, std::nullopt, ClipRole::press(), nullptr,
              [app, takes](core::state::SessionOutcome outcome) {
                end_session(app, *takes, std::move(outcome));
                core::events::emit_state(app, *takes->state);
              }};
  // The spawner throws the same exception type as std::thread when no thread can be created.
  // spawn_clip_pipeline has to catch it and still run the job's ending, or the recorder would stay
  // in Transcribing.
  spawn_clip_pipeline(std::move(job), [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
  });

  EXPECT_TRUE(rig.idle());
  // The microphone stream may close a little after the recorder is idle, so its release is polled
  // for up to five seconds.
  EXPECT_TRUE(eventually([&] { return rig.host->open_streams() == 0; }, 5s));
  const auto errors = parsed(rig, "voice_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "audio_stop_failed");
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"error:audio_stop_failed"}));
  EXPECT_TRUE(rig.handler->texts().empty());
}

}  // namespace
}  // namespace brindor::dictation::test
