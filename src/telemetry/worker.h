#pragma once
// The one sender of statistics: the jobs other threads hand over without
// waiting, the "brindor-telemetry" worker that turns them into queued events
// and delivers those in batches, and the persisting of the store.
//
// Producers call telemetry_if_built() and do nothing while it is null; only
// the launch pass, the switches and the consent force the handle into being.
//
// Telemetry::try_enqueue hands a telemetry::Job over a channel of 16; the worker posts batches of 50 through
// util::HttpClient. Its clock, receive (JobSource), client, job handling and temporary-file write are
// options, so tests step it. The endpoint and project key are CMake cache settings
// (BRINDOR_TELEMETRY_ENDPOINT, BRINDOR_TELEMETRY_KEY), empty here: without a key no worker starts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/perf_sample.h"
#include "telemetry/protocol.h"
#include "telemetry/store.h"
#include "util/channel.h"
#include "util/error.h"
#include "util/http_client.h"
#include "util/time.h"

namespace brindor::platform {
class SystemFacts;
}

namespace brindor::telemetry {

enum class DictationResult { Success, Empty, Cancel, Error };

struct DictationOutcome {
  std::string backend;
  std::string model_tier;
  std::optional<PerfSample> sample;
  DictationResult outcome = DictationResult::Success;
};

struct ModelDownloadStep {
  std::string model_key;
  std::string phase;  // "started", "completed" or "failed"
  std::optional<double> duration_s;
  std::optional<std::string> source;
  std::optional<bool> fallback;
};

struct MemorySample {
  MemoryRow row;
};

struct VocabularyCounts {
  uint32_t accepted = 0;
  uint32_t dismissed = 0;
};

struct RivozuvCounters {
  std::vector<std::pair<std::string, uint64_t>> counters;
  std::optional<std::string> optin_age;
};

struct RivozuvProfile {
  bool present = false;
};

struct PermissionStates {
  std::optional<bool> microphone;
  std::optional<bool> accessibility;
  std::optional<bool> event_tap_ok;
};

struct CalibrationModelScore {
  std::string model;
  std::string backend;
  double wer_percent = 0;
  uint32_t clips = 0;
};

struct CalibrationCompleted {
  std::vector<CalibrationModelScore> scores;
  uint32_t clip_count = 0;
  bool rankable = false;
  bool recalibration = false;
};

struct ReadyEvent {
  nlohmann::json event;
};

struct Pass {};

using Job = std::variant<DictationOutcome, ModelDownloadStep, MemorySample, VocabularyCounts, RivozuvCounters,
                         RivozuvProfile, PermissionStates, ErrorReport, RivozuvRunReport, CalibrationCompleted,
                         ReadyEvent, Pass>;

inline constexpr size_t kJobChannelCapacity = 16;
inline constexpr size_t kBatchSize = 50;

// What one receive within a wait gave.
struct Received {
  std::optional<Job> job;  // none: the wait ran out, or the channel closed
  bool closed = false;
};

// Where the worker's jobs come from; tests script it on a stepped clock.
class JobSource {
 public:
  virtual ~JobSource() = default;
  virtual Received receive(std::chrono::nanoseconds wait) = 0;
};

class Telemetry;
// Applies one job on the worker thread.
using JobHandler = std::function<void(Telemetry&, Job, std::deque<Pending>&)>;

struct TelemetryOptions {
  std::filesystem::path path;  // telemetry.toml
  std::string endpoint;
  std::optional<std::string> project_key;
  Envelope envelope;
  std::function<std::string()> day_clock;                 // today's local date
  const util::Clock* clock = &util::system_clock();       // its monotonic reading drives the timers
  std::vector<std::chrono::nanoseconds> retry_delays = {std::chrono::seconds(20), std::chrono::seconds(60),
                                                         std::chrono::seconds(180), std::chrono::seconds(600)};
  std::chrono::nanoseconds quiet_interval = std::chrono::seconds(5);
  std::chrono::nanoseconds pass_interval = std::chrono::seconds(3600);
  std::function<std::expected<util::HttpClient, util::HttpError>()> make_client;  // default: 10 s time-out
  std::function<bool()> build_runtime;     // default: succeeds; false takes the sends-disabled path
  JobHandler handle_job;                   // default: ready events are queued, other jobs dropped
  // Writes the temporary file; default: util::atomic_write.
  std::function<std::expected<void, util::IoError>(const std::filesystem::path&, std::string_view)> write_temporary;
};

class Telemetry {
 public:
  explicit Telemetry(TelemetryOptions options);
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // The settings this build was made with; a key from the environment only outside production.
  static TelemetryOptions build_options(const platform::SystemFacts& facts, std::string_view app_version);

  // Never blocks, never logs: without a sender, or with 16 jobs waiting, the job is dropped.
  void try_enqueue(Job job);
  // Makes the channel and spawns the worker, once, and only with a project key.
  bool start_worker();
  bool worker_started() const;
  // Makes the job channel without a worker and gives its far end, once and
  // only with a project key; a test reads the handed-over jobs from it.
  std::optional<util::Receiver<Job>> open_channel();

  void run_worker(util::Receiver<Job> receiver);
  void run_worker(JobSource& source);

  void handle_job(Job job, std::deque<Pending>& queue);
  bool flush_all(const util::HttpClient* client, std::deque<Pending>& queue, unsigned attempt);
  bool send_batch(const util::HttpClient& client, const std::vector<nlohmann::json>& events, unsigned attempt);
  // The caller holds the store lock.
  bool persist_ok(const Store& store);
  // Returns once no batch that read the switches before this call is still being sent.
  void wait_for_batch_in_flight() { std::lock_guard lock(send_mu_); }
  Envelope envelope_now() const { return options_.envelope; }
  // The wall-clock time events are stamped with.
  util::SystemTime now() const { return options_.clock->now(); }

  // The store under the store lock.
  template <class F>
  decltype(auto) with_store(F&& f) {
    std::lock_guard lock(store_mu_);
    return std::forward<F>(f)(store_);
  }

  const std::filesystem::path& path() const { return options_.path; }
  std::string today() const { return options_.day_clock(); }
  const std::string& endpoint() const { return options_.endpoint; }
  bool has_project_key() const { return options_.project_key.has_value(); }

 private:
  void retire_delivered(const std::vector<Pending>& batch);
  void retire_gated_rollups(const std::vector<std::string>& dates);

  TelemetryOptions options_;
  std::mutex store_mu_;
  Store store_;
  mutable std::mutex sender_mu_;
  std::optional<util::Sender<Job>> sender_;
  bool worker_spawned_ = false;
  std::mutex send_mu_;
};

// The process's handle, or null while nothing has forced it.
Telemetry* telemetry_if_built();
// Builds the handle on the first call, with this build's settings, and keeps it for the process.
Telemetry& force_telemetry(const platform::SystemFacts& facts, std::string_view app_version);

// Set once at start-up during a developer trace-test run: nothing is recorded then.
void set_synthetic_run(bool on);
bool synthetic_run();

// The memory sampler's telemetry sink.
void memory_sink(const MemoryRow& row);

}  // namespace brindor::telemetry
