/*
 * Checks the history setting and the clip's sidecar and WAV, has the audio heard over one of two
 * roads, then hands the result to store_version_in. The live road sends loaded samples over the
 * WebSocket; the archive road gives the HTTP endpoint the WAV's path and a model key. Both answer
 * a Heard, so storing does not depend on the road. The clip's lock is taken only for storing, not
 * during the engine's run, which is why the setting and the sidecar are read again there.
 */
#include "history/retranscribe.h"

#include <cmath>

#include <fmt/format.h>

#include "history/archive_lock.h"
#include "history/store_files.h"
#include "inference/endpoints.h"
#include "inference/transport.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::history::retranscribe {

namespace {

constexpr std::string_view kTarget = "brindor::history::retranscribe";
constexpr std::string_view kHistoryOff = "History is off; re-transcribe is unavailable";
constexpr std::string_view kNoAudio = "archive clip {} has no audio";
constexpr std::string_view kNoWords = "the model heard no words in this clip; the row keeps its text";
constexpr std::string_view kTurnedOff = "History was turned off during the run; no text kept";
constexpr std::string_view kAppendFailed = "archive append_version failed: {}";
constexpr std::string_view kDone = "session={} re-transcribed via {} ({}) in {}ms";

std::expected<Heard, std::string> live_road(const std::filesystem::path& dir, const Request& r,
                                            const archive::ArchiveEntry& clip, const SidecarAddresses& sidecar) {
  auto samples = archive::load_pcm_in(dir, r.session_id);
  if (!samples) return std::unexpected(samples.error().message);
  // The version count sets the name apart from the clip's own id: a clip "X" with two versions is
  // sent as "X-v2".
  const std::string session = fmt::format("{}-v{}", r.session_id, clip.versions.size());
  auto heard = inference::transport::transcribe(sidecar.ws_url, session, clip.language, *samples);
  if (!heard) return std::unexpected(heard.error().display());
  // No key is taken from the answer here. A request comes this way only when its key is absent or
  // equals the running one, so this is the running key, or none when that is unknown.
  return Heard{heard->text, heard->backend, r.model_key ? r.model_key : r.running_model_key, heard->latency_ms};
}

std::expected<Heard, std::string> archive_road(const std::filesystem::path& dir, const Request& r,
                                               const archive::ArchiveEntry& clip, const SidecarAddresses& sidecar) {
  const auto limit = r.limit.value_or(inference::endpoints::archive_limit(clip.duration_ms));
  // The key is dereferenced unchecked: wants_archive_road has made sure it is set.
  auto heard = inference::endpoints::transcribe_archive(sidecar.http_address, dir / (r.session_id + ".wav"),
                                                        *r.model_key, clip.language, limit);
  if (!heard) return std::unexpected(heard.error().display());
  return Heard{heard->text, heard->backend, heard->model_key, heard->latency_ms};
}

// A wanted "a" with "a" running stays live; with "b" or an unknown model running it takes the
// archive road. No wanted key means live.
bool wants_archive_road(const Request& r) {
  return r.model_key && (!r.running_model_key || *r.running_model_key != *r.model_key);
}

}  // namespace

std::optional<std::string> running_model_key(
    const std::function<std::optional<std::string>(std::string_view)>& start_env) {
  // An unset variable is an empty optional, which differs from "mlx_local" and so gives none as
  // well.
  if (start_env("MERLOW_BACKEND") != std::optional<std::string>("mlx_local")) return std::nullopt;
  auto key = start_env("MERLOW_MODEL_KEY");
  if (!key || key->empty()) return std::nullopt;
  return key;
}

std::expected<void, std::string> run_in(const std::filesystem::path& dir, const Request& r,
                                        const KeepHistory& keep_history, const SidecarAddresses& sidecar) {
  if (!keep_history()) return std::unexpected(std::string(kHistoryOff));
  auto clip = archive::read_sidecar(dir, r.session_id);
  if (!clip) return std::unexpected(archive::clip_not_found(r.session_id));
  std::error_code ec;
  (void)std::filesystem::status(dir / (r.session_id + ".wav"), ec);
  if (ec || !store_files::exists(dir / (r.session_id + ".wav"))) {
    return std::unexpected(fmt::format(fmt::runtime(kNoAudio), r.session_id));
  }
  auto heard = wants_archive_road(r) ? archive_road(dir, r, *clip, sidecar) : live_road(dir, r, *clip, sidecar);
  if (!heard) return std::unexpected(heard.error());
  util::log::info(kTarget, fmt::runtime(kDone), r.session_id, heard->backend, heard->model_key.value_or("live"),
                  std::llround(heard->latency_ms));
  return store_version_in(dir, r.session_id, *heard, keep_history, r.time);
}

std::expected<void, std::string> store_version_in(const std::filesystem::path& dir, const std::string& session_id,
                                                  const Heard& heard, const KeepHistory& keep_history, int64_t time) {
  // Only the test trims; the version keeps the text as the engine returned it.
  if (util::trim(heard.text).empty()) return std::unexpected(std::string(kNoWords));
  archive::ClipLock lock(dir, session_id);
  if (!keep_history()) return std::unexpected(std::string(kTurnedOff));
  // Read afresh under the lock: the copy run_in loaded before the engine ran may lack versions
  // added or texts redacted since, and writing it back would undo them.
  auto entry = archive::read_sidecar(dir, session_id);
  if (!entry) return std::unexpected(fmt::format(fmt::runtime(kAppendFailed), entry.error().message));
  entry->versions.push_back({heard.text, heard.backend, heard.latency_ms, time, heard.model_key});
  if (auto written = archive::write_sidecar_atomic(dir, session_id, *entry); !written) {
    return std::unexpected(fmt::format(fmt::runtime(kAppendFailed), written.error().message));
  }
  return {};
}

archive::TranscriptVersion dictation_time_version(std::string_view text, std::string_view backend, double latency_ms,
                                                  int64_t time, bool keep_history,
                                                  const std::optional<std::string>& model_key) {
  // With history off only the text is blanked; the version still tells which backend and model ran
  // and how long they took.
  return {keep_history ? std::string(text) : std::string(), std::string(backend), latency_ms, time, model_key};
}

}  // namespace brindor::history::retranscribe
