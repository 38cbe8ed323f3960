#pragma once
// What the attempt ladder, the hung-sidecar supervision and the retries of a
// failed clip need of the application, as one interface. The application's
// implementation is dictation::AppRetryHost; tests script their own.
//
// The operations that change or wait on the sidecar block the calling thread
// (run them on the runtime's blocking pool). Every member may be called from
// any thread; none takes the sidecar operation lock itself.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "history/pending.h"
#include "inference/transport.h"
#include "util/json.h"

namespace brindor::dictation::attempt_ladder {

using core::error::ClientError;

// What the hung-sidecar decision reads of the sidecar, in this order.
struct HungFacts {
  bool no_live_child = true;          // an exit found on the way is handed to recovery
  bool respawn_budget_spent = false;  // the one automatic respawn of the window is used
  uint64_t generation = 0;            // the held child's, else the lifecycle counter
};

// One dictation over the sidecar's stream.
struct AttemptRequest {
  std::string server;  // the WebSocket address
  std::string session_id;
  std::string language;
  inference::transport::Duration margin{};            // added to the deadline the sidecar states
  inference::transport::Duration fallback_ceiling{};  // until the sidecar states one
};

class RetryHost {
 public:
  virtual ~RetryHost() = default;

  // Restarts the sidecar on `model_key` (none: the user's saved selection);
  // on success it runs that engine and is ready. Errors are texts.
  virtual std::expected<void, std::string> swap_engine(const std::optional<std::string>& model_key) = 0;
  // The sidecar's model catalog.
  virtual std::expected<util::Json, std::string> fetch_catalog() = 0;
  // Kills the hung child of `generation` and starts its recovery without
  // waiting for it; false when that child is no longer held.
  virtual bool respawn_hung_sidecar(std::string_view reason, uint64_t generation) = 0;
  virtual bool wait_until_ready(std::chrono::milliseconds limit) = 0;
  // "transcribe_progress": the engine's label, and a progress frame's record when there is one.
  virtual void emit_progress(std::string_view session_id, const std::optional<std::string>& engine,
                             const std::optional<inference::transport::ProgressRecord>& progress) = 0;
  virtual std::expected<void, std::string> save_clip_meta(const history::pending::PendingClip& clip) = 0;
  // Keeps a retried clip's transcript as a take's would be kept (history, statistics).
  virtual void keep_transcript(const inference::transport::TranscribeOutcome& transcript, int64_t delivered_at,
                               std::optional<uint64_t> duration_ms, const std::string& session_id) = 0;
  virtual void emit_pending_clip(const history::pending::PendingClip& clip) = 0;
  // The environment the sidecar was, or will be, started with names exactly
  // this model on the on-device backend.
  virtual bool sidecar_runs_engine(std::string_view model_key) = 0;
  // A failed clip and its audio; the reply text when it is not listed or its audio cannot be read.
  virtual std::expected<history::pending::ListedClip, std::string> load_clip(const std::string& session_id) = 0;
  // A new sidecar process with the same environment, ready. Errors are texts.
  virtual std::expected<void, std::string> restart_in_place() = 0;

  // The sidecar's lifecycle generation: the held child's, else the counter.
  virtual uint64_t sidecar_generation() = 0;
  virtual HungFacts hung_facts() = 0;
  // One attempt; `audio` is only read during the call. Progress frames reach `on_progress` on the calling thread.
  virtual std::expected<inference::transport::TranscribeOutcome, ClientError> transcribe(
      const AttemptRequest& request, std::span<const uint8_t> audio,
      const inference::transport::ProgressCallback& on_progress) = 0;
};

}  // namespace brindor::dictation::attempt_ladder
