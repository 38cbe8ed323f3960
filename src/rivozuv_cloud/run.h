#pragma once
// One cloud vocabulary call, from the choice of rows to its outcome: the state
// settled and the gate passed, the request built and priced, the call marked
// in the state and handed to the driver to persist before anything leaves the
// machine, the send, the answer priced by its usage, grounded in the
// transcripts it cites and merged into the review queue. Every ending, a skip,
// a failure or a refusal included, is a complete RunOutcome; run_once never
// fails otherwise.
//
// run_once blocks at two points, the send (the transport's whole-call
// time-out) and the real-word lookup (which waits at most 5 s for the main
// thread), so it runs on the runtime's blocking pool, never on the main
// thread. It holds no lock and writes no file: the driver saves the state and
// the queue afterwards. Its log lines carry counts and codes only, never a
// transcript, an answer's text or the key.
//
// run_once takes the state, the RunInputs the driver gathered (history rows, dictionary context, keys, the
// queue, a RealWordSource, and RunTimes, the five time fields from one clock reading), the route's Transport
// and a persist callback, and gives back a complete RunOutcome (state to save, RunTelemetry, the page's
// reply, the new suggestions document, the skip or call code) whatever happens. It blocks only in the send
// and the real-word lookup, so the command runs it on the blocking pool; it writes nothing itself: the
// persist callback saves the state before the first byte goes out, and the driver saves the state and settles
// and writes the queue afterwards. Counters reach the statistics through CountsSink (run_helpers.h), which
// the application implements.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rivozuv_cloud/candidates.h"
#include "rivozuv_cloud/gate.h"
#include "rivozuv_cloud/prompt.h"
#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/transport.h"
#include "rivozuv_cloud/words.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::rivozuv_cloud {

// The five time fields of a run, all from one reading of the clock.
struct RunTimes {
  std::string today;      // local "%Y-%m-%d"
  std::string month;      // local "%Y-%m"
  std::string utc_month;  // "%Y-%m" in UTC
  std::string now_stamp;  // local RFC 3339, whole seconds, "+hh:mm"
  int64_t now = 0;        // Unix seconds

  static RunTimes at(util::SystemTime t, const util::TimeZone& zone);
  static RunTimes read(const util::Clock& clock, const util::TimeZone& zone);
  bool operator==(const RunTimes&) const = default;
};

// What one call needs, gathered anew by the driver for every run and owned by the call.
struct RunInputs {
  std::vector<Row> rows;  // every dictation of the history
  VocabContext context;
  std::vector<std::string> dismissed_pair_keys;
  std::vector<std::string> replacement_pair_keys;
  RunTimes times;
  size_t earlier_word_budget = kEarlierWordBudget;
  bool press_marks_scheduled_day = true;
  candidates::Options candidate_options;
  std::optional<util::Json> queue;  // the suggestions document as read, or none
  std::shared_ptr<words::RealWordSource> word_source;  // required
  uint64_t monthly_cap_micro_usd = kMonthlyCapMicroUsd;
  bool press = false;  // "Run now"; otherwise a scheduled run
};

// Saves the state as it will stand during the call, with the encoded body,
// just before the send; an error word stops the call unsent.
using PersistResult = std::expected<void, std::string>;
using PersistFn = std::function<PersistResult(const CloudState& state, std::string_view body)>;

inline constexpr std::string_view kOutcomeCompleted = "completed";
inline constexpr std::string_view kOutcomePartial = "partial";
inline constexpr std::string_view kOutcomeError = "error";
inline constexpr std::string_view kOutcomeSpendCap = "spend_cap";
inline constexpr std::string_view kOutcomeRunning = "running";
inline constexpr std::string_view kRunErrorPrefix = "rivozuv_cloud_error: ";

// The statistics of one call; the driver hands it to the run's telemetry.
struct RunTelemetry {
  std::string outcome;  // "completed", "partial", "error" or "spend_cap"
  std::string trigger;  // "run_now" or "standing"
  std::optional<std::string> failure_kind;
  uint64_t spend = 0;  // micro-USD charged for this call
  // Drop reason -> count, over the reply's pairs and terms sections.
  std::map<std::string, uint32_t> drop_counts;
  uint64_t old_window_words = 0;
  uint64_t candidate_words = 0;
  uint32_t suggestions = 0;  // candidates this call added
  uint32_t rows_sent = 0;
  uint32_t cards_proposed = 0;
  uint32_t cards_grounded = 0;
  uint32_t queue_depth = 0;
  uint32_t tripwire = 0;  // new rows mentioning a risk term
  uint32_t cards_old_only = 0;
  bool budget_cut = false;  // fewer rows sent than were eligible
  bool operator==(const RunTelemetry&) const = default;
};

// The page's reply, or the error text it receives.
using RunReply = std::expected<util::OrderedJson, std::string>;

struct RunOutcome {
  CloudState state;  // to save
  std::optional<RunTelemetry> telemetry;
  RunReply reply;
  std::optional<util::Json> document;  // the new suggestions document
  uint8_t code = kCalledCode;          // a Skip's code, or kCalledCode
};

RunOutcome run_once(CloudState state, RunInputs inputs, Transport& transport, std::string_view api_key,
                    const PersistFn& persist);

}  // namespace brindor::rivozuv_cloud
