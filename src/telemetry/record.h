#pragma once
// The recording calls: one per kind of fact, each bounding its arguments and
// handing the worker a job without waiting. They never fail and never create
// the telemetry handle: during a synthetic run, before the handle exists, or
// with the worker's channel full, the fact is dropped.
//
// Each call takes the handle it records into (null: not built); the overloads
// without one record into the process's handle.
//
// The take's seams go through app::hosts::StatsTakeTelemetry (labels, the sample with the memory sampler's figures);
// the exit host, the shipped model's download steps, the memory sampler's rows and the degraded watcher's
// permission states record into the process's handle.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/worker.h"

namespace brindor::telemetry {

void record_dictation_outcome(Telemetry* t, DictationResult outcome, std::string backend, std::string model_tier,
                              std::optional<PerfSample> sample);
void record_error(Telemetry* t, std::string_view code, std::string_view backend);
void record_guard_failure(Telemetry* t, std::string_view code, std::string_view backend, std::string_view fallback,
                          std::string_view hotkey_retry, uint8_t retry_attempts,
                          std::optional<std::string> retry_engine);
void record_rivozuv_counts(Telemetry* t, std::vector<std::pair<std::string, uint64_t>> counters,
                           std::optional<std::string> optin_age);
void record_rivozuv_run_engine(Telemetry* t, std::string_view engine, std::string_view outcome, uint32_t suggestions,
                               std::string_view engine_kind, std::optional<double> spend_cents, double duration_s,
                               std::optional<std::string> failure_kind);
void record_calibration_completed(Telemetry* t, uint32_t clip_count, bool rankable, bool recalibration,
                                  std::vector<CalibrationModelScore> scores);
void record_feedback_failed(Telemetry* t, std::string_view kind, std::optional<uint16_t> status, bool dropped);
void record_try_it_finished(Telemetry* t, std::string_view first_press, std::string_view hotkey_changed_to,
                            std::string_view ended_by);
// Counted anonymously: every event carries a fresh id and passes whatever the switches say.
void record_interest(Telemetry* t, std::string_view key);
// A phase other than "started" or "completed" is recorded as "failed".
void record_model_download(Telemetry* t, std::string_view model_key, std::string_view phase, bool has_duration,
                           std::optional<std::string> source, std::optional<bool> fallback, double duration_s);

// The degraded-state watcher's reading of the permissions, each time it evaluates.
void record_permission_states(Telemetry* t, PermissionStates states);

inline void record_error(std::string_view code, std::string_view backend) {
  record_error(telemetry_if_built(), code, backend);
}
inline void record_guard_failure(std::string_view code, std::string_view backend, std::string_view fallback,
                                 std::string_view hotkey_retry, uint8_t retry_attempts,
                                 std::optional<std::string> retry_engine) {
  record_guard_failure(telemetry_if_built(), code, backend, fallback, hotkey_retry, retry_attempts,
                       std::move(retry_engine));
}
inline void record_rivozuv_counts(std::vector<std::pair<std::string, uint64_t>> counters,
                                  std::optional<std::string> optin_age) {
  record_rivozuv_counts(telemetry_if_built(), std::move(counters), std::move(optin_age));
}
inline void record_rivozuv_run_engine(std::string_view engine, std::string_view outcome, uint32_t suggestions,
                                      std::string_view engine_kind, std::optional<double> spend_cents,
                                      double duration_s, std::optional<std::string> failure_kind) {
  record_rivozuv_run_engine(telemetry_if_built(), engine, outcome, suggestions, engine_kind, spend_cents, duration_s,
                            std::move(failure_kind));
}
inline void record_calibration_completed(uint32_t clip_count, bool rankable, bool recalibration,
                                         std::vector<CalibrationModelScore> scores) {
  record_calibration_completed(telemetry_if_built(), clip_count, rankable, recalibration, std::move(scores));
}
inline void record_feedback_failed(std::string_view kind, std::optional<uint16_t> status, bool dropped) {
  record_feedback_failed(telemetry_if_built(), kind, status, dropped);
}
inline void record_model_download(std::string_view model_key, std::string_view phase, bool has_duration,
                                  std::optional<std::string> source, std::optional<bool> fallback,
                                  double duration_s) {
  record_model_download(telemetry_if_built(), model_key, phase, has_duration, std::move(source), fallback,
                        duration_s);
}

// The dictation's (backend label, model tier label): the override or the
// chosen backend, and the chosen tier ("cohere" for the cloud engine). Reads the settings.
std::pair<std::string, std::string> telemetry_dictation_labels(const std::optional<std::string>& backend_override);

// Whether recording calls into `t` may go ahead: not a synthetic run and a handle built.
inline bool records_into(const Telemetry* t) { return t && !synthetic_run(); }

}  // namespace brindor::telemetry
