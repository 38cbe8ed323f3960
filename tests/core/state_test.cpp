/*
 * Checks the recorder's state machine, which moves between idle, listening and transcribing, and
 * the texts of the client errors. A session starts from idle, may be cut into numbered segments,
 * and leaves a last-session record when it finishes. Retries and pending mutations take the
 * recorder through a claim object that must give it back, even when an exception ends the work. A
 * generation number grows with accepted changes, so a key chord that carries an old one can be
 * ignored.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/state.h"

namespace brindor::core::state {
namespace {

using namespace std::chrono_literals;
using RS = RecorderState;

// Puts a fresh AppState into the named state with a known session.
void enter(AppState& s, RS target) {
  if (target == RS::Idle) return;
  // A failed ASSERT leaves only this helper, not the calling test. Transcribing can be reached
  // only through listening here, and nullopt finishes whichever session is running.
  ASSERT_TRUE(s.try_start());
  if (target == RS::Transcribing) {
    ASSERT_TRUE(s.try_finish_listening_matching(std::nullopt));
  }
}

// An empty from_ field means the operation must be refused in that state.
struct OpCase {
  const char* name;
  std::function<bool(AppState&)> op;  // answers whether it was accepted
  // Accepted from Idle / Listening / Transcribing, and the state it leaves.
  std::optional<RS> from_idle, from_listening, from_transcribing;
};

TEST(AppState, EveryOperationFromEveryState) {
  // Gives an empty id when there is no session, which the operations must refuse like any other
  // wrong id.
  auto cur = [](AppState& s) { return s.snapshot().session_id.value_or(""); };
  const OpCase cases[] = {
      {"try_start", [](AppState& s) { return s.try_start().has_value(); }, RS::Listening, std::nullopt, std::nullopt},
      {"try_finish_listening_segment",
       [&](AppState& s) { return s.try_finish_listening_segment(cur(s), 1).has_value(); }, std::nullopt,
       RS::Transcribing, std::nullopt},
      {"try_finish_listening_matching", [](AppState& s) { return s.try_finish_listening_matching({}).has_value(); },
       std::nullopt, RS::Transcribing, std::nullopt},
      {"try_claim_cancel_listening_session",
       [](AppState& s) { return s.try_claim_cancel_listening_session({}).has_value(); }, std::nullopt,
       RS::Transcribing, std::nullopt},
      {"try_cut_listening_session",
       [&](AppState& s) {
         auto r = s.try_cut_listening_session(cur(s), 1, [](uint32_t seg) { return seg; });
         return std::holds_alternative<uint32_t>(r);
       },
       std::nullopt, RS::Listening, std::nullopt},
      {"try_start_retry",
       [](AppState& s) {
         auto c = s.try_start_retry("20260101-000000.000Z");
         bool ok = c.has_value();
         if (c) c->finish(SessionOutcome::nothing());  // keep the claim from releasing twice
         return ok;
       },
       RS::Idle, std::nullopt, std::nullopt},
      {"finish_session", [](AppState& s) { s.finish_session(SessionOutcome::delivered()); return true; }, RS::Idle,
       RS::Idle, RS::Idle},
      {"release_retry", [](AppState& s) { s.release_retry(); return true; }, RS::Idle, RS::Idle, RS::Idle},
      {"try_claim_pending_mutation",
       [](AppState& s) {
         auto r = s.try_claim_pending_mutation(std::nullopt);
         if (auto* c = std::get_if<PendingMutationClaim>(&r)) {
           // While the claim is held the recorder is busy; the idle state in the table is the one
           // after the release.
           EXPECT_EQ(s.recorder(), RS::Transcribing);
           c->claim.release();
           return true;
         }
         return false;
       },
       RS::Idle, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    for (RS from : {RS::Idle, RS::Listening, RS::Transcribing}) {
      AppState s;
      enter(s, from);
      // Read after enter(), so the transitions that set up the state are not counted.
      const auto gen = s.generation();
      const bool accepted = c.op(s);
      const auto& want = from == RS::Idle ? c.from_idle : from == RS::Listening ? c.from_listening : c.from_transcribing;
      SCOPED_TRACE(std::string(c.name) + " from " + std::string(debug_name(from)));
      EXPECT_EQ(accepted, want.has_value());
      if (want) {
        EXPECT_EQ(s.recorder(), *want);
        // Only growth is asked for, because some operations claim and release within one call and
        // may advance it more than once.
        EXPECT_GT(s.generation(), gen);
      } else {
        EXPECT_EQ(s.recorder(), from);
        // A refusal must leave no trace, neither in the state nor in the generation.
        EXPECT_EQ(s.generation(), gen);
      }
    }
  }
}

TEST(AppState, SessionIdElapsedAndSnapshotJson) {
  util::ManualClock clock(util::SystemTime(std::chrono::milliseconds(1772373909123)));
  AppState s(clock);
  EXPECT_EQ(s.snapshot().to_json(), R"({"state":"idle","session_id":null,"elapsed_ms":null})");
  EXPECT_EQ(s.try_start(), "20260301-140509.123Z");
  EXPECT_EQ(s.try_start(), std::nullopt);
  // Elapsed time is cut to whole milliseconds, so 1500 ms and 999 us read as 1500.
  clock.advance(1500ms + 999us);
  EXPECT_EQ(s.snapshot().to_json(), R"({"state":"listening","session_id":"20260301-140509.123Z","elapsed_ms":1500})");
  // A foreign id is refused without ending the session, so the right id still succeeds afterwards.
  auto done = s.try_finish_listening_matching(std::string("other"));
  EXPECT_FALSE(done);
  done = s.try_finish_listening_matching(std::string("20260301-140509.123Z"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->elapsed_ms, 1500u);
}

TEST(AppState, CutsAdvanceSegmentsAndRefuseStaleOrForeignIds) {
  AppState s;
  auto id = *s.try_start();
  // The session is in segment 1, so a cut that names 2 is stale, and the answer reports the
  // current number.
  auto stale = s.try_cut_listening_session(id, 2, [](uint32_t seg) { return seg; });
  ASSERT_TRUE(std::holds_alternative<CutStale>(stale));
  EXPECT_EQ(std::get<CutStale>(stale).current, 1u);
  EXPECT_TRUE(std::holds_alternative<CutNotListening>(s.try_cut_listening_session("x", 1, [](uint32_t) { return 0; })));
  auto gen = s.generation();
  // The callback is given the segment being closed, 1, and its result of 10 is passed back. Only
  // then does the session stand at segment 2, one generation further on.
  auto ok = s.try_cut_listening_session(id, 1, [](uint32_t seg) { return seg * 10; });
  ASSERT_TRUE(std::holds_alternative<uint32_t>(ok));
  EXPECT_EQ(std::get<uint32_t>(ok), 10u);
  EXPECT_EQ(s.segment(), 2u);
  EXPECT_EQ(s.generation(), gen + 1);
  // Without this refusal, a stop meant for segment 1 that came late would end the new segment.
  EXPECT_FALSE(s.try_finish_listening_segment(id, 1));  // the segment before the cut
  EXPECT_TRUE(s.try_finish_listening_segment(id, 2));
}

TEST(AppState, LastSessionRecordAndPendingGuardFailures) {
  AppState s;
  // No session id: the outcome is dropped, the generation still grows.
  auto g = s.generation();
  s.finish_session(SessionOutcome::delivered());
  EXPECT_EQ(s.last_session(), std::nullopt);
  EXPECT_GT(s.generation(), g);

  auto id = *s.try_start();
  PendingGuardFailure timeout{"mlx_local", GuardCause::Timeout};
  s.finish_session(SessionOutcome::failed(SessionOutcome::Kind::Failed1, 7, "clip", 3, timeout));
  ASSERT_TRUE(s.last_session());
  EXPECT_EQ(s.last_session()->session_id, id);

  // The next session's end hands back the earlier record's pending failure.
  s.try_start();
  // finish_session() returns the pending failure of the record it replaces, so the caller can
  // still deal with it.
  EXPECT_EQ(s.finish_session(SessionOutcome::delivered()), timeout);
}

TEST(AppState, PasteChordActions) {
  using K = HotkeyAction::Kind;
  AppState s;
  EXPECT_EQ(s.paste_chord_action(s.generation()).action.kind, K::PasteLast);  // no last session
  EXPECT_EQ(s.paste_chord_action(s.generation() + 1).action.kind, K::Ignore);  // old generation

  auto id = *s.try_start();
  s.finish_session(SessionOutcome::failed(SessionOutcome::Kind::Failed0, 42, "clip text", 9));
  {
    // The claim lives in r, and this block ends it before the idle state is checked below.
    auto r = s.paste_chord_action(s.generation());
    EXPECT_EQ(r.action.kind, K::Retry0);
    EXPECT_EQ(r.action.number, 42u);
    EXPECT_EQ(r.action.session_id, id);
    EXPECT_EQ(r.action.banner, 9);
    EXPECT_EQ(s.recorder(), RS::Transcribing);
    // The generation is the current one, so it is the held claim and not an old chord that makes
    // this one ignored.
    EXPECT_EQ(s.paste_chord_action(s.generation()).action.kind, K::Ignore);  // busy
    // Marks the record as having no retry left and frees the recorder. The next chord therefore
    // only shows the banner and takes no claim.
    r.claim.exhaust_and_release(id);
  }
  EXPECT_EQ(s.recorder(), RS::Idle);
  auto shown = s.paste_chord_action(s.generation());
  EXPECT_EQ(shown.action.kind, K::ShowExhausted);
  EXPECT_EQ(shown.action.banner, 9);
  EXPECT_EQ(s.recorder(), RS::Idle);
}

TEST(AppState, ADroppedClaimGivesTheRecorderBack) {
  AppState s;
  auto id = *s.try_start();
  s.finish_session(SessionOutcome::failed(SessionOutcome::Kind::Failed0, 1, "t", 0,
                                          PendingGuardFailure{"e", GuardCause::MemoryWatchdog}));
  // The claim is local to the lambda, so unwinding destroys it before EXPECT_THROW catches the
  // exception. A refused claim would return false and fail that check.
  auto body = [&]() -> bool {
    auto claim = s.try_start_retry(id);
    if (!claim) return false;
    throw std::runtime_error("the retry failed half way");
  };
  EXPECT_THROW(body(), std::runtime_error);
  EXPECT_EQ(s.recorder(), RS::Idle);

  {
    auto r = s.try_claim_pending_mutation(id);
    auto& claim = std::get<PendingMutationClaim>(r);
    // The claim carries the pending failure away, and the record's outcome turns to Nothing while
    // the claim is still held.
    EXPECT_EQ(claim.pending, (PendingGuardFailure{"e", GuardCause::MemoryWatchdog}));
    EXPECT_EQ(s.last_session()->outcome.kind, SessionOutcome::Kind::Nothing);
  }
  EXPECT_EQ(s.recorder(), RS::Idle);
  // An ended record leaves the last transcript to paste.
  EXPECT_EQ(s.paste_chord_action(s.generation()).action.kind, HotkeyAction::Kind::PasteLast);
}

TEST(AppState, FinishRetryReplacesOnlyTheMatchingRecord) {
  AppState s;
  auto id = *s.try_start();
  s.finish_session(SessionOutcome::failed(SessionOutcome::Kind::Failed0, 1, "t", 0));
  // The claim is granted for an id other than the last session's, but finishing it leaves that
  // record as it was. It also frees the recorder for the second retry.
  auto other = s.try_start_retry("20990101-000000.000Z");
  other->finish(SessionOutcome::delivered());
  EXPECT_EQ(s.last_session()->outcome.kind, SessionOutcome::Kind::Failed0);
  auto same = s.try_start_retry(id);
  same->finish(SessionOutcome::delivered());
  EXPECT_EQ(s.last_session()->outcome.kind, SessionOutcome::Kind::Delivered);
  EXPECT_EQ(s.last_session()->session_id, id);
}

}  // namespace
}  // namespace brindor::core::state

#include "core/error.h"

namespace brindor::core::error {
namespace {

TEST(ClientError, DisplayTexts) {
  struct Case {
    ClientError e;
    const char* text;
  };
  // Most kinds put a fixed prefix before the detail. The stopped case adds the cause in brackets
  // but not the engine name, no_microphone takes no detail, and other shows its text unchanged.
  const Case cases[] = {
      {ClientError::audio("x"), "audio device error: x"},
      {ClientError::transport("x"), "transport error: x"},
      {ClientError::paste("x"), "paste error: x"},
      {ClientError::state("x"), "state error: x"},
      {ClientError::backend("x"), "backend error: x"},
      {ClientError::cloud_slow("x"), "Cohere is slow right now: x"},
      {ClientError::on_device_stopped("took too long", "mlx_local", core::state::GuardCause::Timeout),
       "on-device transcription was stopped (timeout): took too long"},
      {ClientError::model_not_installed("x"), "model not installed: x"},
      {ClientError::engine_not_running("x"), "transcription engine is not running: x"},
      {ClientError::no_microphone(), "no microphone available"},
      {ClientError::other("as is"), "as is"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
}

}  // namespace
}  // namespace brindor::core::error
