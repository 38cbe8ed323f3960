/*
 * Passes what the app reports to the telemetry queue, as typed records or, for feedback failures,
 * the try-it step and pack interest, as finished JSON events. Each recorder first asks
 * records_into(t) and returns silently if the answer is no; keep that check ahead of any use of t.
 * The two recorders that need the install id build their event inside with_store and queue it once
 * that call has returned. telemetry_dictation_labels stands apart: it queues nothing and only
 * derives two names from the settings.
 */
#include "telemetry/record.h"

#include <algorithm>
#include <array>

#include "core/secrets.h"
#include "telemetry/identity.h"
#include "telemetry/perf_sample.h"
#include "telemetry/protocol.h"

namespace brindor::telemetry {
namespace {

constexpr std::string_view kCloudBackend = "cohere_api";
constexpr std::string_view kCloudTier = "cohere";
constexpr std::string_view kPackInterestKey = "pack_interest_medical";

// The same words as kRunFailureKinds in protocol.cpp, which checks again when the event is built;
// a kind must be in both lists to be sent.
constexpr std::array<std::string_view, 14> kFailureKinds = {
    "timeout",         "transport",       "spend_cap",        "api_error",         "no_connection",
    "model_refusal",   "api_overloaded",  "relay_spend_cap",  "reply_truncated",   "api_rate_limited",
    "reply_unreadable", "relay_daily_ceiling", "other",       "save_failed"};
constexpr std::array<std::string_view, 5> kFirstPress = {"under_5", "5_to_10", "10_to_30", "over_30", "never"};
constexpr std::array<std::string_view, 6> kHotkeyChangedTo = {"none",          "fn",             "custom",
                                                              "option_double", "command_double", "control_double"};
constexpr std::array<std::string_view, 2> kEndedBy = {"skip", "dictation"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// Reads the telemetry object's clock, so an event built here carries the time of recording, not of
// sending.
std::string stamp(const Telemetry& t) { return rfc3339_utc(t.now()); }

}  // namespace

void record_dictation_outcome(Telemetry* t, DictationResult outcome, std::string backend, std::string model_tier,
                              std::optional<PerfSample> sample) {
  if (!records_into(t)) return;
  t->try_enqueue(DictationOutcome{.backend = std::move(backend),
                                  .model_tier = std::move(model_tier),
                                  .sample = std::move(sample),
                                  .outcome = outcome});
}

// The members not set here stay empty, and error_event then leaves their keys out.
void record_error(Telemetry* t, std::string_view code, std::string_view backend) {
  if (!records_into(t)) return;
  t->try_enqueue(ErrorReport{.code = std::string(code), .backend = std::string(backend)});
}

void record_guard_failure(Telemetry* t, std::string_view code, std::string_view backend, std::string_view fallback,
                          std::string_view hotkey_retry, uint8_t retry_attempts,
                          std::optional<std::string> retry_engine) {
  if (!records_into(t)) return;
  t->try_enqueue(ErrorReport{.code = std::string(code),
                             .backend = std::string(backend),
                             .fallback = std::string(fallback),
                             .hotkey_retry = std::string(hotkey_retry),
                             .retry_attempts = retry_attempts,
                             .retry_engine = std::move(retry_engine)});
}

void record_permission_states(Telemetry* t, PermissionStates states) {
  if (!records_into(t)) return;
  t->try_enqueue(states);
}

void record_rivozuv_counts(Telemetry* t, std::vector<std::pair<std::string, uint64_t>> counters,
                           std::optional<std::string> optin_age) {
  if (!records_into(t)) return;
  // A bad age is dropped while the counters go on; with neither left, nothing is queued. Counter
  // names are not checked here, as rollup_event skips those it does not know.
  if (optin_age && !is_rivozuv_optin_age(*optin_age)) optin_age.reset();
  if (counters.empty() && !optin_age) return;
  t->try_enqueue(RivozuvCounters{.counters = std::move(counters), .optin_age = std::move(optin_age)});
}

void record_rivozuv_run_engine(Telemetry* t, std::string_view engine, std::string_view outcome, uint32_t suggestions,
                               std::string_view engine_kind, std::optional<double> spend_cents, double duration_s,
                               std::optional<std::string> failure_kind) {
  if (!records_into(t)) return;
  // An unlisted kind is removed but the run is still recorded, so its outcome is not lost.
  if (failure_kind && !listed(kFailureKinds, *failure_kind)) failure_kind.reset();
  t->try_enqueue(RivozuvRunReport{.engine = std::string(engine),
                                  .engine_kind = std::string(engine_kind),
                                  .spend_cents = spend_cents,
                                  .outcome = std::string(outcome),
                                  .failure_kind = std::move(failure_kind),
                                  .duration_s = duration_s,
                                  .suggestions = suggestions});
}

void record_calibration_completed(Telemetry* t, uint32_t clip_count, bool rankable, bool recalibration,
                                  std::vector<CalibrationModelScore> scores) {
  if (!records_into(t)) return;
  t->try_enqueue(CalibrationCompleted{
      .scores = std::move(scores), .clip_count = clip_count, .rankable = rankable, .recalibration = recalibration});
}

void record_feedback_failed(Telemetry* t, std::string_view kind, std::optional<uint16_t> status, bool dropped) {
  if (!records_into(t)) return;
  const Envelope envelope = t->envelope_now();
  // Gives nothing when the store is not enabled or has no install id. The return type is spelled
  // out because the branches return nullopt and json, from which no single type could be deduced.
  auto event = t->with_store([&](Store& s) -> std::optional<nlohmann::json> {
    if (!s.enabled || s.install_id.empty()) return std::nullopt;
    return feedback_failed_event(s.install_id, envelope, kind, status, dropped, stamp(*t));
  });
  if (event && t->has_project_key()) t->try_enqueue(ReadyEvent{std::move(*event)});
}

void record_try_it_finished(Telemetry* t, std::string_view first_press, std::string_view hotkey_changed_to,
                            std::string_view ended_by) {
  if (!records_into(t)) return;
  const Envelope envelope = t->envelope_now();
  auto event = t->with_store([&](Store& s) -> std::optional<nlohmann::json> {
    if (!s.enabled || s.install_id.empty()) return std::nullopt;
    // One unlisted word among the three drops the whole event, unlike a run's failure kind, which
    // is merely left out.
    if (!listed(kFirstPress, first_press) || !listed(kHotkeyChangedTo, hotkey_changed_to) ||
        !listed(kEndedBy, ended_by)) {
      return std::nullopt;
    }
    return try_it_finished_event(s.install_id, envelope, first_press, hotkey_changed_to, ended_by, stamp(*t));
  });
  if (event && t->has_project_key()) t->try_enqueue(ReadyEvent{std::move(*event)});
}

void record_interest(Telemetry* t, std::string_view key) {
  if (!records_into(t)) return;
  if (key != kPackInterestKey) return;
  // Uses a new random id and does not read the store, so neither its enabled flag nor the install
  // id plays a part here.
  t->try_enqueue(ReadyEvent{pack_interest_event(random_uuid_v4(), t->envelope_now(), stamp(*t))});
}

void record_model_download(Telemetry* t, std::string_view model_key, std::string_view phase, bool has_duration,
                           std::optional<std::string> source, std::optional<bool> fallback, double duration_s) {
  if (!records_into(t)) return;
  // Any phase but completed and started becomes failed, an empty one included. download_row
  // compares against these exact words to decide whether source and fallback are sent.
  const std::string_view kept_phase = phase == "completed" ? "completed" : phase == "started" ? "started" : "failed";
  ModelDownloadStep step{.model_key = bounded_model_key(model_key), .phase = std::string(kept_phase)};
  // The flag tells a missing duration from a real 0.
  if (has_duration) step.duration_s = duration_s;
  if (source) step.source = bounded_download_source(*source);
  step.fallback = fallback;
  t->try_enqueue(std::move(step));
}

std::pair<std::string, std::string> telemetry_dictation_labels(const std::optional<std::string>& backend_override) {
  const auto settings = core::secrets::load();
  std::string backend = backend_override.value_or(settings.backend.selected);
  // The tier follows the backend settled just above, not the selected one: an override to the
  // cloud backend gives the fixed cloud tier, whatever tier the settings hold.
  std::string tier = backend == kCloudBackend ? std::string(kCloudTier) : settings.model.tier;
  return {std::move(backend), std::move(tier)};
}

}  // namespace brindor::telemetry
