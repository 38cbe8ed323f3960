#pragma once
// The engine's shared state (one per process): the local engine, the live
// marks of the preview, and the claims of the final jobs; and the running
// of one job with its outcome applied to the store.
//
// run_job_between applies an outcome to the store and emits through an injectable emit. A final job run
// by the worker waits until the recogniser serves (the sidecar reports ready, or its last status said it
// runs), and a run that found no recogniser ("sidecar_unreachable") is tried again once it serves,
// serve_attempts runs in all, before it counts as failed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "recordings/engine/engine.h"
#include "recordings/engine_local/local_engine.h"
#include "recordings/events/events.h"
#include "recordings/model/errors.h"
#include "recordings/store/store.h"

namespace brindor::recordings::engine_local {

using engine::Job;
using model::RecError;

// "job_" and the 32 hexadecimal digits of a random UUID v4.
std::string new_job_id();

struct LiveMark {
  uint64_t heard_to_ms = 0;  // the preview has dealt with the stream up to here
  uint64_t tried_at_ms = 0;  // the audio the stream held at the last attempt
  bool operator==(const LiveMark&) const = default;
};

struct Claim {
  std::string job_id;
  bool rerun = false;  // restored while its job ran: run it again should it fail
};

using Between = std::function<void()>;
// Waits until the recogniser serves and at least the given time passed; false
// when the engine stops or the job of the given id is cancelled first.
using WhenServing = std::function<bool(std::string_view job_id, std::chrono::milliseconds)>;
using Emit = std::function<void(events::Event)>;
using Cutter = std::function<std::optional<uint64_t>(std::span<const int16_t>, bool more)>;

struct Session {
  LocalEngine engine;
  store::Store store;
  Emit emit = [](events::Event e) { events::emit(std::move(e)); };
  Cutter cut;  // the piece cutter of the preview; set by the constructor

  std::mutex live_mu;
  std::map<std::pair<std::string, model::StreamId>, LiveMark> live;
  std::mutex claims_mu;
  std::map<std::string, Claim, std::less<>> claims;

  // Whether the sidecar reports ready; empty: the recogniser counts as serving.
  std::function<bool()> sidecar_ready;
  // The sidecar's last status said it runs (the launch's status listener sets it).
  std::atomic<bool> said_running{false};
  // Runs of a final job that found no recogniser, and the least wait before the next.
  uint32_t serve_attempts = 3;
  std::chrono::milliseconds serve_retry{5'000};

  Session();

  // The final job of the recording, its claim held; busy "transcribe" while
  // another is queued or running, invalid "no_audio" without any audio.
  std::expected<Job, RecError> claim_final(std::string_view recording_id);
  // The final job of the recording as claim_final makes it, without a claim.
  std::expected<Job, RecError> final_job(std::string_view recording_id) const;
  // Cancels the claimed final job, if any; the claim stays until its run ends.
  void cancel_final(std::string_view recording_id);
  // The final job to queue for a recording back from the trash, if one is due.
  std::optional<Job> restored(std::string_view recording_id);
  bool serves() const;
  // Runs the claimed job, releases its claim, and runs once more when it
  // failed after a restore asked for it. With `when_serving`, the job waits
  // for the recogniser before it runs, and a run that found none is tried
  // again once it serves, serve_attempts runs in all. A cancel while it
  // waits ends it as a cancel during its run does; a cancelled job that is
  // not run again leaves the transcript failed (unless final), so it is not
  // queued at the next start.
  std::expected<void, std::string> run_final_between(const Job& job, const Between& between,
                                                     const WhenServing& when_serving = {});

  LiveMark mark(const std::string& recording_id, model::StreamId stream);
  void set_mark(const std::string& recording_id, model::StreamId stream, LiveMark mark);
  void forget_marks(std::string_view recording_id);
};

// Guards one claim: dropping it releases the claim when it still holds this job.
class Release {
 public:
  Release(Session& session, std::string recording_id, std::string job_id)
      : session_(&session), recording_id_(std::move(recording_id)), job_id_(std::move(job_id)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() { take(); }
  // The claim's rerun flag (false when the claim is gone or another job's); once.
  bool take();
  // Whether a restore asked for the claim's job to run again; the claim stays.
  bool rerun_asked() const;
  // As take, but when the rerun flag is set and `next` is given, the claim
  // passes to `next` under the claims lock instead of going: nothing can
  // claim the recording in between. True when it passed; once.
  bool hand_over(const Job* next);

 private:
  Session* session_;
  std::string recording_id_;
  std::string job_id_;
  bool taken_ = false;
  bool rerun_ = false;
};

// Runs one job, applies its outcome to the store and sends its events.
std::expected<void, std::string> run_job_between(Session& session, const store::Store& store, const Job& job,
                                                 const Between& between);
std::expected<void, std::string> run_job(Session& session, const store::Store& store, const Job& job);

}  // namespace brindor::recordings::engine_local
