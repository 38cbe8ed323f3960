#pragma once
// Transcribing an archived clip again, by the engine the sidecar runs (over
// the dictation WebSocket) or by another installed model (the sidecar's
// archive endpoint), and keeping the result as one more version of the clip.
//
// Its command row is in the models topic.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "history/archive.h"
#include "inference/sidecar_http.h"

namespace brindor::history::retranscribe {

struct Heard {
  std::string text;  // as the engine returned it
  std::string backend;
  std::optional<std::string> model_key;
  double latency_ms = 0;
};

// Reads the keep_history setting anew on every call.
using KeepHistory = std::function<bool()>;

struct SidecarAddresses {
  std::string ws_url;        // the dictation WebSocket
  std::string http_address;  // "127.0.0.1:8765"
};

// The model the sidecar was started with: MERLOW_MODEL_KEY when MERLOW_BACKEND
// is exactly "mlx_local" and the key is not empty.
std::optional<std::string> running_model_key(
    const std::function<std::optional<std::string>(std::string_view)>& start_env);

struct Request {
  std::string session_id;
  std::optional<std::string> model_key;  // none: the engine the sidecar runs
  std::optional<std::string> running_model_key;
  int64_t time = 0;  // the command's Unix seconds
  // The archive road's time limit; the clip's archive limit when none.
  std::optional<inference::Duration> limit;
};

std::expected<void, std::string> run_in(const std::filesystem::path& dir, const Request& request,
                                        const KeepHistory& keep_history, const SidecarAddresses& sidecar);

// Appends the heard version unless it is blank or history went off; the
// second check and the append happen under the clip's lock, so redaction
// cannot slip in between.
std::expected<void, std::string> store_version_in(const std::filesystem::path& dir, const std::string& session_id,
                                                  const Heard& heard, const KeepHistory& keep_history, int64_t time);

// The version a retried failed clip is archived with.
archive::TranscriptVersion dictation_time_version(std::string_view text, std::string_view backend, double latency_ms,
                                                  int64_t time, bool keep_history,
                                                  const std::optional<std::string>& model_key);

}  // namespace brindor::history::retranscribe
