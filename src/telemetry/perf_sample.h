#pragma once
// One dictation's performance sample as the clip pipeline hands it over, the
// memory figures behind it, and the bounding of free text before it is stored.
//
// The sample is built from the clip's figures, the trace's StopLatency and telemetry::MemorySampler
// (NoMemorySampler until the sampler runs).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/trace.h"

namespace brindor::telemetry {

struct PerfSample {
  std::string model_state;
  std::string memory_pressure;
  std::string model_key;
  std::string language_setting;
  std::optional<uint32_t> backend_ms;
  std::optional<uint32_t> audio_stop_ms;
  std::optional<uint32_t> prepare_ms;
  std::optional<uint32_t> ready_wait_ms;
  std::optional<uint32_t> transcribe_wall_ms;
  std::optional<uint32_t> text_to_paste_ms;
  std::optional<uint32_t> stop_to_outcome_ms;
  std::optional<uint32_t> stop_to_paste_ms;
  std::optional<uint32_t> app_footprint_peak_mb;
  std::optional<uint32_t> app_footprint_mean_mb;
  std::optional<uint32_t> sidecar_footprint_peak_mb;
  std::optional<uint32_t> sidecar_footprint_mean_mb;
  std::optional<uint32_t> footprint_samples;  // absent when 0
  std::optional<uint32_t> dictionary_words;   // set by the pipeline for a delivered transcript
  float audio_s = 0;
  uint32_t chars = 0;
  uint32_t snippet_expansions = 0;  // set by the pipeline for a delivered transcript
  bool operator==(const PerfSample&) const = default;
};

// The footprints of the readings within a window, in MiB.
struct MemoryFigures {
  std::optional<uint32_t> app_peak_mb;
  std::optional<uint32_t> app_mean_mb;
  std::optional<uint32_t> sidecar_peak_mb;
  std::optional<uint32_t> sidecar_mean_mb;
  uint64_t readings = 0;
};

using MemoryWindow = std::chrono::duration<uint64_t, std::milli>;

// The memory sampler as a sample sees it. Called from the clip pipeline's task.
class MemorySampler {
 public:
  virtual ~MemorySampler() = default;
  // The figures of the window that ends now; nothing when no sampler runs.
  virtual std::optional<MemoryFigures> take_memory(MemoryWindow window) = 0;
};

// Stands in until the memory sampler runs: never has figures.
class NoMemorySampler final : public MemorySampler {
 public:
  std::optional<MemoryFigures> take_memory(MemoryWindow) override { return std::nullopt; }
};

// What the clip gives for its sample.
struct ClipFigures {
  uint64_t audio_ms = 0;
  uint32_t chars = 0;
  bool backend_known = false;
  std::optional<std::string> model_state;
  std::string memory_pressure;
  double backend_ms = 0;
  std::string language_setting;
};

// The sample of a finished clip; reads the chosen model key from the settings now.
PerfSample telemetry_perf_sample(const trace::StopLatency& latency, const ClipFigures& clip, MemorySampler& memory);

// A key of 1 to 80 bytes of a-z, 0-9, '-', '.', '_' with no dot at either end
// and no "..", else "unknown".
std::string bounded_model_key(std::string_view key);
// One of the known download sources, else "none".
std::string bounded_download_source(std::string_view source);

}  // namespace brindor::telemetry
