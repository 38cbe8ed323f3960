#pragma once
// A retry host that answers from a script and records what it was asked.
// Its sidecar generation grows with every swap and restart, as a real
// sidecar's does with every new process.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dictation/retry_host.h"

namespace brindor::ladder::test {

using core::error::ClientError;
using Attempt = std::expected<inference::transport::TranscribeOutcome, ClientError>;

inference::transport::TranscribeOutcome transcript(std::string text);
// An on-device stop as the client ceiling raises it (`sidecar_deadline`
// given) or as the sidecar reports it (none).
ClientError guard(core::state::GuardCause cause, std::optional<std::string> engine = std::nullopt,
                  std::optional<bool> sidecar_deadline = std::nullopt);

struct ProgressCall {
  std::optional<std::string> engine;
  bool with_record = false;
  bool operator==(const ProgressCall&) const = default;
};

struct SeenAttempt {
  const uint8_t* data = nullptr;  // the buffer the attempt was handed
  std::vector<uint8_t> audio;
  uint64_t generation = 0;  // the host's generation when it was asked
  dictation::attempt_ladder::AttemptRequest request;
};

class ScriptedHost : public dictation::attempt_ladder::RetryHost {
 public:
  // --- the script ---
  std::optional<std::string> running_key;  // sidecar_runs_engine(k) is k == running_key
  std::deque<std::expected<void, std::string>> swaps;      // answered in order; success when empty
  std::expected<void, std::string> restart = {};
  std::deque<std::expected<util::Json, std::string>> catalogs;  // an error when empty
  std::deque<Attempt> attempts;                                // an error when empty
  std::optional<inference::transport::ProgressRecord> progress_frame;     // sent once during every attempt
  dictation::attempt_ladder::HungFacts facts;
  bool kill_answer = true;
  uint64_t generation = 5;
  bool throw_in_transcribe = false;

  // --- what it was asked ---
  std::vector<std::optional<std::string>> swapped_to;
  int restarts = 0;
  int catalog_reads = 0;
  int fact_reads = 0;
  std::vector<SeenAttempt> seen;
  std::vector<ProgressCall> progress;
  std::vector<std::pair<std::string, uint64_t>> kills;

  std::expected<void, std::string> swap_engine(const std::optional<std::string>& model_key) override;
  std::expected<util::Json, std::string> fetch_catalog() override;
  bool respawn_hung_sidecar(std::string_view reason, uint64_t generation) override;
  bool wait_until_ready(std::chrono::milliseconds) override { return true; }
  void emit_progress(std::string_view session_id, const std::optional<std::string>& engine,
                     const std::optional<inference::transport::ProgressRecord>& progress) override;
  std::expected<void, std::string> save_clip_meta(const history::pending::PendingClip&) override { return {}; }
  void keep_transcript(const inference::transport::TranscribeOutcome&, int64_t, std::optional<uint64_t>,
                       const std::string&) override {}
  void emit_pending_clip(const history::pending::PendingClip&) override {}
  bool sidecar_runs_engine(std::string_view model_key) override;
  std::expected<history::pending::ListedClip, std::string> load_clip(const std::string& session_id) override {
    return std::unexpected(fmt::format(fmt::runtime(history::pending::kNotListed), session_id));
  }
  std::expected<void, std::string> restart_in_place() override;
  uint64_t sidecar_generation() override { return generation; }
  dictation::attempt_ladder::HungFacts hung_facts() override;
  Attempt transcribe(const dictation::attempt_ladder::AttemptRequest& request, std::span<const uint8_t> audio,
                     const inference::transport::ProgressCallback& on_progress) override;
};

// A catalog of (key, installed, approx_ram_gb) entries, display names "<key> model".
struct Model {
  std::string key;
  bool installed = true;
  std::optional<double> ram_gb;
};
util::Json catalog_of(const std::vector<Model>& models);

}  // namespace brindor::ladder::test
