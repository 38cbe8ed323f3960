#pragma once
// The client side of the sidecar's dictation stream on "/ws/transcribe".
//
// One attempt is one WebSocket connection: a start frame, the whole clip in
// one binary frame, an end frame, then frames from the sidecar until one
// terminal frame (a transcript or an error). Every step races one client
// deadline, the Ceiling, which starts as the caller's fallback and becomes the
// sidecar's own stated deadline plus a margin once it says it has started.
//
// The transcribe functions block the calling thread for the whole attempt (run
// them on the runtime's blocking pool). Attempts share nothing but the per-run
// token; each owns its connection and its ceiling.
//
// Log lines never carry transcript text, the token or environment values.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "inference/wire_records.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::inference::transport {

using core::error::ClientError;
using Duration = std::chrono::nanoseconds;

inline constexpr std::string_view kTokenHeader = "x-brindor-token";

// The plain form used by the archive re-transcription and spoken feedback.
inline constexpr Duration kPlainFallbackCeiling = std::chrono::seconds(195);
inline constexpr Duration kPlainMargin = std::chrono::seconds(15);
// How long the close frame after a breach in the reading phase may take.
inline constexpr Duration kBreachCloseGrace = std::chrono::milliseconds(500);

// ---------------------------------------------------------------------------
// Progress, the ceiling, errors.

// What the progress callback receives.
struct ProgressRecord {
  std::optional<std::string> engine;
  std::optional<uint32_t> chunk;
  std::optional<uint32_t> chunks;
  double audio_s = 0;  // never above total_s
  double total_s = 0;  // above zero

  bool operator==(const ProgressRecord&) const = default;
};

// Nothing unless audio_s and total_s are both present, audio_s is finite and
// not negative, and total_s is finite and above zero.
std::optional<ProgressRecord> progress_from_fields(std::optional<double> audio_s, std::optional<double> total_s,
                                                   std::optional<uint32_t> chunk, std::optional<uint32_t> chunks,
                                                   std::optional<std::string> engine);

// The steps of an attempt that a deadline can interrupt.
enum class Phase { Handshake, StartFrame, AudioSend, EndFrame, Transcription };
std::string_view phase_text(Phase phase);  // "the websocket handshake", ...

// The client deadline of one attempt.
struct Ceiling {
  std::optional<std::string> engine;  // named by the started frame
  util::Instant deadline;
  Duration ceiling{};  // the total time allowed
  Duration margin{};   // added to the sidecar's deadline
  std::optional<Duration> sidecar_deadline;

  // The ceiling at the start of an attempt: `fallback` from `now`.
  static Ceiling start(Duration fallback, Duration margin, util::Instant now);
  // The ceiling after a started frame that arrived at `now`.
  static Ceiling from_sidecar(const Ceiling& current, std::optional<double> deadline_s,
                              std::optional<std::string> engine, Duration margin, util::Instant now);
  // The on-device timeout of an attempt whose deadline passed during `phase`.
  ClientError breached(Phase phase) const;
};

// The error of an error frame.
ClientError map_server_error(std::string_view code, std::string_view message, std::optional<std::string> engine,
                             std::optional<std::string_view> detail);

// "{:.2}s", or "-" when absent.
std::string fmt_secs(std::optional<double> seconds);

// ---------------------------------------------------------------------------
// The connection.

// The upgrade request of an attempt, in plain terms.
struct WsRequest {
  std::string host;         // to connect to, without brackets
  uint16_t port = 80;
  std::string host_header;  // "127.0.0.1:8765"
  std::string target;       // "/ws/transcribe"
  std::vector<std::pair<std::string, std::string>> headers;
};

// Turns a "ws://host[:port][/path][?query]" address into an upgrade request
// carrying the token header. Transport errors "build ws request {}: {}" and
// "ws token header: {}".
std::expected<WsRequest, ClientError> ws_request_with_token(std::string_view address, std::string_view token);

// What a successful attempt answers.
struct TranscribeOutcome {
  std::string text;
  double latency_ms = 0;
  std::string backend;
  std::optional<std::string> model_state;
  std::vector<Correction> corrections;
  std::optional<double> confidence;
};

using ProgressCallback = std::function<void(const ProgressRecord&)>;

// One attempt with a fallback ceiling of 195 s, a margin of 15 s and no
// progress frames. `pcm` is 16 kHz mono 16-bit little-endian audio, sent as is.
std::expected<TranscribeOutcome, ClientError> transcribe(std::string_view address, std::string_view session_id,
                                                         std::string_view language, std::span<const uint8_t> pcm);

// The general form: asks for progress frames when `progress` is set and hands
// every usable one to `on_progress` (which may be empty), on the calling
// thread, between reads.
std::expected<TranscribeOutcome, ClientError> transcribe_within(std::string_view address, std::string_view session_id,
                                                                std::string_view language, std::span<const uint8_t> pcm,
                                                                Duration margin, Duration fallback_ceiling,
                                                                bool progress, const ProgressCallback& on_progress);

// transcribe_within with progress frames asked for.
std::expected<TranscribeOutcome, ClientError> transcribe_with_progress(
    std::string_view address, std::string_view session_id, std::string_view language, std::span<const uint8_t> pcm,
    Duration margin, Duration fallback_ceiling, const ProgressCallback& on_progress);

// The clip as 16-bit samples (this machine is little-endian).
std::span<const uint8_t> pcm_bytes(std::span<const int16_t> samples);

}  // namespace brindor::inference::transport
