/*
 * Builds the performance sample of one dictation and bounds the text that accompanies the
 * statistics. telemetry_perf_sample joins the latency trace, the clip's figures, the configured
 * model key and the memory figures for the clip's time span. Values that were not measured stay
 * absent instead of turning into zero, and larger ones are capped to 32 bits. The model key is
 * copied raw here; bounded_model_key is applied when a row is made from the sample.
 */
#include "telemetry/perf_sample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/secrets.h"
#include "telemetry/store.h"

namespace brindor::telemetry {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr size_t kModelKeyMaxBytes = 80;
constexpr std::string_view kNoSource = "none";
constexpr std::array<std::string_view, 5> kSources{"mixed", "bundle", "corvale", "huggingface", "bundle_copy"};

std::optional<uint32_t> capped(std::optional<uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(std::min(*v, kU32Max));
}

// Tests against the remaining room, since the sum itself would already have wrapped.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Capped before the conversion so that no value is out of range for it.
std::optional<uint32_t> backend_time(const ClipFigures& clip) {
  // An unknown, NaN, infinite or negative time is reported as absent. Others are rounded to the
  // nearest millisecond, so 12.5 becomes 13.
  if (!clip.backend_known || !std::isfinite(clip.backend_ms) || clip.backend_ms < 0) return std::nullopt;
  const double bounded = std::min(clip.backend_ms, static_cast<double>(kU32Max));
  return static_cast<uint32_t>(std::round(bounded));
}

void copy_memory(PerfSample& s, const trace::StopLatency& latency, uint64_t audio_ms, MemorySampler& memory) {
  // The window spans the recording and the work after it: 4000 ms of audio and 1500 ms to the
  // outcome look back 5500 ms. A missing latency adds nothing.
  const uint64_t window = saturating_add(audio_ms, latency.stop_to_outcome_ms.value_or(0));
  const auto figures = memory.take_memory(MemoryWindow(window));
  if (!figures) return;
  s.app_footprint_peak_mb = figures->app_peak_mb;
  s.app_footprint_mean_mb = figures->app_mean_mb;
  s.sidecar_footprint_peak_mb = figures->sidecar_peak_mb;
  s.sidecar_footprint_mean_mb = figures->sidecar_mean_mb;
  // A count of zero is left absent, like the figures it would describe.
  if (figures->readings != 0) s.footprint_samples = capped(figures->readings);
}

bool model_key_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }

}  // namespace

PerfSample telemetry_perf_sample(const trace::StopLatency& latency, const ClipFigures& clip, MemorySampler& memory) {
  PerfSample s;
  // Done first because the window counts back from the moment of this call; work placed before it
  // would shift the start of the recording out of view.
  copy_memory(s, latency, clip.audio_ms, memory);
  s.model_state = clip.model_state.value_or(std::string(unknown_string()));
  s.memory_pressure = clip.memory_pressure;
  s.language_setting = clip.language_setting;
  s.model_key = core::secrets::load().model.key;
  s.backend_ms = backend_time(clip);
  s.audio_stop_ms = capped(latency.audio_stop_ms);
  s.prepare_ms = capped(latency.prepare_ms);
  s.ready_wait_ms = capped(latency.ready_wait_ms);
  s.transcribe_wall_ms = capped(latency.transcribe_wall_ms);
  s.text_to_paste_ms = capped(latency.text_to_paste_ms);
  s.stop_to_outcome_ms = capped(latency.stop_to_outcome_ms);
  s.stop_to_paste_ms = capped(latency.stop_to_paste_ms);
  s.audio_s = static_cast<float>(clip.audio_ms) / 1000.0f;
  s.chars = clip.chars;
  return s;
}

std::string bounded_model_key(std::string_view key) {
  // Accepts short lower-case names such as "base-q5.bin". Upper case, slashes, spaces, a dot at
  // either end, ".." and more than 80 bytes all give the unknown word, so a path is not passed on
  // as a key.
  const bool kept = !key.empty() && key.size() <= kModelKeyMaxBytes && std::ranges::all_of(key, model_key_byte) &&
                    !key.starts_with('.') && !key.ends_with('.') && key.find("..") == std::string_view::npos;
  return kept ? std::string(key) : std::string(unknown_string());
}

std::string bounded_download_source(std::string_view source) {
  // The match is exact, including case; any other source is stored as "none".
  const bool known = std::ranges::find(kSources, source) != kSources.end();
  return std::string(known ? source : kNoSource);
}

}  // namespace brindor::telemetry
