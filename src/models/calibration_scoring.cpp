/*
 * Has the sidecar score the recorded takes and then analyse the scores, keeping each answer as a
 * JSON document in the calibration folder. run_calibration sends the manifest path and the models,
 * relays the stream's frames through StreamState, writes the summary and passes a reduced report
 * to telemetry. run_analysis starts from the written result, not from memory, so it needs an
 * earlier run whose write succeeded. A failed write of either document is only logged, and the
 * caller still gets the answer.
 */
#include "models/calibration_scoring.h"

#include <system_error>

#include <fmt/format.h>

#include "inference/endpoints.h"
#include "inference/sidecar_http.h"
#include "models/calibration.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/read_file.h"

namespace brindor::models::calibration_scoring {

namespace {

using util::Json;
using util::OrderedJson;

constexpr std::string_view kTarget = "brindor::models::calibration";
constexpr std::string_view kSidecarError = "sidecar error: {}";
constexpr std::string_view kResultWriteFailed = "calibration: result.json write failed: {}";
constexpr std::string_view kAnalysisWriteFailed = "calibration: analysis.json write failed: {}";
constexpr std::string_view kResultParse = "result.json parse: {}";

bool is_relayed(std::string_view name) {
  return name == "start" || name == "progress" || name == "summary" || name == "error";
}

// Accepts integers only: 3 passes, while -1, 3.0 and "3" give nothing.
std::optional<uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

// The stream's frames as the run acts on them.
struct StreamState {
  // A reference to the caller's function, so the Run must outlive this state; run_calibration
  // keeps both within one call.
  const Emit& emit;
  std::optional<Json> summary;
  std::optional<std::string> error;  // the "error" frame that ended the run

  void on_frame(const inference::SseFrame& frame) {
    // Once an error is held, later frames are dropped, so the first error is the one reported.
    if (error || !is_relayed(frame.event)) return;
    if (emit) {
      OrderedJson payload;
      payload["event"] = frame.event;
      payload["payload"] = OrderedJson(frame.data);
      // Emitted before the frame is stored, so the listener sees an error frame before the run
      // returns. A later summary replaces an earlier one.
      emit(kProgressEvent, std::move(payload));
    }
    if (frame.event == "summary") summary = frame.data;
    if (frame.event == "error") error = fmt::format(kSidecarError, frame.data.dump());
  }
};

}  // namespace

std::optional<telemetry::CalibrationModelScore> score_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto model = util::get_string(entry, "model");
  auto wer = util::get_number(entry, "wer");
  // An entry needs both a model and a numeric rate; the other members have fallbacks.
  if (!model || !wer) return std::nullopt;
  telemetry::CalibrationModelScore score;
  score.model = std::move(*model);
  score.backend = util::get_string(entry, "backend").value_or("unknown");
  // The sidecar sends a fraction: 0.25 becomes 25 percent.
  score.wer_percent = *wer * 100;
  auto clips = entry.find("n_clips");
  score.clips = clips == entry.end() ? 0 : static_cast<uint32_t>(non_negative(*clips).value_or(0));
  return score;
}

std::optional<Report> report_of(const Json& summary, bool recalibration) {
  // find is called only on an object; for anything else the end iterator stands in and the next
  // line returns.
  auto ranking = summary.is_object() ? summary.find("ranking") : summary.end();
  if (!summary.is_object() || ranking == summary.end() || !ranking->is_array()) return std::nullopt;
  Report report;
  for (const auto& entry : *ranking) {
    if (auto score = score_of(entry)) report.scores.push_back(std::move(*score));
  }
  // A ranking without one usable entry yields no report rather than an empty one.
  if (report.scores.empty()) return std::nullopt;
  // The pointer lookup falls back to null when the member is missing, which then counts as 0
  // clips.
  const auto n_valid = summary.value(Json::json_pointer("/manifest/n_valid"), Json());
  report.clip_count = static_cast<uint32_t>(non_negative(n_valid).value_or(0));
  const auto rankable = summary.value(Json::json_pointer("/validity/rankable"), Json());
  report.rankable = rankable.is_boolean() && rankable.get<bool>();
  report.recalibration = recalibration;
  return report;
}

std::expected<void, std::string> write_document(const std::filesystem::path& path, const Json& value) {
  auto written = util::atomic_write(path, value.dump(2));
  if (!written) return std::unexpected(written.error().message);
  return {};
}

// A missing file and unparsable text both come back as JSON null.
Json read_document(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return nullptr;
  return util::parse_lenient(*text).value_or(Json());
}

std::expected<Json, std::string> run_calibration(const Run& run, const std::vector<std::string>& models) {
  if (models.empty()) return std::unexpected(std::string(kNoModels));
  const auto manifest = run.dir / calibration::kManifestName;
  std::error_code ec;
  (void)std::filesystem::status(manifest, ec);
  // A manifest whose status cannot be read is answered like a missing one.
  if (ec || !std::filesystem::exists(manifest, ec)) return std::unexpected(std::string(kNoRecordings));
  const auto result_path = run.dir / kResultName;
  // Must be read before the new result is written, or a first run would count as a recalibration
  // too.
  const bool recalibration = std::filesystem::exists(result_path, ec);

  StreamState stream{run.emit, std::nullopt, std::nullopt};
  auto ran = inference::endpoints::calibrate(run.address, inference::decode_utf8_lossy(manifest.native()), Json(models),
                                             [&](const inference::SseFrame& frame) {
                                               stream.on_frame(frame);
                                               return !stream.error;  // an error ends the run at once
                                             });
  // Tested before ran, because stopping the stream may also make the call fail, and the sidecar's
  // own message says more.
  if (stream.error) return std::unexpected(*stream.error);
  if (!ran) return std::unexpected(ran.error());
  if (!stream.summary) return std::unexpected(std::string(kNoSummary));

  if (auto written = write_document(result_path, *stream.summary); !written) {
    util::log::warn(kTarget, kResultWriteFailed, written.error());
  }
  if (auto report = report_of(*stream.summary, recalibration); report && run.report) run.report(std::move(*report));
  // Moved out last, since the write and the report above still read the summary.
  return std::move(*stream.summary);
}

std::expected<Json, std::string> run_analysis(std::string_view address, const std::filesystem::path& dir) {
  auto text = util::read_file(dir / kResultName);
  if (!text) return std::unexpected(std::string(kNoResult));
  // Parsed strictly, unlike in read_document, so a damaged result is reported instead of being
  // sent on as null.
  auto result = util::parse_strict(*text);
  if (!result) return std::unexpected(fmt::format(kResultParse, result.error().message));
  auto analysis = inference::endpoints::analyze_calibration(address, *result);
  if (!analysis) return analysis;
  if (auto written = write_document(dir / kAnalysisName, *analysis); !written) {
    util::log::warn(kTarget, kAnalysisWriteFailed, written.error());
  }
  return analysis;
}

}  // namespace brindor::models::calibration_scoring
