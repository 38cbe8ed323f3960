#pragma once
// The requests the application sends to the sidecar's HTTP endpoints, each
// with its time limit and the failure texts its senders show or log. All go
// to "http://{address}/..." where `address` is "127.0.0.1:{port}", through the
// clients of sidecar_http.h (token header included). Each call blocks the
// calling thread; none retries.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "inference/sidecar_http.h"
#include "util/json.h"

namespace brindor::inference::endpoints {

// --- GET /ready: the liveness probe ----------------------------------------

struct ReadyProbe {
  bool responsive = false;  // a 2xx reply within the limit
  // When not responsive for a reason worth a line: the info line to log
  // ("inference: /ready probe ..."); empty for a non-success status.
  std::string note;
};
ReadyProbe probe_ready(std::string_view address, Duration limit);

// --- GET /version and GET /diag: the diagnostic probe ------------------------

// The body as text whatever the status, or "<client error: {}>",
// "<unreachable: {}>", "<read error: {}>". `path` is "version" or "diag".
std::string probe_text(std::string_view address, std::string_view path);

// --- POST /prewarm ----------------------------------------------------------

struct PrewarmResult {
  enum class Kind { Accepted, Rejected, Failed, NoClient };
  Kind kind = Kind::Failed;
  // Rejected: "prewarm rejected: {} (model warms at transcribe instead)";
  // Failed: "prewarm request failed (non-fatal): {}"; otherwise empty.
  std::string note;
};
PrewarmResult prewarm(std::string_view address);

// --- POST /models/download, /models/pause, /models/delete -------------------

// Streams the download of `key`, handing every frame's progress to
// `on_progress`, until the sidecar ends the body. Fails with "POST {} failed: {}",
// the sidecar_error text, "sse read from {}: {}", or the message of the last
// frame whose phase was "error" ("download of {} failed" when it had none).
// A read (the reply head, then each piece) that waits longer than `read_limit` fails the stream.
inline constexpr Duration kDownloadReadLimit = std::chrono::seconds(120);
std::expected<void, std::string> download_model_stream(std::string_view address, std::string_view key,
                                                       const std::function<void(const DownloadProgress&)>& on_progress,
                                                       Duration read_limit = kDownloadReadLimit);
// A refusal of a download that is already running: the sidecar's 409 with
// "already in progress" in its detail.
bool is_download_already_running(std::string_view failure);

inline constexpr Duration kPauseLimit = std::chrono::seconds(10);
std::expected<void, std::string> pause_model_download(std::string_view address, std::string_view key,
                                                      Duration limit = kPauseLimit);
std::expected<void, std::string> delete_model(std::string_view address, std::string_view key);

// --- POST /transcribe_archive -----------------------------------------------

// 195 s plus half the clip's duration, at most 7200 s.
Duration archive_limit(uint64_t clip_duration_ms);

// Transcribes a kept WAV clip with the given model within `limit`.
std::expected<ArchiveTranscript, core::error::ClientError> transcribe_archive(std::string_view address,
                                                                        const std::filesystem::path& wav_path,
                                                                        std::string_view model_key,
                                                                        std::string_view language, Duration limit);

// --- developer endpoints and the rest ----------------------------------------

// POST /machine_check (120 s): "POST {} failed: {}", "sidecar {}: {}", "machine check parse: {}".
std::expected<util::Json, std::string> machine_check(std::string_view address);

// Receives an event stream's frames; answers false to close the stream at once.
using FrameHandler = std::function<bool(const SseFrame&)>;

// POST /calibrate (3600 s), an event stream: every frame goes to `on_frame`
// until it answers false. "POST /calibrate failed: {}", "sidecar {}: {}", "sse read: {}".
std::expected<void, std::string> calibrate(std::string_view address, std::string_view manifest_path,
                                           const util::Json& models, const FrameHandler& on_frame);

// GET /calibration_passages (10 s): "GET /calibration_passages failed: {}", "sidecar {}: {}", "passages parse: {}".
std::expected<util::Json, std::string> calibration_passages(std::string_view address);

// POST /analyze_calibration (600 s): "POST /analyze_calibration failed: {}", "sidecar {}: {}", "analysis parse: {}".
std::expected<util::Json, std::string> analyze_calibration(std::string_view address, const util::Json& result);

// GET /eval/edge_cases (10 s): "... failed: {}", "GET /eval/edge_cases: HTTP {}" (the status and its
// reason phrase, "HTTP 404 Not Found"), "edge_cases parse: {}".
std::expected<util::Json, std::string> list_edge_cases(std::string_view address);

// POST /eval/edge_cases/run (900 s): "... failed: {}", "...: HTTP {}", "edge_cases run parse: {}".
std::expected<util::Json, std::string> run_edge_cases(std::string_view address, std::string_view settings);

// GET /rules (10 s), developer builds only: refuses other builds at once with
// "Active rules is only available in Brindor Dev."; "GET /rules failed: {}",
// "GET /rules: HTTP {}", "rules parse: {}".
std::expected<util::Json, std::string> active_rules(uint16_t port);

// GET /vocab_packs (10 s): "GET /vocab_packs failed: {}", "GET /vocab_packs: HTTP {}", "vocab_packs parse: {}".
std::expected<util::Json, std::string> vocab_packs(std::string_view address);

// POST /suggest_vocab (600 s). The sender words the failure itself.
struct SuggestVocabFailure {
  enum class Kind { Transport, Unparseable, Refused };
  Kind kind = Kind::Transport;
  // Transport: the transport error; Unparseable: the parser's reason;
  // Refused: the body text (empty when it could not be read).
  std::string cause;
  unsigned status = 0;              // Refused
  std::optional<std::string> code;  // Refused: the body's `code`, e.g. not_enough_memory
};
std::expected<util::Json, SuggestVocabFailure> suggest_vocab(std::string_view address, const util::Json& transcripts,
                                                             const util::Json& existing_terms, bool hold_engine);

// POST /compare_archive (3600 s), an event stream: every frame goes to `on_frame`.
// "POST /compare_archive failed: {}", "sidecar {}: {}", "sse read: {}".
std::expected<void, std::string> compare_archive(std::string_view address, std::string_view archive_dir,
                                                 std::string_view model_path, std::string_view backend,
                                                 const std::function<void(const SseFrame&)>& on_frame);

// POST /test/unload (no limit): the cause when it is unavailable (a transport
// error, or the status of a refusal).
std::expected<void, std::string> test_unload(std::string_view address);

}  // namespace brindor::inference::endpoints
