/*
 * Walks a plan's rungs in order until one yields a transcript, a rung ends the run or the list is
 * used up, then folds what happened into one LadderOutcome. Each call builds a LadderRun that
 * lives for that run alone: climb() picks the step for a rung, the pinned and lighter rungs get
 * the engine ready, and attempt() asks the host for the text. Rungs pass things on through the
 * run's members, such as the catalog copy the pinned rung leaves for the lighter one and the last
 * error. The swap flag belongs to the caller and can be read while the ladder is still climbing.
 */
#include "dictation/attempt_ladder.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "dictation/guard_recovery.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::dictation::attempt_ladder {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::attempt_ladder";

constexpr std::string_view kNoPinnedEngine = "retry ladder without a pinned engine";
constexpr std::string_view kEmptyLadder = "empty attempt ladder";
constexpr std::string_view kUnexpectedStop = "the attempt ladder stopped: {}";

constexpr std::string_view kLogSwapFailed = "session={} ladder: swap to {} failed: {}";
constexpr std::string_view kLogRestarting = "session={} ladder: restarting the unresponsive sidecar on {}";
constexpr std::string_view kLogRestartFailed = "session={} ladder: restart on {} failed: {}";
constexpr std::string_view kLogNoCopy =
    "session={} ladder: catalog unavailable before the pinned rung; the lighter rung has no fallback copy: {}";
constexpr std::string_view kLogUsingCopy =
    "session={} ladder: catalog unavailable at the lighter rung; using the copy read before attempt 2: {}";
constexpr std::string_view kLogNoCatalog = "session={} ladder: catalog unavailable: {}";
constexpr std::string_view kLogNoFootprint =
    "session={} ladder: the live catalog states no footprint for {}; using the copy read before attempt 2";
constexpr std::string_view kLogNothingLighter = "session={} ladder: nothing lighter than {} installed";
constexpr std::string_view kLogTrying = "session={} ladder: trying {} ({})";
constexpr std::string_view kLogGuard = "session={} ladder: on-device guard ({}) on {}: {}";
constexpr std::string_view kLogAttemptFailed = "session={} ladder: attempt failed: {}";
constexpr std::string_view kLogStopped = "session={} ladder: {}";

// Some("key") or None.
std::string optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", util::debug_quoted(*value)) : std::string("None");
}

// The engine the lighter rung settled on: the key goes to the swap and into engine_used_, the
// label into the progress events.
struct Candidate {
  std::string key;
  std::string label;
};

// One run: the working state and the rungs' steps.
class LadderRun {
 public:
  // The plan, the host and the swap flag are held by reference and must outlive run(); the
  // session, language, server and pinned key are copied.
  LadderRun(ClipBytes audio, const AttemptPlan& plan, RetryHost& host, std::string_view session_id,
            std::string_view language, std::string_view server, std::atomic<bool>& engine_swapped,
            const std::optional<std::string>& pinned, bool restart_unresponsive, const LadderLimits& limits)
      : audio_(std::move(audio)),
        plan_(plan),
        host_(host),
        session_(session_id),
        language_(language),
        server_(server),
        swapped_(engine_swapped),
        pinned_(pinned),
        restart_unresponsive_(restart_unresponsive),
        limits_(limits) {}

  LadderOutcome run() {
    try {
      // Read before the first rung, so a run that ends without an attempt, as on a failed swap to
      // the pinned engine, still reports a generation.
      generation_ = host_.sidecar_generation();
      climb();
    } catch (const std::exception& e) {
      stopped(e.what());
    } catch (...) {
      stopped("unknown exception");
    }
    return outcome();
  }

 private:
  enum class Step { NextRung, End };

  void climb() {
    const auto rungs = plan_.rungs;
    for (size_t i = 0; i < rungs.size(); ++i) {
      Step step = Step::NextRung;
      switch (rungs[i]) {
        case Rung::Current: step = attempt(std::nullopt); break;
        // The pinned rung gets the rungs still to come, because it reads the catalog ahead only if
        // a lighter rung follows.
        case Rung::Pinned: step = pinned_rung(rungs.subspan(i + 1)); break;
        case Rung::Lighter: step = lighter_rung(); break;
      }
      if (step == Step::End) return;
    }
    // An empty plan, or a lighter rung without a pinned engine, gets here with neither transcript
    // nor error; callers still need an error in the result.
    if (!last_error_) last_error_ = ClientError::backend(std::string(kEmptyLadder));
  }

  Step pinned_rung(std::span<const Rung> later) {
    if (!pinned_) {
      last_error_ = ClientError::backend(std::string(kNoPinnedEngine));
      return Step::End;
    }
    const std::string& key = *pinned_;
    if (!host_.sidecar_runs_engine(key)) {
      // A failed swap ends the run even under a plan that keeps going, so the lighter rung is not
      // tried after it. The restart below is considered only when the pinned engine is already the
      // one running, and it leaves swapped_ alone.
      if (!swap_to(key)) return Step::End;
    } else if (restart_unresponsive_) {
      util::log::warn(kTarget, kLogRestarting, session_, key);
      auto restarted = host_.restart_in_place();
      if (!restarted) {
        util::log::warn(kTarget, kLogRestartFailed, session_, key, restarted.error());
        last_error_ = ClientError::engine_not_running(restarted.error());
        return Step::End;
      }
    }
    // Read before the attempt, since a sidecar stopped during the pinned attempt may not answer
    // the lighter rung's own fetch. A failure here costs only the copy: the attempt goes ahead.
    if (std::find(later.begin(), later.end(), Rung::Lighter) != later.end()) {
      auto catalog = host_.fetch_catalog();
      if (catalog) {
        catalog_copy_ = std::move(*catalog);
      } else {
        util::log::warn(kTarget, kLogNoCopy, session_, catalog.error());
      }
    }
    return attempt(std::nullopt);
  }

  // Failing to find or start a lighter engine never ends the run by itself. When no candidate is
  // found, last_error_ still holds the pinned attempt's error, and that is what the caller sees; a
  // failed swap replaces it.
  Step lighter_rung() {
    if (!pinned_) {
      fallback_ = FallbackOutcome::None;
      return Step::NextRung;
    }
    const std::string& pinned = *pinned_;
    auto catalog = lighter_catalog(pinned);
    if (!catalog) {
      fallback_ = FallbackOutcome::Failed;
      return Step::NextRung;
    }
    auto chosen = dictation::guard_recovery::fallback_candidate(*catalog, pinned, {});
    if (!chosen) {
      util::log::info(kTarget, kLogNothingLighter, session_, pinned);
      fallback_ = FallbackOutcome::None;
      return Step::NextRung;
    }
    util::log::info(kTarget, kLogTrying, session_, chosen->display_name, chosen->key);
    // Sent ahead of the swap so the pages can name the lighter engine while it is being loaded;
    // attempt() sends it again.
    host_.emit_progress(session_, chosen->label, std::nullopt);
    if (!swap_to(chosen->key)) {
      fallback_ = FallbackOutcome::Failed;
      return Step::NextRung;
    }
    return attempt(Candidate{chosen->key, chosen->label});
  }

  // The catalog the lighter rung chooses from: the live one, or the copy read
  // before the pinned attempt when the live one cannot be read or does not rank
  // the pinned engine. The copy is used up here.
  std::optional<util::Json> lighter_catalog(const std::string& pinned) {
    auto live = host_.fetch_catalog();
    auto copy = std::exchange(catalog_copy_, std::nullopt);
    if (!live) {
      if (copy) {
        util::log::warn(kTarget, kLogUsingCopy, session_, live.error());
        return copy;
      }
      util::log::warn(kTarget, kLogNoCatalog, session_, live.error());
      return std::nullopt;
    }
    // With no copy to turn to, the live catalog is returned even if it does not rank the pinned
    // engine, and fallback_candidate decides what can be made of it.
    if (dictation::guard_recovery::ranks_against(*live, pinned) || !copy) return std::move(*live);
    util::log::warn(kTarget, kLogNoFootprint, session_, pinned);
    return copy;
  }

  // Sets the shared flag, then swaps; a failure becomes the last error.
  bool swap_to(const std::string& key) {
    // Set first so that a swap which fails or throws halfway still tells the caller that the
    // user's engine may need putting back.
    swapped_.store(true, std::memory_order_release);
    auto swapped = host_.swap_engine(key);
    if (swapped) return true;
    util::log::warn(kTarget, kLogSwapFailed, session_, key, swapped.error());
    last_error_ = ClientError::engine_not_running(swapped.error());
    return false;
  }

  // Makes one transcription request and sorts its result. Without a candidate the attempt is
  // recorded as the user's engine and fallback_ is left as it was, which holds for the pinned rung
  // too.
  Step attempt(const std::optional<Candidate>& candidate) {
    const std::optional<std::string> label = candidate ? std::optional(candidate->label) : std::nullopt;
    host_.emit_progress(session_, label, std::nullopt);
    // Stops at 255 instead of wrapping round to 0.
    if (attempts_ < UINT8_MAX) ++attempts_;
    engine_used_ = candidate ? candidate->key : std::string(kUserEngine);
    // Taken again after any swap or restart, so the outcome carries the generation read just
    // before its last attempt, not the one from the start of the run.
    generation_ = host_.sidecar_generation();

    AttemptRequest request{server_, session_, language_, limits_.margin, limits_.fallback_ceiling};
    // The callback borrows this run and the local label, so it must not be called once attempt()
    // has returned.
    auto on_progress = [this, &label](const inference::transport::ProgressRecord& record) {
      host_.emit_progress(session_, label, record);
    };
    auto result = host_.transcribe(request, *audio_, on_progress);
    if (result) {
      if (candidate) fallback_ = FallbackOutcome::Rescued;
      transcript_ = std::move(*result);
      return Step::End;
    }
    ClientError error = std::move(result.error());
    const bool guard = error.kind == ClientError::Kind::OnDeviceStopped;
    if (guard) {
      util::log::warn(kTarget, kLogGuard, session_, core::state::cause_word(error.cause), optional_text(error.engine),
                      error.detail);
      // Only the first guard is kept: if the pinned attempt stops with one cause and the lighter
      // one with another, first_guard_ holds the former and last_error_ the latter.
      if (!first_guard_) first_guard_ = error.cause;
    } else {
      util::log::warn(kTarget, kLogAttemptFailed, session_, error.display());
    }
    if (candidate) fallback_ = guard ? FallbackOutcome::Skipped : FallbackOutcome::Failed;
    last_error_ = std::move(error);
    // Reads as (guard || keep_going) ? NextRung : End. Under kFirstAttempt a backend error gives
    // End and a guard gives NextRung, but with a single rung both leave climb() with last_error_
    // set.
    return guard || plan_.keep_going ? Step::NextRung : Step::End;
  }

  // Turns an exception into an ordinary failed result. Attempts, fallback and the swap flag keep
  // the values they had reached, so the caller can still tell whether an engine was swapped.
  void stopped(std::string_view what) {
    const std::string text = fmt::format(fmt::runtime(kUnexpectedStop), what);
    util::log::warn(kTarget, kLogStopped, session_, text);
    transcript_.reset();
    last_error_ = ClientError::backend(text);
  }

  // A transcript wins over any earlier error. If the pinned attempt fails and the lighter one
  // answers, last_error_ is still set, yet the result is the transcript, with attempts 2, fallback
  // "rescued" and engine_used the lighter engine's key.
  LadderOutcome outcome() {
    LadderOutcome out;
    if (transcript_) {
      out.result = std::move(*transcript_);
    } else {
      out.result = std::unexpected(last_error_.value_or(ClientError::backend(std::string(kEmptyLadder))));
    }
    out.attempt_generation = generation_;
    out.first_guard = first_guard_;
    out.fallback = std::string(fallback_word(fallback_));
    out.engine_used = engine_used_;
    out.engine_swapped = swapped_.load(std::memory_order_acquire);
    out.attempts = attempts_;
    return out;
  }

  const ClipBytes audio_;
  const AttemptPlan& plan_;
  RetryHost& host_;
  const std::string session_;
  const std::string language_;
  const std::string server_;
  std::atomic<bool>& swapped_;
  const std::optional<std::string> pinned_;
  const bool restart_unresponsive_;
  const LadderLimits limits_;

  std::optional<inference::transport::TranscribeOutcome> transcript_;
  std::optional<ClientError> last_error_;
  // Empty until the first attempt starts; a swap that fails does not change it.
  std::optional<std::string> engine_used_;
  uint64_t generation_ = 0;
  std::optional<util::Json> catalog_copy_;
  std::optional<core::state::GuardCause> first_guard_;
  FallbackOutcome fallback_ = FallbackOutcome::None;
  uint8_t attempts_ = 0;
};

}  // namespace

std::string_view fallback_word(FallbackOutcome outcome) {
  switch (outcome) {
    case FallbackOutcome::None: return "none";
    case FallbackOutcome::Rescued: return "rescued";
    case FallbackOutcome::Skipped: return "skipped";
    case FallbackOutcome::Failed: return "failed";
  }
  return "none";
}

LadderOutcome transcribe_ladder(std::vector<uint8_t> audio, const AttemptPlan& plan, RetryHost& host,
                                std::string_view session_id, std::string_view language, std::string_view server,
                                std::atomic<bool>& engine_swapped, const std::optional<std::string>& pinned_engine,
                                bool restart_unresponsive, const LadderLimits& limits) {
  return LadderRun(std::make_shared<const std::vector<uint8_t>>(std::move(audio)), plan, host, session_id, language, server, engine_swapped, pinned_engine,
                   restart_unresponsive, limits)
      .run();
}

LadderOutcome transcribe_first_attempt(std::vector<uint8_t> audio, RetryHost& host, std::string_view session_id,
                                       std::string_view language, std::string_view server,
                                       const LadderLimits& limits) {
  // The first-attempt plan has only the Current rung, which never swaps, so this local flag stays
  // false and there is no engine for the caller to restore.
  std::atomic<bool> swapped{false};
  return transcribe_ladder(std::move(audio), kFirstAttempt, host, session_id, language, server, swapped, std::nullopt,
                           false, limits);
}

LadderOutcome LadderTranscriber::transcribe_first(dictation::ClipRequest request) {
  // Builds the run directly, because the request's audio is handed over as it is instead of being
  // wrapped in a new shared buffer as transcribe_ladder does.
  std::atomic<bool> swapped{false};
  return LadderRun(std::move(request.pcm), kFirstAttempt, *host_, request.session_id, request.language,
                   request.ws_address, swapped, std::nullopt, false, limits_)
      .run();
}

}  // namespace brindor::dictation::attempt_ladder
