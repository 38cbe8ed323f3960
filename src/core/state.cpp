/*
 * Moves one recorder record between Idle, Listening and Transcribing, with AppState holding its
 * mutex for every check and change. A recording goes from try_start through a finish or cancel
 * claim into Transcribing, and finish_session returns it to Idle and records how it ended. A retry
 * or a failed-clip change starts from Idle and hands out a RecorderClaim, which gives the recorder
 * back when it is finished, released or dropped. Each change of recorder state also raises the
 * generation, so a paste-chord press decided on an older snapshot is ignored.
 */
#include "core/state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brindor::core::state {

std::string_view wire_name(RecorderState s) {
  switch (s) {
    case RecorderState::Idle: return "idle";
    case RecorderState::Listening: return "listening";
    case RecorderState::Transcribing: return "transcribing";
  }
  return "idle";
}

std::string_view debug_name(RecorderState s) {
  switch (s) {
    case RecorderState::Idle: return "Idle";
    case RecorderState::Listening: return "Listening";
    case RecorderState::Transcribing: return "Transcribing";
  }
  return "Idle";
}

std::string_view cause_word(GuardCause c) {
  switch (c) {
    case GuardCause::NotEnoughMemory: return "not_enough_memory";
    case GuardCause::MemoryWatchdog: return "memory_watchdog";
    case GuardCause::Timeout: return "timeout";
  }
  return "timeout";
}

// Pass Failed0 or Failed1: with another kind is_failure is false and the stored pending failure is
// never handed out. exhausted starts false, so a newly failed clip can be retried.
SessionOutcome SessionOutcome::failed(Kind kind, uint64_t number, std::string text, uint8_t banner,
                                      std::optional<PendingGuardFailure> pending) {
  SessionOutcome o;
  o.kind = kind;
  o.number = number;
  o.text = std::move(text);
  o.banner = banner;
  o.pending = std::move(pending);
  return o;
}

// ordered_json keeps the insertion order, and an absent id or time is written as null rather than
// left out. The session id must be valid UTF-8, because dump throws otherwise.
std::string StateChangedPayload::to_json() const {
  nlohmann::ordered_json j;
  j["state"] = wire_name(state);
  j["session_id"] = session_id ? nlohmann::ordered_json(*session_id) : nlohmann::ordered_json(nullptr);
  j["elapsed_ms"] = elapsed_ms ? nlohmann::ordered_json(*elapsed_ms) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

// The claim already held is released before the new one is taken over. Emptying the source keeps
// one claim from releasing the recorder twice.
RecorderClaim& RecorderClaim::operator=(RecorderClaim&& other) noexcept {
  if (this != &other) {
    release();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

RecorderClaim::~RecorderClaim() { release(); }

// The pointer is cleared before the call, so the destructor that runs later finds nothing to
// release. On an empty claim the outcome is dropped.
std::optional<PendingGuardFailure> RecorderClaim::finish(SessionOutcome outcome) {
  if (!state_) return std::nullopt;
  auto* s = std::exchange(state_, nullptr);
  return s->finish_retry(std::move(outcome));
}

std::optional<PendingGuardFailure> RecorderClaim::finish_session(SessionOutcome outcome) {
  auto* s = std::exchange(state_, nullptr);
  if (!s) return std::nullopt;
  return s->finish_session(std::move(outcome));
}

void RecorderClaim::release() {
  if (auto* s = std::exchange(state_, nullptr)) s->release_retry();
}

void RecorderClaim::exhaust_and_release(const std::string& session_id) {
  if (auto* s = std::exchange(state_, nullptr)) s->exhaust_and_release_retry(session_id);
}

// The caller holds mu_, which is not recursive, so this must not lock. Part milliseconds are cut
// off: 1999.7 ms gives 1999.
uint64_t AppState::elapsed_locked() const {
  if (!session_start_) return 0;
  auto d = clock_.monotonic() - *session_start_;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::optional<std::string> AppState::try_start() {
  std::lock_guard lock(mu_);
  if (state_ != RecorderState::Idle) return std::nullopt;
  // Elapsed time is measured on the monotonic clock, so setting the system time does not disturb
  // it; only the session id comes from the wall clock.
  const auto now = clock_.monotonic();
  state_ = RecorderState::Listening;
  session_id_ = util::session_id_at(clock_.now());
  session_start_ = now;
  anchors_.segment = now;
  anchors_.stop = now;
  segment_ = 1;
  ++generation_;
  return session_id_;
}

StateChangedPayload AppState::snapshot() const {
  std::lock_guard lock(mu_);
  StateChangedPayload p;
  p.state = state_;
  p.session_id = session_id_;
  if (session_start_) p.elapsed_ms = elapsed_locked();
  return p;
}

// Goes to Idle whatever the state was. Without a session id, as under a failed-clip claim, the
// last session stays as it is. Otherwise it is replaced, and a guard failure still pending on it
// is returned so that it is not lost.
std::optional<PendingGuardFailure> AppState::end_locked(SessionOutcome outcome) {
  state_ = RecorderState::Idle;
  session_start_.reset();
  ++generation_;
  auto id = std::exchange(session_id_, std::nullopt);
  if (!id) return std::nullopt;
  std::optional<PendingGuardFailure> earlier;
  if (last_ && last_->outcome.is_failure()) earlier = last_->outcome.pending;
  last_ = LastSession{std::move(outcome), std::move(*id)};
  return earlier;
}

std::optional<PendingGuardFailure> AppState::finish_session(SessionOutcome outcome) {
  std::lock_guard lock(mu_);
  return end_locked(std::move(outcome));
}

std::optional<Finished> AppState::try_finish_listening_segment(const std::string& session_id, uint32_t segment) {
  std::lock_guard lock(mu_);
  // The segment check turns away a late timer: once a cut has raised segment_ to 2, a call for
  // segment 1 gets nothing. The session id and start stay set for finish_session.
  if (state_ != RecorderState::Listening || session_id_ != session_id || segment_ != segment) return std::nullopt;
  state_ = RecorderState::Transcribing;
  ++generation_;
  return Finished{*session_id_, elapsed_locked()};
}

std::optional<Finished> AppState::try_finish_listening_matching(const std::optional<std::string>& session_id) {
  std::lock_guard lock(mu_);
  if (state_ != RecorderState::Listening || !session_id_) return std::nullopt;
  // No given id matches whichever session is listening.
  if (session_id && *session_id != *session_id_) return std::nullopt;
  state_ = RecorderState::Transcribing;
  ++generation_;
  return Finished{*session_id_, elapsed_locked()};
}

std::optional<std::string> AppState::try_claim_cancel_listening_session(const std::optional<std::string>& session_id) {
  std::lock_guard lock(mu_);
  if (state_ != RecorderState::Listening || !session_id_) return std::nullopt;
  if (session_id && *session_id != *session_id_) return std::nullopt;
  // Transcribing, not Idle, keeps a new recording out until the caller ends the session. Of a stop
  // and a cancel arriving together, only the first still finds Listening.
  state_ = RecorderState::Transcribing;
  ++generation_;
  return session_id_;
}

std::optional<RecorderClaim> AppState::try_start_retry(const std::string& session_id) {
  std::lock_guard lock(mu_);
  if (state_ != RecorderState::Idle) return std::nullopt;
  state_ = RecorderState::Transcribing;
  session_id_ = session_id;
  session_start_ = clock_.monotonic();
  ++generation_;
  // The temporary claim is destroyed while mu_ is still held. This does not deadlock because the
  // move has emptied it, so its release does nothing.
  return RecorderClaim(this);
}

std::optional<PendingGuardFailure> AppState::finish_retry(SessionOutcome outcome) {
  std::lock_guard lock(mu_);
  state_ = RecorderState::Idle;
  session_start_.reset();
  ++generation_;
  auto id = std::exchange(session_id_, std::nullopt);
  // The outcome is kept only when the retried session is still the last one; otherwise it is
  // dropped, though the recorder is Idle again either way.
  if (!id || !last_ || last_->session_id != *id) return std::nullopt;
  std::optional<PendingGuardFailure> replaced;
  if (last_->outcome.is_failure()) replaced = last_->outcome.pending;
  last_->outcome = std::move(outcome);
  return replaced;
}

// The last session is untouched, so a failed clip can be retried again.
void AppState::release_retry() {
  std::lock_guard lock(mu_);
  state_ = RecorderState::Idle;
  session_id_.reset();
  session_start_.reset();
  ++generation_;
}

void AppState::exhaust_and_release_retry(const std::string& session_id) {
  std::lock_guard lock(mu_);
  // Set under the same lock that frees the recorder, so no chord press can find it idle and retry
  // once more before the mark is there.
  if (last_ && last_->session_id == session_id && last_->outcome.is_failure()) last_->outcome.exhausted = true;
  state_ = RecorderState::Idle;
  session_id_.reset();
  session_start_.reset();
  ++generation_;
}

std::variant<Busy, PendingMutationClaim> AppState::try_claim_pending_mutation(
    const std::optional<std::string>& session_id) {
  std::lock_guard lock(mu_);
  if (state_ != RecorderState::Idle) return Busy{};
  std::optional<PendingGuardFailure> taken;
  // A session id that does not match still claims the recorder, but takes nothing and leaves the
  // failure in place.
  if (last_ && last_->outcome.is_failure() && (!session_id || *session_id == last_->session_id)) {
    taken = std::exchange(last_->outcome.pending, std::nullopt);
    last_->outcome.text.clear();
    // The session no longer counts as a failure, so the next chord press pastes the last
    // transcript instead of retrying.
    last_->outcome.kind = SessionOutcome::Kind::Nothing;
  }
  state_ = RecorderState::Transcribing;
  // With no session id, finishing this claim cannot overwrite the last session.
  session_id_.reset();
  session_start_.reset();
  ++generation_;
  return PendingMutationClaim{RecorderClaim(this), std::move(taken)};
}

ChordSnapshot AppState::chord_snapshot() const {
  std::lock_guard lock(mu_);
  return ChordSnapshot{last_, generation_, state_ == RecorderState::Idle};
}

ChordRetry AppState::paste_chord_action(uint64_t generation) {
  std::lock_guard lock(mu_);
  using K = HotkeyAction::Kind;
  // Two presses may both carry generation 7. The first starts the retry and raises it to 8, so the
  // second is ignored.
  if (generation != generation_ || state_ != RecorderState::Idle) return {HotkeyAction{K::Ignore}, {}};
  if (!last_ || !last_->outcome.is_failure()) {
    return {HotkeyAction{K::PasteLast}, {}};  // delivered, or ended without text: the last transcript, if any
  }
  if (last_->outcome.exhausted) {
    HotkeyAction a{K::ShowExhausted};
    a.banner = last_->outcome.banner;
    return {std::move(a), {}};
  }
  HotkeyAction a;
  a.kind = last_->outcome.kind == SessionOutcome::Kind::Failed0 ? K::Retry0 : K::Retry1;
  a.number = last_->outcome.number;
  a.session_id = last_->session_id;
  a.text = last_->outcome.text;
  a.banner = last_->outcome.banner;
  state_ = RecorderState::Transcribing;
  session_id_ = last_->session_id;
  session_start_ = clock_.monotonic();
  ++generation_;
  return {std::move(a), RecorderClaim(this)};
}

std::optional<PendingGuardFailure> AppState::take_pending_guard_failure(const std::string& session_id) {
  std::lock_guard lock(mu_);
  if (!last_ || last_->session_id != session_id || !last_->outcome.is_failure()) return std::nullopt;
  // Taken out, so it is reported once; the outcome remains a failure and can still be retried.
  return std::exchange(last_->outcome.pending, std::nullopt);
}

RecorderState AppState::recorder() const {
  std::lock_guard lock(mu_);
  return state_;
}

uint64_t AppState::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

uint32_t AppState::segment() const {
  std::lock_guard lock(mu_);
  return segment_;
}

std::optional<LastSession> AppState::last_session() const {
  std::lock_guard lock(mu_);
  return last_;
}

}  // namespace brindor::core::state
