#pragma once
// The paste chord's retry of a failed clip: the clip from the failed-clip
// store, the sidecar made ready, the ladder on the pinned then a lighter
// engine, and the text delivered like a take's; or the retry exhausted, the
// second-failure banner shown and the clip's code updated. A lease closes a
// run that dies on the way as exhausted.
//
//   hotkey_retry::start(parts, std::move(action), std::move(claim));   // returns at once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "core/state.h"
#include "dictation/retry_host.h"
#include "shell/app.h"

namespace brindor::dictation {
struct TakeContext;
}

namespace brindor::dictation::hotkey_retry {

inline constexpr std::chrono::seconds kReadyWait{15};
inline constexpr std::chrono::seconds kProbeLimit{2};

struct RetryParts {
  shell::AppHandle app;
  std::shared_ptr<TakeContext> takes;
  std::shared_ptr<attempt_ladder::RetryHost> host;
  // Held for the whole run; the sidecar's restarts, swaps and downloads take it too.
  std::mutex* sidecar_op = nullptr;
  // GET /ready within the limit answered 2xx.
  std::function<bool(std::chrono::milliseconds)> responsive;
};

// The run on the runtime's blocking pool; the recorder stays claimed until it closes.
void start(RetryParts parts, core::state::HotkeyAction action, core::state::RecorderClaim claim);
// The run on the calling thread (tests).
void run_hotkey_retry(const RetryParts& parts, core::state::HotkeyAction action, core::state::RecorderClaim claim);

}  // namespace brindor::dictation::hotkey_retry
