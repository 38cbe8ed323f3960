#pragma once
// The memory sampler: a background thread, "memory-sampler", that reads the
// resident memory of the application and of the speech-recognition sidecar
// once per interval while telemetry runs, keeps the last 1800 readings,
// writes a "memory row" line every summary period and answers a
// dictation's figures (take_memory) from the readings of its window.
//
// The thread is the only writer of the history; take_memory reads it under
// the same mutex from the clip pipeline's task. While telemetry is off the
// thread only polls, and the history is emptied when it goes off.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/perf_sample.h"
#include "telemetry/store.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::telemetry::memory_sampler {

inline constexpr std::string_view kThreadName = "memory-sampler";
inline constexpr std::string_view kIntervalVariable = "MERLOW_MEMORY_SAMPLE_MS";
inline constexpr size_t kHistoryLimit = 1800;

struct Sample {
  bool app_ok = false;
  uint32_t app_mb = 0;
  bool sidecar_ok = false;
  uint32_t sidecar_mb = 0;
  util::Instant taken_at;
};

struct Timing {
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds summary{300'000};
  std::chrono::milliseconds idle_poll{60'000};
};

// Megabytes of 1,048,576 bytes rounded half up, saturating at UINT32_MAX.
uint32_t to_mb(uint64_t bytes);

// The sample interval: 1 s, or in a developer build the variable's
// milliseconds (trimmed, one leading '+', digits only) clamped to 10..60000.
std::chrono::milliseconds sample_interval(std::string_view bundle_id, std::optional<std::string_view> value);

// Resident bytes of a process; nothing for one that has ended or cannot be read.
class FootprintReader {
 public:
  virtual ~FootprintReader() = default;
  virtual std::optional<uint64_t> footprint(pid_t pid) = 0;
};

// /proc/<pid>/status of this machine.
class ProcFootprintReader final : public FootprintReader {
 public:
  std::optional<uint64_t> footprint(pid_t pid) override;
};

struct Hooks {
  std::function<std::optional<pid_t>()> sidecar_pid;  // the child the sidecar handle holds
  // Telemetry is set up, the run is not synthetic and its worker runs.
  std::function<bool()> enabled;
  std::function<std::string()> model_key;  // the settings' model key
  // Handed each summary row; it never waits for what the row becomes.
  std::function<void(const MemoryRow&)> sink;
  pid_t self = 0;                          // 0: this process
};

class Sampler final : public MemorySampler {
 public:
  Sampler(const util::Clock& clock, FootprintReader& reader, Hooks hooks, Timing timing = {});
  ~Sampler() override;  // stops the thread
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Starts the thread once; true when this call started it.
  bool start();
  // One pass of the thread's loop; answers how long it waits before the next.
  std::chrono::milliseconds pass();

  std::optional<MemoryFigures> take_memory(MemoryWindow window) override;
  size_t history_size() const;

 private:
  Sample read_now();
  void log_row(const Sample& now);
  void run();

  const util::Clock& clock_;
  FootprintReader& reader_;
  Hooks hooks_;
  Timing timing_;

  mutable std::mutex mu_;  // the history and the sidecar id
  std::deque<Sample> history_;
  pid_t sidecar_pid_ = 0;
  bool passed_ = false;

  // The thread's own.
  bool was_enabled_ = false;
  util::Instant period_start_;
  std::optional<uint32_t> app_peak_;
  std::optional<uint32_t> sidecar_peak_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  bool started_ = false;
  util::JoinHandle thread_;
};

}  // namespace brindor::telemetry::memory_sampler
