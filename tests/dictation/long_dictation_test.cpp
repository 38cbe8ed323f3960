// Long dictations: the segment turns and held texts on their own, then whole
// takes cut into segments through the application's segment host, the real
// audio thread and the clip pipeline.
#include <atomic>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/hosts/segment_host.h"
#include "dictation/clip_pipeline.h"
#include "dictation/long_dictation.h"
#include "dictation/long_recording.h"
#include "dictation/segment_timer.h"
#include "history/history.h"
#include "history/pending.h"
#include "hud/shadow.h"
#include "hud/window.h"
#include "platform/sim/sim_hud_panel.h"
#include "take_rig.h"

namespace brindor::dictation::test {
namespace {

using dictation::long_recording::HeldTranscripts;
using dictation::long_recording::SegmentTurns;

// Segments whose clips arrive in the order 3, 1, 2 end in the order 1, 2, 3.
TEST(SegmentTurns, EndInSegmentOrderWhateverOrderTheyArrive) {
  auto turns = std::make_shared<SegmentTurns>();
  std::mutex mu;
  std::vector<uint32_t> ended;
  auto segment = [&](uint32_t k, bool final) {
    // The guard holds the turn until the lambda returns, so the push below happens inside it. It
    // is declared before the lock and so destroyed after it: the mutex is free again by the time
    // the turn passes on.
    auto guard = turns->wait_turn("r", k, final);
    std::lock_guard lock(mu);
    ended.push_back(k);
  };
  std::thread third(segment, 3, true);
  std::this_thread::sleep_for(20ms);  // lets the third wait first; the order holds either way
  std::thread first(segment, 1, false);
  std::thread second(segment, 2, false);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(ended, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(turns->served("r"), 0u);  // the final clip ended the recording
}

TEST(SegmentTurns, ASkippedSegmentDoesNotHoldUpTheNext) {
  auto turns = std::make_shared<SegmentTurns>();
  std::atomic<bool> served{false};
  std::thread next([&] {
    // Segment 3 has to wait for both of its predecessors: segment 1 passes when its guard goes out
    // of scope, segment 2 when it is skipped.
    auto guard = turns->wait_turn("r", 3, false);
    served = true;
  });
  { auto one = turns->wait_turn("r", 1, false); }
  turns->skip_turn("r", 2);
  next.join();
  EXPECT_TRUE(served);
  // served gives the number of the last segment whose turn has passed, here 3. A recording it
  // knows nothing of reads 0, the same as one whose final clip has ended.
  EXPECT_EQ(turns->served("r"), 3u);
  EXPECT_EQ(turns->served("other"), 0u);
}

TEST(HeldTranscripts, AreTakenInSegmentOrderAndJoinedTrimmed) {
  HeldTranscripts held;
  // Held in the order 3, 1, 2, so the order taken below can come only from the segment numbers.
  // The text under "q" shows that recordings are kept apart.
  held.hold("r", 3, " two");
  held.hold("r", 1, "one ");
  held.hold("r", 2, "");
  held.hold("q", 1, "elsewhere");
  auto texts = held.take("r");
  // The texts come back as they were held, blanks and the empty one included; trimming and leaving
  // out empties is the work of join_transcripts.
  EXPECT_EQ(texts, (std::vector<std::string>{"one ", "", " two"}));
  EXPECT_EQ(dictation::long_recording::join_transcripts(texts), "one two");
  // The optional second argument is a last text that was not held; it is trimmed and joined like
  // the others.
  EXPECT_EQ(dictation::long_recording::join_transcripts(texts, std::string("  three ")), "one two three");
  EXPECT_TRUE(held.take("r").empty());
  held.hold("r", 1, "first");
  // A second text for the same segment replaces the first, so a repeated segment does not put its
  // words in twice.
  held.hold("r", 1, "second");
  EXPECT_EQ(held.take("r"), std::vector<std::string>{"second"});
}

TEST(HeldTranscripts, ADiscardedRecordingDropsItsTextsAndLaterOnes) {
  HeldTranscripts held;
  held.hold("r", 1, "one");
  held.hold("r", 2, "two");
  // The answer is the number of texts dropped: two were held. The second discard below finds none
  // and answers 0.
  EXPECT_EQ(held.discard("r"), 2u);
  // The discard is remembered: a clip that finishes after its recording was dropped must not leave
  // a text behind for a later take to pick up.
  held.hold("r", 3, "late");
  EXPECT_TRUE(held.take("r").empty());
  EXPECT_EQ(held.discard("r"), 0u);
}

struct JoinCase {
  std::vector<std::string> texts;
  std::string joined;
};

// Texts that are empty after trimming add no separator: "word ", "" and " other" give one space
// between the two words, not two.
TEST(JoinTranscripts, Table) {
  const JoinCase cases[] = {
      {{}, ""},
      {{"  ", "\t"}, ""},
      {{"word ", "", " other"}, "word other"},
      {{"a", "b", "c"}, "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(dictation::long_recording::join_transcripts(c.texts), c.joined);
}

// A timer host that hands everything to the application's and counts the cut
// heads the audio thread handed back (the moment a cut has really landed);
// the clip of the `failing` segment cannot be started after its cut was claimed.
class WatchedCutHost final : public dictation::long_recording::TimerHost {
 public:
  WatchedCutHost(std::shared_ptr<app::hosts::AppSegmentHost> inner, std::optional<uint32_t> failing)
      : inner_(std::move(inner)), failing_(failing) {}
  // Raised for both ends a cut can have, a clip to start or a cut given up, so a test waiting on
  // it is released either way. It is atomic because the test polls it while the cut lands on
  // another thread.
  std::atomic<int> heads_landed{0};
  const util::Clock& clock() const override { return inner_->clock(); }
  dictation::long_recording::Durations durations() const override { return inner_->durations(); }
  core::state::AppState& recorder() override { return inner_->recorder(); }
  void run_at(util::Instant when, std::function<void()> job) override { inner_->run_at(when, std::move(job)); }
  bool run_blocking(std::function<void()> job) override { return inner_->run_blocking(std::move(job)); }
  void abandon_cut(dictation::long_recording::CutClaim claim, std::string_view outcome) override {
    ++heads_landed;
    inner_->abandon_cut(std::move(claim), outcome);
  }
  void emit_prompt(const dictation::long_recording::LongRecordingPrompt& p) override { inner_->emit_prompt(p); }
  void emit_stopped(const dictation::long_recording::LongRecordingStopped& s) override { inner_->emit_stopped(s); }
  void spawn_cut_pipeline(dictation::long_recording::CutSegment segment) override {
    // Counted before the throw, so a cut whose clip fails to start still counts as landed and
    // cut() does not run into its timeout.
    ++heads_landed;
    // An empty optional equals no segment number, so without a failing segment every clip is
    // passed on. The throw comes before the inner host sees the segment, so that clip does not
    // reach the transcriber.
    if (segment.segment == failing_) throw std::runtime_error("the clip could not start");
    inner_->spawn_cut_pipeline(std::move(segment));
  }
  dictation::long_recording::CutClaim claim_cut(const std::string& id, uint32_t segment) override {
    return inner_->claim_cut(id, segment);
  }
  audio::CutHandle request_cut() override { return inner_->request_cut(); }
  std::optional<std::chrono::milliseconds> disk_room() override { return inner_->disk_room(); }
  std::optional<audio::PauseProbe> probe_pause() override { return inner_->probe_pause(); }
  bool stop_segment(const std::string& id, uint32_t segment) override { return inner_->stop_segment(id, segment); }
  void skip_turn(const std::string& id, uint32_t segment) override { inner_->skip_turn(id, segment); }

 private:
  std::shared_ptr<app::hosts::AppSegmentHost> inner_;
  std::optional<uint32_t> failing_;
};

inference::transport::TranscribeOutcome said(std::string text) {
  return {std::move(text), 10.0, "fake", std::nullopt, {}, std::nullopt};
}

// Sets just the result of the ladder's outcome; its other fields keep their defaults.
LadderOutcome answer(std::string text) {
  LadderOutcome out;
  out.result = said(std::move(text));
  return out;
}

// A take cut twice by hand (the timer's own cuts are hours away), then stopped.
class LongTake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same turns and held texts are given to the host below, so what a test reads from these
    // members is what the takes work with.
    turns = std::make_shared<SegmentTurns>();
    held = std::make_shared<HeldTranscripts>();
    dictation::long_recording::RecordingStores stores{
        .history = rig.ctx->history,
        .archive_dir = rig.ctx->history->archive_folder(),
        .pending_dir = history::pending::pending_dir(),
        .count = [this](uint32_t, uint64_t) { ++stores_counted; },
        .keep_history = [] { return true; },
    };
    turns->stores.fix(stores);
    held->stores.fix(stores);
    dictation::long_recording::Durations far{std::chrono::hours(10), std::chrono::hours(11), std::chrono::hours(10),
                                  std::chrono::hours(11)};
    host = std::make_shared<app::hosts::AppSegmentHost>(app::hosts::AppSegmentHost::Parts{
        .state = rig.ctx->state,
        .audio = rig.ctx->audio,
        .runtime = rig.runtime,
        .turns = turns,
        .held = held,
        .volume = nullptr,
        .durations = far,
        .clock = nullptr,
    });
    // The host goes into the services before the rig starts, and gets the shell handle and the
    // takes by attach after the start.
    rig.services->segments = host;
    rig.start();
    host->attach(rig.shell.handle(), rig.takes);
  }

  std::string start_take() {
    // EXPECT rather than ASSERT, since a fatal gtest assertion can stand only in a function that
    // returns void.
    EXPECT_TRUE(rig.invoke("start_recording").has_value());
    EXPECT_TRUE(eventually([&] { return !rig.idle(); }));
    // Read after the recorder has left idle, when the take has its session id. With no session the
    // id is empty, and the tests' lookups by id find nothing.
    return rig.ctx->state->snapshot().session_id.value_or("");
  }

  // Waits for the audio thread to have cut, not only for the recorder to
  // have moved on: audio fed before the cut lands belongs to the old segment.
  void cut(const std::string& id, uint32_t segment, std::optional<uint32_t> failing = std::nullopt) {
    // A new watching host for each cut starts its count at 0, so one landed head below means this
    // cut and not an earlier one.
    auto via = std::make_shared<WatchedCutHost>(host, failing);
    dictation::long_recording::cut_and_go_on(via, id, segment, dictation::long_recording::CutReason::Forced,
                                  dictation::long_recording::SegmentClocks::of(*rig.ctx->state, id, util::system_clock().monotonic()));
    // Both conditions are needed: the recorder moves to the next segment number on its own, and
    // the landed head shows that the audio thread has divided the sound.
    ASSERT_TRUE(eventually([&] { return rig.ctx->state->segment() == segment + 1 && via->heads_landed == 1; }));
  }

  std::vector<history::HistoryEntry> rows_of(const std::string& id) {
    std::vector<history::HistoryEntry> out;
    for (auto& row : rig.ctx->history->list(std::nullopt)) {
      // Either id is enough for a match, so a row kept for a single segment of the recording would
      // show up as an extra row.
      if (row.recording_id == id || row.session_id == id) out.push_back(std::move(row));
    }
    return out;
  }

  TakeRig rig;
  std::shared_ptr<SegmentTurns> turns;
  std::shared_ptr<HeldTranscripts> held;
  std::shared_ptr<app::hosts::AppSegmentHost> host;
  std::atomic<int> stores_counted{0};
};

TEST_F(LongTake, ThreeSegmentsArePastedOnceAsOneTextWithOneRowAndOneCount) {
  rig.transcriber->queue(answer("one"));
  // The blanks around this text would double the spaces in the pasted result if the join did not
  // trim.
  rig.transcriber->queue(answer(" two "));
  rig.transcriber->queue(answer("three"));
  const auto id = start_take();
  ASSERT_TRUE(rig.feed(tone(800)));
  cut(id, 1);
  ASSERT_TRUE(rig.feed(tone(800)));
  cut(id, 2);
  ASSERT_TRUE(rig.feed(tone(800)));
  ASSERT_TRUE(rig.invoke("stop_recording").has_value());
  ASSERT_TRUE(eventually([&] { return rig.idle() && !rig.handler->texts().empty(); }));
  // The pasted text alone does not show that the recording is closed. served falls back to 0 when
  // the final clip has ended the recording, and three calls mean one transcription for each
  // segment.
  ASSERT_TRUE(eventually([&] { return turns->served(id) == 0 && rig.transcriber->calls() == 3; }));
  EXPECT_EQ(rig.handler->texts(), std::vector<std::string>{"one two three"});
  const auto rows = rows_of(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "one two three");
  const auto counts = rig.telemetry->counts();
  ASSERT_EQ(counts.size(), 1u);
  // The three words come from three clips but are counted in one entry, so the take counts as one
  // dictation.
  EXPECT_EQ(counts[0].words, 3u);
  EXPECT_EQ(stores_counted, 0);  // the final clip counted the tally; the fold found none left
  const auto segment_traces = rig.trace->segment_traces();
  // Segments 1 and 2 were cut and have traces here; the third, ended by the stop, is not among
  // them.
  ASSERT_EQ(segment_traces.size(), 2u);
  EXPECT_EQ(segment_traces[0]->finals(), std::vector<std::string>{"ok"});
}

TEST_F(LongTake, ACutWhoseTaskFailsAfterItsClaimStillLetsTheFinalClipThrough) {
  // Two answers for three segments: the clip of segment 2 fails before it is transcribed, so
  // "three" goes to the final one.
  rig.transcriber->queue(answer("one"));
  rig.transcriber->queue(answer("three"));
  const auto id = start_take();
  ASSERT_TRUE(rig.feed(tone(800)));
  cut(id, 1);
  ASSERT_TRUE(rig.feed(tone(800)));
  // Cuts segment 2 and makes the start of its clip throw. Its turn must pass all the same, or the
  // final clip, segment 3, would go on waiting for it.
  cut(id, 2, 2);
  ASSERT_TRUE(rig.feed(tone(800)));
  ASSERT_TRUE(rig.invoke("stop_recording").has_value());
  ASSERT_TRUE(eventually([&] { return rig.idle() && !rig.handler->texts().empty(); }));
  // The missing segment leaves no gap: one space stands between the texts of segments 1 and 3.
  EXPECT_EQ(rig.handler->texts(), std::vector<std::string>{"one three"});
  EXPECT_EQ(rig.transcriber->calls(), 2u);
}

// The pool refuses the cut segment's clip: its turn still passes, so the
// next segment is not held up.
TEST_F(LongTake, ASegmentClipThatCannotStartStillPassesItsTurn) {
  ClipJob job{rig.shell.handle(), rig.takes, "r-s01", 0, audio::CutHead{}, ClipRole::cut("r", 1, std::nullopt),
              nullptr, {}, std::nullopt};
  // The spawner given here throws instead of running the job. The error must stay inside
  // spawn_clip_pipeline; if it came out, the test would fail at this call.
  spawn_clip_pipeline(std::move(job), [](std::function<void()>) { throw std::runtime_error("pool is shut"); });
  std::atomic<bool> next_served{false};
  std::thread next([&] {
    auto guard = turns->wait_turn("r", 2, false);
    next_served = true;
  });
  // Kept in a variable rather than asserted: a fatal assertion would leave the test with the
  // thread still joinable, and destroying such a thread ends the program.
  const bool served = eventually([&] { return next_served.load(); }, 5s);
  if (!served) turns->skip_turn("r", 1);  // frees the waiter so the test ends
  next.join();
  EXPECT_TRUE(served);
}

TEST_F(LongTake, CancelOfALongDictationAnswersItsReplyAndDropsTheHeldTexts) {
  rig.transcriber->queue(answer("one"));
  const auto id = start_take();
  ASSERT_TRUE(rig.feed(tone(800)));
  cut(id, 1);
  // Waits for the turn of segment 1 to pass, so its clip is through before the cancel comes and
  // the cancel meets a finished segment.
  ASSERT_TRUE(eventually([&] { return turns->served(id) == 1; }));
  auto reply = rig.invoke("cancel_long_recording", util::Json{{"recordingId", id}});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  // The whole reply is compared as text, so names, order and numbers of its fields are all fixed
  // here. The doubled braces are fmt's escape for single ones.
  EXPECT_EQ(reply.value().text(),
            fmt::format(R"({{"recording_id":"{}","retention_hours":720,"undo_window_ms":5000,"retained":false}})", id));
  EXPECT_TRUE(held->take(id).empty());
  EXPECT_TRUE(rig.handler->texts().empty());
  ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  auto again = rig.invoke("cancel_long_recording", util::Json{{"recordingId", id}});
  ASSERT_FALSE(again.has_value());
  // The error is itself JSON, a string, so its quotes belong to the expected text.
  EXPECT_EQ(again.error().text(), "\"not_recording\"");
}

// The HUD's own model hears the command's answer: the reply brings up the
// undo toast once the take is idle, a refused cancel takes it away.
TEST_F(LongTake, TheCancelFromThePromptReachesTheHudModelAsItsUndoToast) {
  // The HUD window keeps a plain pointer to this local panel, while the rig that holds the window
  // belongs to the fixture and outlives the test body; hence the reset at the end.
  platform::sim::SimHudPanel panel;
  auto hud_shadow = std::make_shared<hud::controller::shadow::Shadow>(
      hud::controller::shadow::Timing::on_runtime(rig.runtime));
  hud_shadow->install(rig.shell.handle(), std::nullopt, true);
  rig.ctx->hud = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &panel, .workspace = nullptr, .shadow = hud_shadow, .host = nullptr, .runtime = rig.runtime});
  // Reads the scene anew at each call, because the surface changes in the background while the
  // test polls.
  auto surface = [&] { return hud_shadow->scene()->surface; };
  const auto id = start_take();
  ASSERT_TRUE(rig.invoke("cancel_long_recording", util::Json{{"recordingId", id}}).has_value());
  ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  EXPECT_TRUE(eventually([&] { return surface() == hud::controller::Surface::Toast; }))
      << hud::controller::surface_name(surface());
  // The take has already ended, so this cancel is refused, and the refusal itself must move the
  // HUD from the toast to its small surface.
  EXPECT_FALSE(rig.invoke("cancel_long_recording", util::Json{{"recordingId", id}}).has_value());
  EXPECT_TRUE(eventually([&] { return surface() == hud::controller::Surface::Mini; }))
      << hud::controller::surface_name(surface());
  rig.ctx->hud.reset();
}

TEST_F(LongTake, ContinueAnswersTheNewSegmentOrItsRefusal) {
  const auto id = start_take();
  auto next = rig.invoke("continue_long_recording", util::Json{{"recordingId", id}, {"segmentIndex", 1}});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  // The answer is the number of the segment now being recorded: going on from segment 1 gives 2.
  EXPECT_EQ(next.value().text(), "2");
  // The same request again: segment 1 is no longer the current one, so a prompt answered twice
  // does not cut the recording twice.
  auto stale = rig.invoke("continue_long_recording", util::Json{{"recordingId", id}, {"segmentIndex", 1}});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().text(), "\"stale_prompt\"");
  ASSERT_TRUE(rig.invoke("cancel_recording").has_value());
  ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  // Names segment 2, the one that was current, so the refusal comes from the ended recording and
  // not from an outdated number.
  auto ended = rig.invoke("continue_long_recording", util::Json{{"recordingId", id}, {"segmentIndex", 2}});
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().text(), "\"not_recording\"");
}

}  // namespace
}  // namespace brindor::dictation::test
