#pragma once
// The application's retry host: the attempt ladder, the hung-sidecar
// supervision and the retries of a failed clip reach the sidecar, its
// supervisor, the failed-clip store and the pages through it.
//
//   auto host = std::make_shared<AppRetryHost>(app, ctx);
//   auto outcome = dictation::attempt_ladder::transcribe_first_attempt(std::move(pcm), *host, session, language, server);
//
// The sidecar supervisor is looked up in the shell's managed state at each
// call (it is managed once the launch has run); the operations that restart
// the sidecar fail with a text until it is. Engine swaps and in-place
// restarts are refused while a model download runs. Nothing here takes the
// sidecar operation lock: a caller that must keep the sidecar still across
// several steps (the paste-chord retry) holds it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "dictation/retry_host.h"
#include "dictation/take_host.h"
#include "shell/app.h"

namespace brindor {
struct AppContext;
}
namespace brindor::inference {
class Supervisor;
}

namespace brindor::dictation {

inline constexpr std::string_view kDownloadInProgress = "model download in progress";

class AppRetryHost final : public dictation::attempt_ladder::RetryHost {
 public:
  AppRetryHost(shell::AppHandle app, std::shared_ptr<AppContext> ctx);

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
  std::optional<std::pair<history::pending::PendingClip, std::vector<uint8_t>>> load_clip(const std::string& session_id) override;
  std::expected<void, std::string> restart_in_place() override;
  uint64_t sidecar_generation() override;
  dictation::attempt_ladder::HungFacts hung_facts() override;
  std::expected<inference::transport::TranscribeOutcome, ClientError> transcribe(
      const dictation::attempt_ladder::AttemptRequest& request, std::vector<uint8_t> audio,
      const inference::transport::ProgressCallback& on_progress) override;

  // The paste number a retried transcript went out under; keep_transcript
  // takes it to name the application that received the text.
  void note_delivery(uint64_t number);

 private:
  std::shared_ptr<inference::Supervisor> supervisor() const;
  void emit_starting() const;

  shell::AppHandle app_;
  std::shared_ptr<AppContext> ctx_;
  std::mutex delivery_mu_;
  std::optional<uint64_t> delivery_;
};

// Gives `services` the attempt ladder as its first transcription and the
// sidecar supervision as its failure supervisor, where they are empty.
void install_ladder_defaults(TakeServices& services, const shell::AppHandle& app, const AppContext& ctx);

}  // namespace brindor::dictation
