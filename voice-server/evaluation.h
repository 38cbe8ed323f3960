#pragma once
// Measuring the recogniser: the machine check, calibration on the user's own
// readings, the edge-case suite and the comparison over kept clips. Each runs
// on a background decoder, so dictation never waits for it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice-server/endpoints.h"
#include "voice-server/recognizer.h"

namespace brindor::voice_server {

class Service;

// A refused request: the HTTP status and the `detail` (a text, or {code, message}).
struct Refusal {
  unsigned status;
  nlohmann::json detail;
};

// Lower-cased words without surrounding punctuation.
std::vector<std::string> normalized_words(std::string_view text);
// Word errors (substitutions, insertions, deletions) of `hypothesis` against `reference`.
size_t word_errors(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);
double word_error_rate(std::string_view reference, std::string_view hypothesis);

// Transcribes the fixed two-minute recording with the active model.
std::expected<nlohmann::json, Refusal> run_machine_check(Service& service);

nlohmann::json calibration_passages();

struct CalibrationJob {
  std::filesystem::path manifest;
  std::vector<std::string> models;
};
std::expected<CalibrationJob, Refusal> calibration_job(Service& service, const nlohmann::json& body);
// Frames: "start", "progress" per clip and model, then "summary" (or "error").
void run_calibration(Service& service, const CalibrationJob& job, EventSink& sink);
std::expected<nlohmann::json, Refusal> analyze_calibration(const nlohmann::json& body);

nlohmann::json edge_case_suite();
std::expected<nlohmann::json, Refusal> run_edge_cases(Service& service, const nlohmann::json& body);

struct ComparisonJob {
  std::filesystem::path archive_dir;
  std::string model_path;
  std::string backend;
  DecoderFiles files;
};
std::expected<ComparisonJob, Refusal> comparison_job(Service& service, const nlohmann::json& body);
// Writes <session>.comparison.json beside each kept clip it compared.
void run_comparison(Service& service, const ComparisonJob& job, EventSink& sink);

}  // namespace brindor::voice_server
