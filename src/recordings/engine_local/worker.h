#pragma once
// The engine's one worker ("recordings-engine") and the units it runs: live
// audio reports coalesced into preview pieces, the end of a recording, and
// queued final jobs, during which previews of other recordings go on.
//
// WorkChannel is unbounded; live_between runs the live units, with the cutter injectable on the Session.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "recordings/engine_local/session.h"
#include "recordings/model/enums.h"

namespace brindor::recordings::engine_local {

inline constexpr uint64_t kUnheardToTry = 15'000;  // ms of unheard audio before a piece is tried
inline constexpr uint64_t kFreshToRetry = 1'000;   // ms of new audio before it is tried again
inline constexpr uint64_t kUnheardToForce = 30'000;
// How often a final job that waits for the recogniser looks again.
inline constexpr std::chrono::milliseconds kServeLook{250};

struct LiveAdvanced {
  std::string recording_id;
  model::LiveStream stream = model::LiveStream::Input;
  uint64_t upto_ms = 0;
  bool operator==(const LiveAdvanced&) const = default;
};
struct RecordingEnded {
  std::string recording_id;
  bool operator==(const RecordingEnded&) const = default;
};
// A final job whose claim is already held.
struct Final {
  Job job;
  bool operator==(const Final&) const = default;
};
using Work = std::variant<LiveAdvanced, RecordingEnded, Final>;

// The unbounded channel of work; a send never waits for the worker.
class WorkChannel {
 public:
  // False once closed.
  bool send(Work work);
  // Waits; none once closed and empty.
  std::optional<Work> recv();
  std::optional<Work> try_recv();
  // Until work is waiting, the channel closed, or the time passed.
  void wait_for(std::chrono::milliseconds limit);
  bool closed();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Work> queue_;
  bool closed_ = false;
};

using LocalQueue = std::deque<Work>;

// Until the channel closes; a unit that throws is logged and the loop goes on.
void worker(WorkChannel& rx, Session& session);
// One unit, with the worker's local queue for coalescing and `between`.
void run_unit(Work work, LocalQueue& local, WorkChannel& rx, Session& session);
// The previews of other recordings than `recording_id` waiting now, run in order.
void live_between(const std::string& recording_id, LocalQueue& local, WorkChannel& rx, Session& session);

}  // namespace brindor::recordings::engine_local
