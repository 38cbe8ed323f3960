#pragma once
// The application's retry host: the attempt ladder, the hung-sidecar
// supervision and the retries of a failed clip reach the sidecar, its
// supervisor, the failed-clip store and the pages through it.
//
//   auto host = std::make_shared<AppRetryHost>(app, sidecar, supervisor, runtime);
//   host->keep_into(takes);   // where retried transcripts are kept
//   auto outcome = dictation::attempt_ladder::transcribe_first_attempt(std::move(pcm), *host, session, language, server);
//
// Engine swaps and in-place restarts are refused while a model download runs;
// the supervisor builds the environment of every respawn. Nothing here takes the
// sidecar operation lock: a caller that must keep the sidecar still across
// several steps (the paste-chord retry) holds it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "dictation/retry_host.h"
#include "dictation/target_app.h"
#include "shell/app.h"

namespace brindor::dictation {
struct TakeContext;
}
namespace brindor::inference {
class InferenceProcess;
class Supervisor;
}  // namespace brindor::inference
namespace brindor::util {
class Runtime;
}

namespace brindor::app::hosts {

using core::error::ClientError;

inline constexpr std::string_view kDownloadInProgress = "model download in progress";

class AppRetryHost final : public dictation::attempt_ladder::RetryHost {
 public:
  // Every pointer is set; an empty one is a start-up error.
  AppRetryHost(shell::AppHandle app, std::shared_ptr<inference::InferenceProcess> sidecar,
               std::shared_ptr<inference::Supervisor> supervisor, std::shared_ptr<util::Runtime> runtime);
  // The take context whose history and paste chord keep retried transcripts;
  // set once by the wiring, before the first take.
  void keep_into(std::weak_ptr<dictation::TakeContext> takes);

  std::expected<void, std::string> swap_engine(const std::optional<std::string>& model_key) override;
  std::expected<util::Json, std::string> fetch_catalog() override;
  bool respawn_hung_sidecar(std::string_view reason, uint64_t generation) override;
  bool wait_until_ready(std::chrono::milliseconds limit) override;
  void emit_progress(std::string_view session_id, const std::optional<std::string>& engine,
                     const std::optional<inference::transport::ProgressRecord>& progress) override;
  std::expected<void, std::string> save_clip_meta(const history::pending::PendingClip& clip) override;
  void keep_transcript(const inference::transport::TranscribeOutcome& transcript, int64_t delivered_at,
                       std::optional<uint64_t> duration_ms, const std::string& session_id) override;
  void emit_pending_clip(const history::pending::PendingClip& clip) override;
  bool sidecar_runs_engine(std::string_view model_key) override;
  std::expected<history::pending::ListedClip, std::string> load_clip(const std::string& session_id) override;
  std::expected<void, std::string> restart_in_place() override;
  uint64_t sidecar_generation() override;
  dictation::attempt_ladder::HungFacts hung_facts() override;
  std::expected<inference::transport::TranscribeOutcome, ClientError> transcribe(
      const dictation::attempt_ladder::AttemptRequest& request, std::span<const uint8_t> audio,
      const inference::transport::ProgressCallback& on_progress) override;

  // The application that received a retried transcript's paste, as the
  // handler answered it; keep_transcript names it in the history row.
  void note_delivery(std::optional<dictation::target_app::TargetApp> receiver);

 private:
  // Weak: the shell keeps the take context that keeps this host.
  shell::WeakAppHandle app_;
  std::shared_ptr<inference::InferenceProcess> sidecar_;
  std::shared_ptr<inference::Supervisor> supervisor_;
  std::shared_ptr<util::Runtime> runtime_;
  std::weak_ptr<dictation::TakeContext> takes_;
  std::mutex delivery_mu_;
  std::optional<dictation::target_app::TargetApp> delivery_;
};

}  // namespace brindor::app::hosts
