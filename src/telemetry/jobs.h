#pragma once
// What the worker does with each job: dictation, download, memory,
// permission and vocabulary figures merge into today's bucket of the store;
// errors and vocabulary-learning runs become events; the pass queues again
// from the store what must outlive a restart (the launch heartbeats, the
// consents not yet delivered and the rollups of finished days).
//
// apply_job keeps today's bucket and its caps.
#include <cstdint>
#include <deque>
#include <limits>

#include "telemetry/store.h"
#include "telemetry/worker.h"

namespace brindor::telemetry {

// Per-day limits of a bucket.
inline constexpr size_t kPerfRowsPerDay = 500;
inline constexpr size_t kDownloadRowsPerDay = 50;
inline constexpr size_t kMemoryRowsPerDay = 300;
// A stored download duration never exceeds one day.
inline constexpr double kMaxDownloadSeconds = 86'400;
// The largest count a TOML integer holds: a larger one could not be written
// and the next read would start the whole store fresh.
inline constexpr uint64_t kCounterCeiling = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Applies one job on the worker thread, under the store lock.
void apply_job(Telemetry& telemetry, Job job, std::deque<Pending>& queue);

// The duration a download row keeps: finite, not negative, at most a day, as a 32-bit float.
std::optional<float> bounded_download_duration(std::optional<double> seconds);

// False for "completed", "partial" and "cancelled_by_dictation"; true for every other outcome.
bool rivozuv_outcome_is_failure(std::string_view outcome);

std::string_view dictation_result_word(DictationResult result);

}  // namespace brindor::telemetry
