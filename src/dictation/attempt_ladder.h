#pragma once
// The attempt ladder: turns one clip into a transcript by walking a short,
// fixed list of engine set-ups (rungs) against the sidecar until one answers
// with a transcript. The first attempt of a take, of a recovery and of a
// failed-clip retry climb one rung (the engine the sidecar runs now); the
// paste-chord retry climbs two (the clip's pinned engine, then a lighter one).
//
//   std::atomic<bool> swapped{false};
//   auto out = dictation::attempt_ladder::transcribe_ladder(std::move(pcm), dictation::attempt_ladder::kHotkeyRetry, host, session,
//                                              language, server, swapped, pinned_key, unresponsive);
//   if (swapped.load()) host.swap_engine(std::nullopt);   // the caller puts the user's engine back
//
// The ladder blocks its thread for the whole run and never throws: every
// failure, including an exception from the host, ends up in `result`. It
// keeps no state between runs, never restores the user's engine and saves
// nothing; its callers act on the outcome.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/retry_host.h"
#include "dictation/take_host.h"

namespace brindor::dictation::attempt_ladder {

using dictation::LadderOutcome;

enum class Rung : uint8_t {
  Current = 0,  // whatever engine the sidecar runs now
  Pinned = 1,   // the clip's pinned engine: swap to it, or restart an unresponsive sidecar in place
  Lighter = 2,  // the lightest installed engine below the pinned one's footprint
};

struct AttemptPlan {
  std::span<const Rung> rungs;
  bool keep_going = false;  // an error other than an on-device guard still climbs
};

inline constexpr std::array<Rung, 1> kFirstAttemptRungs{Rung::Current};
inline constexpr std::array<Rung, 2> kHotkeyRetryRungs{Rung::Pinned, Rung::Lighter};
inline constexpr AttemptPlan kFirstAttempt{kFirstAttemptRungs, false};
inline constexpr AttemptPlan kHotkeyRetry{kHotkeyRetryRungs, true};

// What became of the lighter rung.
enum class FallbackOutcome : uint8_t { None = 0, Rescued = 1, Skipped = 2, Failed = 3 };
std::string_view fallback_word(FallbackOutcome outcome);  // "none", "rescued", "skipped", "failed"

// The client ceiling of every attempt: the fallback until the sidecar states
// its deadline, then that deadline plus the margin.
struct LadderLimits {
  inference::transport::Duration margin = std::chrono::seconds(15);
  inference::transport::Duration fallback_ceiling = std::chrono::seconds(195);
};

inline constexpr std::string_view kUserEngine = "user";

// `audio` is 16 kHz mono 16-bit little-endian; every rung's attempt reads the
// one buffer, none copies it. `engine_swapped` is set (release order)
// before every swap and never cleared.
LadderOutcome transcribe_ladder(std::vector<uint8_t> audio, const AttemptPlan& plan, RetryHost& host,
                                std::string_view session_id, std::string_view language, std::string_view server,
                                std::atomic<bool>& engine_swapped, const std::optional<std::string>& pinned_engine,
                                bool restart_unresponsive, const LadderLimits& limits = {});

// The first-attempt plan: no pinned engine, no restart.
LadderOutcome transcribe_first_attempt(std::vector<uint8_t> audio, RetryHost& host, std::string_view session_id,
                                       std::string_view language, std::string_view server,
                                       const LadderLimits& limits = {});

// The clip pipeline's first transcription through the ladder.
class LadderTranscriber final : public dictation::ClipTranscriber {
 public:
  explicit LadderTranscriber(std::shared_ptr<RetryHost> host, LadderLimits limits = {})
      : host_(std::move(host)), limits_(limits) {}
  LadderOutcome transcribe_first(dictation::ClipRequest request) override;

 private:
  std::shared_ptr<RetryHost> host_;
  LadderLimits limits_;
};

}  // namespace brindor::dictation::attempt_ladder
