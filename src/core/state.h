#pragma once
// The recorder record of the whole application under one mutex. Every change
// of the recorder is one of AppState's operations; each locks, checks its
// precondition, changes the record and unlocks before returning. Refusals
// are results, never errors.
//
// Claims that must be given back (a retry, a failed-clip change) come as a
// RecorderClaim: dropping it unfinished releases the recorder, so an error or
// an early return never leaves the recorder claimed.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/time.h"

namespace brindor::core::state {

enum class RecorderState : uint8_t { Idle = 0, Listening = 1, Transcribing = 2 };

std::string_view wire_name(RecorderState s);   // "idle", "listening", "transcribing"
std::string_view debug_name(RecorderState s);  // "Idle", "Listening", "Transcribing"

enum class GuardCause : uint8_t { NotEnoughMemory = 0, MemoryWatchdog = 1, Timeout = 2 };
std::string_view cause_word(GuardCause c);  // "not_enough_memory", "memory_watchdog", "timeout"

// An engine-guard failure waiting to be reported.
struct PendingGuardFailure {
  std::string engine;
  GuardCause cause = GuardCause::Timeout;
  bool operator==(const PendingGuardFailure&) const = default;
};

// How a session ended. Kinds 0 and 1 are failures whose clip was kept for a
// retry; the pipeline chooses the kind and the meaning of the carried values.
struct SessionOutcome {
  enum class Kind : uint8_t { Failed0 = 0, Failed1 = 1, Delivered = 2, Nothing = 3 };
  Kind kind = Kind::Nothing;
  uint64_t number = 0;
  std::string text;
  std::optional<PendingGuardFailure> pending;
  bool exhausted = false;
  uint8_t banner = 0;

  static SessionOutcome delivered() { return {Kind::Delivered}; }
  static SessionOutcome nothing() { return {Kind::Nothing}; }
  static SessionOutcome failed(Kind kind, uint64_t number, std::string text, uint8_t banner,
                               std::optional<PendingGuardFailure> pending = std::nullopt);
  bool is_failure() const { return kind == Kind::Failed0 || kind == Kind::Failed1; }
  bool operator==(const SessionOutcome&) const = default;
};

struct LastSession {
  SessionOutcome outcome;
  std::string session_id;
  bool operator==(const LastSession&) const = default;
};

// The payload of "state_changed" and the reply of get_state.
struct StateChangedPayload {
  RecorderState state = RecorderState::Idle;
  std::optional<std::string> session_id;
  std::optional<uint64_t> elapsed_ms;
  // {"state":..,"session_id":..,"elapsed_ms":..} in that order.
  std::string to_json() const;
};

struct ChordSnapshot {
  std::optional<LastSession> last;
  uint64_t generation = 0;
  bool idle = true;
};

// What a paste-chord press does now.
struct HotkeyAction {
  enum class Kind : uint8_t { Retry0 = 0, Retry1 = 1, Ignore = 2, ShowExhausted = 4, PasteLast = 5 };
  Kind kind = Kind::Ignore;
  uint64_t number = 0;
  std::string session_id;
  std::string text;
  uint8_t banner = 0;
};

struct Finished {
  std::string session_id;
  uint64_t elapsed_ms = 0;
};

struct CutNotListening {};
struct CutStale {
  uint32_t current = 0;
};
struct Busy {};

class AppState;

// A claim of the recorder for a retry or a failed-clip change.
class RecorderClaim {
 public:
  RecorderClaim() = default;
  RecorderClaim(RecorderClaim&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  RecorderClaim& operator=(RecorderClaim&& other) noexcept;
  RecorderClaim(const RecorderClaim&) = delete;
  RecorderClaim& operator=(const RecorderClaim&) = delete;
  ~RecorderClaim();

  explicit operator bool() const { return state_ != nullptr; }
  // finish_retry: the replaced outcome's pending guard failure, if any.
  std::optional<PendingGuardFailure> finish(SessionOutcome outcome);
  // finish_session: the claimed session becomes the last session with `outcome`.
  std::optional<PendingGuardFailure> finish_session(SessionOutcome outcome);
  void release();
  void exhaust_and_release(const std::string& session_id);

 private:
  friend class AppState;
  explicit RecorderClaim(AppState* state) : state_(state) {}
  AppState* state_ = nullptr;
};

struct PendingMutationClaim {
  RecorderClaim claim;
  std::optional<PendingGuardFailure> pending;
};

struct ChordRetry {
  HotkeyAction action;
  RecorderClaim claim;  // held only when the action is a retry
};

class AppState {
 public:
  explicit AppState(const util::Clock& clock = util::system_clock()) : clock_(clock) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::optional<std::string> try_start();
  StateChangedPayload snapshot() const;
  std::optional<PendingGuardFailure> finish_session(SessionOutcome outcome);
  std::optional<Finished> try_finish_listening_segment(const std::string& session_id, uint32_t segment);
  std::optional<Finished> try_finish_listening_matching(const std::optional<std::string>& session_id);
  std::optional<std::string> try_claim_cancel_listening_session(const std::optional<std::string>& session_id);

  // When the segment is current, `cut(segment)` runs under the lock (it claims
  // the cut through the segment host and asks the audio controller for it,
  // neither waiting), then the segment number grows.
  template <class Cut>
  auto try_cut_listening_session(const std::string& session_id, uint32_t segment, Cut&& cut)
      -> std::variant<std::invoke_result_t<Cut, uint32_t>, CutNotListening, CutStale>;

  std::optional<RecorderClaim> try_start_retry(const std::string& session_id);
  std::variant<Busy, PendingMutationClaim> try_claim_pending_mutation(const std::optional<std::string>& session_id);
  ChordSnapshot chord_snapshot() const;
  ChordRetry paste_chord_action(uint64_t generation);

  // Also reachable through RecorderClaim; public for callers that hold no claim.
  std::optional<PendingGuardFailure> finish_retry(SessionOutcome outcome);
  void release_retry();
  void exhaust_and_release_retry(const std::string& session_id);

  // At exit: takes the pending guard failure out of the last session when it
  // still belongs to that session and is a retryable failure.
  std::optional<PendingGuardFailure> take_pending_guard_failure(const std::string& session_id);

  RecorderState recorder() const;
  bool is_idle() const { return recorder() == RecorderState::Idle; }
  uint64_t generation() const;
  uint32_t segment() const;
  std::optional<LastSession> last_session() const;

  // The long-dictation anchors, read and written by the segment timers.
  struct Anchors {
    std::optional<util::Instant> segment;
    std::optional<util::Instant> stop;
  };
  template <class F>
  auto with_anchors(F&& f) {
    std::lock_guard lock(mu_);
    return f(anchors_);
  }
  // Runs f(anchors) under the lock when listening to `session_id` with `segment`
  // live; answers whether it ran.
  template <class F>
  bool with_live_anchors(const std::string& session_id, uint32_t segment, F&& f) {
    std::lock_guard lock(mu_);
    if (state_ != RecorderState::Listening || session_id_ != session_id || segment_ != segment) return false;
    f(anchors_);
    return true;
  }
  // The anchors while listening to `session_id`, whatever its live segment.
  std::optional<Anchors> anchors_of(const std::string& session_id) const {
    std::lock_guard lock(mu_);
    if (state_ != RecorderState::Listening || session_id_ != session_id) return std::nullopt;
    return anchors_;
  }

 private:
  std::optional<PendingGuardFailure> end_locked(SessionOutcome outcome);
  uint64_t elapsed_locked() const;

  const util::Clock& clock_;
  mutable std::mutex mu_;
  std::optional<LastSession> last_;
  std::optional<std::string> session_id_;
  std::optional<util::Instant> session_start_;
  Anchors anchors_;
  uint64_t generation_ = 0;
  uint32_t segment_ = 1;
  RecorderState state_ = RecorderState::Idle;
};

template <class Cut>
auto AppState::try_cut_listening_session(const std::string& session_id, uint32_t segment, Cut&& cut)
    -> std::variant<std::invoke_result_t<Cut, uint32_t>, CutNotListening, CutStale> {
  std::lock_guard lock(mu_);
  if (state_ != RecorderState::Listening || session_id_ != session_id) return CutNotListening{};
  if (segment != segment_) return CutStale{segment_};
  auto result = cut(segment);
  ++segment_;
  ++generation_;
  return result;
}

}  // namespace brindor::core::state
