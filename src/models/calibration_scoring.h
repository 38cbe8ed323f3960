#pragma once
// Scoring the calibration takes: the sidecar transcribes every take of the
// manifest with each chosen model and ranks the models; the application
// relays the run's frames as "calibration_progress", keeps the last summary
// as "result.json", reports the scores to the statistics and answers the
// summary. The analysis hands the kept summary back to the sidecar and keeps
// its reply as "analysis.json".
//
//   calibration_scoring::Run run{address, calibration::calibration_dir(), emit, report};
//   auto summary = calibration_scoring::run_calibration(run, {"model-a", "model-b"});  // blocks, up to an hour
//
// The ranking's scores go to telemetry::record_calibration_completed; the analysis keeps analysis.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/worker.h"
#include "util/json.h"

namespace brindor::models::calibration_scoring {

inline constexpr std::string_view kProgressEvent = "calibration_progress";
inline constexpr std::string_view kResultName = "result.json";
inline constexpr std::string_view kAnalysisName = "analysis.json";

inline constexpr std::string_view kNoModels = "No models selected to score.";
inline constexpr std::string_view kNoRecordings = "No calibration recordings yet. Read the passages first.";
inline constexpr std::string_view kNoSummary = "calibrate run ended without a summary";
inline constexpr std::string_view kNoResult = "No calibration result yet. Score your recordings first.";

struct Report {
  uint32_t clip_count = 0;
  bool rankable = false;
  bool recalibration = false;
  std::vector<telemetry::CalibrationModelScore> scores;
};

using Emit = std::function<void(std::string_view event, util::OrderedJson payload)>;

struct Run {
  std::string address;           // the sidecar's "host:port"
  std::filesystem::path dir;     // the calibration folder
  Emit emit;                     // to every window; may drop
  std::function<void(Report)> report;  // the statistics; never waits
};

// One ranking entry's score: none without a text `model` or a number `wer`.
std::optional<telemetry::CalibrationModelScore> score_of(const util::Json& entry);
// The statistics' report of a summary; none when no entry gives a score.
std::optional<Report> report_of(const util::Json& summary, bool recalibration);

// Fails with kNoModels, kNoRecordings (both before any request), the client
// error, "POST /calibrate failed: {}", "sidecar {}: {}", "sse read: {}",
// "sidecar error: {}" (the first "error" frame's data, compact) or kNoSummary.
std::expected<util::Json, std::string> run_calibration(const Run& run, const std::vector<std::string>& models);

// Fails with kNoResult, "result.json parse: {}", the client error,
// "POST /analyze_calibration failed: {}", "sidecar {}: {}" or "analysis parse: {}".
std::expected<util::Json, std::string> run_analysis(std::string_view address, const std::filesystem::path& dir);

// The stored document, null when missing, unreadable or not JSON.
util::Json read_document(const std::filesystem::path& path);

// Pretty-printed with two spaces, members sorted at every level; the folder is not created.
std::expected<void, std::string> write_document(const std::filesystem::path& path, const util::Json& value);

}  // namespace brindor::models::calibration_scoring
