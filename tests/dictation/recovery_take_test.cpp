// Recovery of cancelled takes through the command, in process: a spoken take
// started from the sim keyboard and cancelled with Esc keeps its audio in the
// mirror; the recovery transcribes it with the real voice-server and hands the
// text to the sim front application, the history or the clipboard. Also the
// refusals that leave the take untouched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/hosts/mirror_host.h"
#include "app/hosts/recovery_host.h"
#include "core/secrets.h"
#include "dictation/long_recording.h"
#include "dictation/recovery.h"
#include "history/history.h"
#include "history/pending.h"
#include "inference/sidecar_token.h"
#include "keyboard_rig.h"
#include "mirror/cleanup.h"
#include "mirror/readers.h"
#include "mirror/store_layout.h"
#include "platform/sim/sim_pasteboard.h"
#include "platform/sim/sim_workspace.h"
#include "scripted_host.h"
#include "take_rig.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::dictation::test {
namespace {

namespace testkit = voice_server::testkit;
using platform::TapEventType;

constexpr std::string_view kSentence = "we will ship the new version next week";

// The mirror's clean-ups on the rig's runtime; the rig has no sweep of its own.
class RigCleanup final : public mirror::CleanupHost {
 public:
  explicit RigCleanup(std::shared_ptr<util::Runtime> runtime) : runtime_(std::move(runtime)) {}
  void spawn_blocking(std::function<void()> task) override { runtime_->spawn_blocking(std::move(task)); }
  void sweep_recovery_stores() override {}

 private:
  std::shared_ptr<util::Runtime> runtime_;
};

// The first attempt goes to the real sidecar's dictation stream.
class LiveRetryHost final : public ladder::test::ScriptedHost {
 public:
  ladder::test::Attempt transcribe(const attempt_ladder::AttemptRequest& request, std::span<const uint8_t> audio,
                                   const inference::transport::ProgressCallback&) override {
    return inference::transport::transcribe(request.server, request.session_id, request.language, audio);
  }
};

std::vector<int16_t> samples_of(const std::string& pcm) {
  std::vector<int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

bool kept_in_mirror(const std::string& id) {
  return std::filesystem::exists(mirror::cancelled_dir() / (id + ".f32")) &&
         std::filesystem::exists(mirror::cancelled_dir() / (id + ".json"));
}

// A take rig with the disk mirror, the pasting handler over the sim desktop,
// the recording stores and the live sidecar behind the recovery's attempt.
struct RecoveryRig {
  TakeRig rig;
  std::optional<testkit::ServerProcess> server;
  std::optional<std::filesystem::path> wav;
  std::string skipped;

  RecoveryRig() {
    auto spoken = testkit::speak_to_wav(std::string(kSentence), rig.home.path() / "sentence.wav");
    if (!spoken) {
      skipped = "no flite: " + spoken.error();
      return;
    }
    wav = *spoken;
    auto started = rig.start_voice_server();
    if (!started) {
      skipped = "voice-server did not start: " + started.error();
      return;
    }
    server.emplace(std::move(*started));
    rig.ctx->transcript_handler = std::make_shared<PasteIntoActiveApp>(rig.platform);
    rig.ctx->retry_host = std::make_shared<LiveRetryHost>();
    rig.ctx->segment_turns = std::make_shared<dictation::long_recording::SegmentTurns>();
    rig.ctx->segment_turns->stores.fix(dictation::long_recording::RecordingStores{
        .history = rig.ctx->history,
        .archive_dir = rig.ctx->history->archive_folder(),
        .pending_dir = history::pending::pending_dir(),
        .count = [](uint32_t, uint64_t) {},
        .keep_history = [] { return history::keep_history_now(); },
    });
    rig.services->mirror = std::make_shared<app::hosts::DiskTakeMirror>(std::make_shared<RigCleanup>(rig.runtime));
    rig.services->transcriber = std::make_shared<SingleAttemptTranscriber>(rig.engine);
    rig.services->hud = std::make_shared<AnsweringHud>();
    rig.start();
  }

  // Starts a take with F13, speaks the sentence into it and cancels it with Esc; its recording id.
  std::string cancelled_take() {
    Keyboard keyboard(rig, "F13");
    EXPECT_EQ(keyboard.press(TapEventType::KeyDown, kF13), platform::TapVerdict::Swallow);
    EXPECT_TRUE(eventually([&] { return rig.ctx->state->recorder() == core::state::RecorderState::Listening; }));
    const std::string id = rig.ctx->state->snapshot().session_id.value_or("");
    EXPECT_TRUE(rig.feed(samples_of(testkit::pcm_of_wav(*wav))));
    EXPECT_EQ(keyboard.press(TapEventType::KeyDown, kEsc), platform::TapVerdict::Pass);
    EXPECT_TRUE(eventually([&] { return rig.idle(); }));
    // The recorder is idle before the mirror's writer has finished its close:
    // the take is recoverable once the cancelled store lists it, as a page sees it.
    EXPECT_TRUE(eventually([&] {
      const auto listed = mirror::list_cancelled();
      return std::any_of(listed.begin(), listed.end(), [&](const auto& row) { return row.recording_id == id; });
    })) << "the cancelled take " << id << " was never listed";
    return id;
  }

  std::expected<util::Json, std::string> recover(const std::string& id, std::string_view destination) {
    auto reply = rig.invoke("recover_cancelled_recording",
                            util::Json{{"recordingId", id}, {"destination", std::string(destination)}});
    if (!reply) return std::unexpected(reply.error().text());
    return util::Json::parse(reply->text());
  }

  std::string front_text() { return dynamic_cast<platform::sim::SimWorkspace&>(*rig.platform->workspace).front_text(); }
  std::vector<history::HistoryEntry> rows() { return rig.ctx->history->list(std::nullopt); }
};

TEST(RecoveryTake, AnEscCancelledTakeIsPastedIntoTheFrontApplicationAndKeptInTheHistory) {
  RecoveryRig r;
  if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
  const auto id = r.cancelled_take();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(r.front_text().empty());
  EXPECT_TRUE(r.rig.handler->texts().empty());

  const auto reply = r.recover(id, "paste");
  ASSERT_TRUE(reply.has_value()) << reply.error() << r.server->log();
  EXPECT_EQ((*reply)["recording_id"], id);
  EXPECT_EQ((*reply)["history_recording_id"], id + "-r");
  EXPECT_EQ((*reply)["segments"], 1);
  EXPECT_EQ((*reply)["transcribed"], 1);
  EXPECT_EQ((*reply)["pasted"], true);
  EXPECT_EQ((*reply)["stored"], true);
  EXPECT_TRUE((*reply)["notice"].is_null());
  const std::string text = (*reply)["text"];
  EXPECT_NE(text.find("version"), std::string::npos) << text;

  EXPECT_TRUE(eventually([&] { return r.front_text().find("version") != std::string::npos; }, 5s)) << r.front_text();
  const auto rows = r.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, text);
  EXPECT_EQ(rows[0].recording_id, id + "-r");
  // Delivered in full: the kept take and its rescue clip are gone, the recorder is free.
  EXPECT_FALSE(kept_in_mirror(id));
  EXPECT_TRUE(history::pending::list_all_in(history::pending::pending_dir()).empty());
  EXPECT_TRUE(r.rig.idle());
  EXPECT_EQ(r.rig.takes->last_pasted.get(), text);
}

TEST(RecoveryTake, ToTheClipboardTheMirrorStaysSoTheTakeCanBeRecoveredAgainIntoTheHistory) {
  RecoveryRig r;
  if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
  const auto id = r.cancelled_take();
  ASSERT_FALSE(id.empty());

  const auto copied = r.recover(id, "clipboard");
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ((*copied)["copied"], true);
  EXPECT_EQ((*copied)["pasted"], false);
  EXPECT_EQ((*copied)["stored"], true);
  const std::string text = (*copied)["text"];
  EXPECT_NE(text.find("version"), std::string::npos) << text;
  auto& board = dynamic_cast<platform::sim::SimPasteboard&>(*r.rig.platform->pasteboard);
  EXPECT_EQ(board.text(), text);
  EXPECT_TRUE(r.front_text().empty());
  EXPECT_TRUE(r.rows().empty());
  EXPECT_TRUE(kept_in_mirror(id));
  EXPECT_TRUE(history::pending::list_all_in(history::pending::pending_dir()).empty());

  const auto kept = r.recover(id, "history");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ((*kept)["stored"], true);
  EXPECT_EQ((*kept)["copied"], false);
  ASSERT_EQ(r.rows().size(), 1u);
  EXPECT_EQ(r.rows()[0].text, (*kept)["text"]);
  EXPECT_FALSE(kept_in_mirror(id));
}

// A cancelled take of `frames` frames of 0.25 in the cancelled store, as the mirror leaves one.
mirror::MirrorMeta place_cancelled(const std::string& id, uint32_t rate, uint16_t channels, uint64_t frames,
                                   std::vector<uint64_t> boundaries = {}) {
  mirror::MirrorMeta meta;
  meta.recording_id = id;
  meta.source_rate = rate;
  meta.channels = channels;
  meta.frames = frames;
  meta.segment_boundaries = std::move(boundaries);
  meta.complete = true;
  meta.disposition = mirror::Disposition::Cancelled;
  meta.retained_at = 1767225600;
  std::filesystem::create_directories(mirror::cancelled_dir());
  EXPECT_TRUE(mirror::write_meta(mirror::cancelled_dir(), meta).has_value());
  std::ofstream raw(mirror::cancelled_dir() / (id + ".f32"), std::ios::binary);
  const std::vector<float> samples(frames * channels, 0.25f);
  raw.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  return meta;
}

// Refusals need no sidecar: the take is never read.
struct RefusalRig {
  TakeRig rig;
  RefusalRig() {
    rig.services->mirror = std::make_shared<app::hosts::DiskTakeMirror>(std::make_shared<RigCleanup>(rig.runtime));
    rig.start();
  }
  std::string refusal(const std::string& id, const std::string& destination) {
    auto reply = rig.invoke("recover_cancelled_recording", util::Json{{"recordingId", id}, {"destination", destination}});
    return reply ? std::string("answered ") + reply->text() : reply.error().text();
  }
};

TEST(RecoveryTake, RefusalsNameTheirCauseAndLeaveTheRecorderAlone) {
  RefusalRig r;
  EXPECT_EQ(r.refusal("T1", "Paste"), R"("unknown recovery destination \"Paste\"; expected paste, history or clipboard")");
  EXPECT_EQ(r.refusal("../T1", "paste"), R"("invalid recording id")");
  EXPECT_EQ(r.refusal("20260101-000000.000Z", "paste"), R"("This recording is no longer available.")");
  EXPECT_TRUE(r.rig.idle());

  // A take in the cancelled store, while the recorder is busy.
  const auto meta = place_cancelled("20260101-000001.000Z", 16000, 1, 16000);
  ASSERT_TRUE(r.rig.ctx->state->try_start().has_value());
  EXPECT_EQ(r.refusal(meta.recording_id, "history"), R"("Brindor is busy transcribing; try again in a moment.")");
  EXPECT_TRUE(kept_in_mirror(meta.recording_id));
  EXPECT_TRUE(history::pending::list_all_in(history::pending::pending_dir()).empty());
}

TEST(RecoveryTake, WithoutAReadySidecarEverySegmentStaysAsAFailedClipAndTheAudioIsKept) {
  RefusalRig r;
  r.rig.engine->ready = false;
  // Two halves of a second in stereo at 48 kHz.
  const auto meta = place_cancelled("20260101-000002.000Z", 48000, 2, 48000, {24000});
  const auto answer = r.refusal(meta.recording_id, "history");
  ASSERT_EQ(answer.rfind("answered ", 0), 0u) << answer;
  const auto reply = util::Json::parse(answer.substr(9));
  EXPECT_EQ(reply["segments"], 2);
  EXPECT_EQ(reply["transcribed"], 0);
  EXPECT_EQ(reply["stored"], false);
  EXPECT_EQ(reply["notice"], std::string(recovery::kNoWordsNotice));
  std::vector<std::string> codes;
  for (const auto& clip : history::pending::list_all_in(history::pending::pending_dir())) {
    codes.push_back(clip.session_id + " " + clip.error_code + " " + std::to_string(clip.duration_ms));
  }
  std::sort(codes.begin(), codes.end());
  const std::string r01 = meta.recording_id + "-r01 inference_not_ready 500";
  const std::string r02 = meta.recording_id + "-r02 inference_not_ready 500";
  EXPECT_EQ(codes, (std::vector<std::string>{r01, r02}));
  EXPECT_TRUE(kept_in_mirror(meta.recording_id));
  EXPECT_TRUE(r.rig.idle());
}

}  // namespace
}  // namespace brindor::dictation::test
