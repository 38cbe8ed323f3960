// The application's recovery host over the real stores of a temporary HOME:
// failed clips marked and released, history rows counted and written, the
// mirror's pair removed, a failed paste reported, and the settle's fold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/hosts/recovery_host.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dictation/long_recording.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/pending.h"
#include "mirror/recovery_audio.h"
#include "mirror/store_layout.h"
#include "take_rig.h"
#include "util/log.h"

namespace brindor::dictation::test {
namespace {

namespace fs = std::filesystem;

// The 500 ms agree with the audio that store() saves: 16000 bytes are 8000 samples of 16 bits,
// half a second at 16 kHz. Tests that need another error code overwrite "in_flight".
history::pending::PendingClip clip_of(const std::string& id) {
  history::pending::PendingClip clip;
  clip.session_id = id;
  clip.captured_at = 1767225600;
  clip.duration_ms = 500;
  clip.peak = 4000;
  clip.language = "en";
  clip.error_code = "in_flight";
  return clip;
}

inference::transport::TranscribeOutcome said(std::string text) {
  return {.text = std::move(text), .latency_ms = 80, .backend = "ws"};
}

// The take rig is declared first, so it is built before the turns and the host and destroyed after
// them.
struct HostRig {
  TakeRig rig;
  std::shared_ptr<dictation::long_recording::SegmentTurns> turns = std::make_shared<dictation::long_recording::SegmentTurns>();
  std::unique_ptr<app::hosts::AppRecoveryHost> host;

  HostRig() {
    rig.start();
    // Runs after the rig's start and takes the rig's own history and archive folder, so what the
    // host writes is what the tests read back. The count callback does nothing, as no test here
    // looks at usage counts.
    turns->stores.fix(dictation::long_recording::RecordingStores{
        .history = rig.ctx->history,
        .archive_dir = rig.ctx->history->archive_folder(),
        .pending_dir = history::pending::pending_dir(),
        .count = [](uint32_t, uint64_t) {},
        .keep_history = [] { return history::keep_history_now(); },
    });
    mirror::MirrorMeta meta;
    // This id decides which mirror files the host removes: X.f32 and X.json, but not Y.f32.
    meta.recording_id = "X";
    // The host is built as not ready and without a retry host, which the transcribe test relies
    // on. It shares the rig's takes, so the last pasted text can be read from the rig.
    host = std::make_unique<app::hosts::AppRecoveryHost>(app::hosts::AppRecoveryHost::Parts{
        .app = rig.shell.handle(), .takes = rig.takes, .meta = meta, .retry = nullptr, .turns = turns, .ready = false});
  }

  void store(const std::string& id) {
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(history::pending::save(id, std::vector<uint8_t>(16000, 1), clip_of(id)).has_value());
  }
  bool in_store(const std::string& id) {
    // Looks at the JSON half of the pair only; the WAV can be missing while the clip still counts
    // as stored.
    return fs::exists(history::pending::pending_dir() / (id + ".json"));
  }
  std::vector<std::string> archived() {
    std::vector<std::string> ids;
    for (const auto& e : history::archive::list_in(rig.ctx->history->archive_folder())) ids.push_back(e.session_id);
    return ids;
  }
};

TEST(AppRecoveryHost, RowsPresentCountsEachIdWithARowOnce) {
  HostRig r;
  for (const auto* id : {"X-r01", "X-r02"}) {
    history::HistoryEntry row;
    row.text = "t";
    row.session_id = id;
    ASSERT_TRUE(r.rig.ctx->history->append(row).has_value());
  }
  // X-r01 is asked for twice and X-r03 has no row, so the answer is 2: neither 3 for the repeated
  // id nor 4 for the length of the list.
  EXPECT_EQ(r.host->rows_present({"X-r01", "X-r02", "X-r03", "X-r01"}), 2u);
}

TEST(AppRecoveryHost, WriteRowKeepsTheSegmentAndWithHistoryOffOnlyEmitsTheTranscript) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  // The order matters because both passes share one sink. With history off first, its log line
  // would still be there in the second pass and break the check that it is absent.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "History on" : "History off");
    // A new rig for each pass starts with no events, so exactly one transcript is expected both
    // times.
    HostRig r;
    ASSERT_TRUE(core::secrets::set_keep_history(keep).has_value());
    r.host->write_row(clip_of("X-r02"), said("second part"), {"X-r", 2}, true, 2);
    // A segment row waits beside the history until the recording is folded.
    EXPECT_EQ(r.host->rows_present({"X-r02"}), keep ? 1u : 0u);
    EXPECT_EQ(sink->contains("session=X-r02 recovery wrote no History row (History off)"), !keep);
    const auto transcripts = r.rig.payloads("transcript");
    ASSERT_EQ(transcripts.size(), 1u);
    EXPECT_NE(transcripts[0].find("second part"), std::string::npos);
  }
  // The logger is global to the process, so the sink is taken out again before other tests run.
  util::log::install({});
}

TEST(AppRecoveryHost, MarkFailedRewritesTheClipAndTellsTheWindows) {
  HostRig r;
  r.store("X-r01");
  auto clip = clip_of("X-r01");
  clip.error_code = "paste_failed";
  r.host->mark_failed(clip);
  // The clip was stored as "in_flight"; reading the new code from the store shows that the file
  // was rewritten, not just the copy in memory.
  EXPECT_EQ(history::pending::list().at(0).error_code, "paste_failed");
  const auto events = r.rig.payloads("pending_clip");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"paste_failed\""), std::string::npos);
}

TEST(AppRecoveryHost, ReleaseArchivesWhatItCanReadWhileRecentAudioIsKeptAndAlwaysEmptiesTheStore) {
  struct Case {
    const char* name;
    bool keep_audio;
    bool samples_readable;
    bool archived;
  };
  // Archiving needs both the setting and readable samples. Each of the last two cases takes one of
  // them away, and the store must end up empty all the same.
  for (const Case c : {Case{"kept", true, true, true}, Case{"recent audio off", false, true, false},
                       Case{"samples gone", true, false, false}}) {
    SCOPED_TRACE(c.name);
    HostRig r;
    ASSERT_TRUE(mirror::recovery_audio::set_keep_recovery_audio(c.keep_audio).has_value());
    r.store("X-r01");
    // Only the WAV goes; the JSON stays, so the release still has a clip to clear.
    if (!c.samples_readable) fs::remove(history::pending::pending_dir() / "X-r01.wav");
    ASSERT_TRUE(r.host->release_pair(clip_of("X-r01"), said("kept words")).has_value());
    EXPECT_FALSE(r.in_store("X-r01"));
    EXPECT_EQ(r.archived(), c.archived ? std::vector<std::string>{"X-r01"} : std::vector<std::string>{});
  }
}

TEST(AppRecoveryHost, RemoveMirrorEmptiesTheCancelledAndTheRescueStores) {
  HostRig r;
  for (const auto& folder : {mirror::cancelled_dir(), mirror::rescue_dir()}) {
    fs::create_directories(folder);
    std::ofstream(folder / "X.f32") << "raw";
    std::ofstream(folder / "X.json") << "{}";
    // A file of another recording in the same folder shows that removal goes by id and does not
    // empty the folder.
    std::ofstream(folder / "Y.f32") << "raw";
  }
  r.host->remove_mirror();
  for (const auto& folder : {mirror::cancelled_dir(), mirror::rescue_dir()}) {
    EXPECT_FALSE(fs::exists(folder / "X.f32"));
    EXPECT_FALSE(fs::exists(folder / "X.json"));
    EXPECT_TRUE(fs::exists(folder / "Y.f32"));
  }
}

TEST(AppRecoveryHost, AFailedPasteIsReportedAndTheTextStillBecomesTheLastTranscript) {
  HostRig r;
  r.rig.handler->fail_with(core::error::ClientError::paste("no front application"));
  EXPECT_FALSE(r.host->paste("recovered words"));
  const auto errors = r.rig.payloads("voice_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("\"paste_failed\""), std::string::npos) << errors[0];
  // The text is remembered although the paste failed, so the user's words are not lost with it.
  EXPECT_EQ(r.rig.takes->last_pasted.get(), "recovered words");

  // Clears the scripted failure. Only the second text then appears in the handler's list, so the
  // failed one was not recorded there.
  r.rig.handler->fail_with(std::nullopt);
  EXPECT_TRUE(r.host->paste("second try"));
  EXPECT_EQ(r.rig.handler->texts(), std::vector<std::string>{"second try"});
}

TEST(AppRecoveryHost, WithoutAReadySidecarTranscribeAnswersNotRunningAtOnce) {
  HostRig r;
  const auto answer = r.host->transcribe(clip_of("X-r01"), std::vector<uint8_t>(3200, 1));
  ASSERT_FALSE(answer.has_value());
  // Both the kind and the detail text are checked, since the kind alone would not say that
  // readiness was the cause.
  EXPECT_EQ(answer.error().kind, core::error::ClientError::Kind::EngineNotRunning);
  EXPECT_NE(answer.error().display().find("engine did not become ready before recovery"), std::string::npos);
}

TEST(AppRecoveryHost, SettleFoldsTheRecoveredSegmentRowsIntoOneHistoryRow) {
  HostRig r;
  // The braces give the recording key and the segment number; the last two arguments say whether
  // this is the final segment and how many there are.
  r.host->write_row(clip_of("X-r01"), said("first"), {"X-r", 1}, false, 2);
  r.host->write_row(clip_of("X-r02"), said("second"), {"X-r", 2}, true, 2);
  ASSERT_EQ(r.host->rows_present({"X-r01", "X-r02"}), 2u);
  // The rows are counted as present but do not show in the list until settle folds them.
  EXPECT_TRUE(r.rig.ctx->history->list(std::nullopt).empty());
  r.host->settle("X-r", 2);
  const auto rows = r.rig.ctx->history->list(std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  // The texts are joined in segment order with one space, and the row carries the recording key,
  // not a segment's id.
  EXPECT_EQ(rows[0].text, "first second");
  EXPECT_EQ(rows[0].recording_id, "X-r");
}

}  // namespace
}  // namespace brindor::dictation::test
