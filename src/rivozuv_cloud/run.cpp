/*
 * Carries one vocabulary run from the stored state and the inputs to a RunOutcome. Call::run
 * settles the state, chooses the rows, passes the gate, builds the body and checks the monthly
 * cap; only then is the state marked, persisted and the request sent. A 200 answer is priced,
 * grounded and merged, and another status is sorted by what the relay reported. prior_ keeps what
 * the marks replaced, and the failure paths use it to give back more or less of them. Every exit
 * moves state_ into the outcome, so a Call serves one run.
 */
#include "rivozuv_cloud/run.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "rivozuv_cloud/cost.h"
#include "rivozuv_cloud/ground.h"
#include "rivozuv_cloud/json_fields.h"
#include "rivozuv_cloud/merge.h"
#include "rivozuv_cloud/replies.h"
#include "rivozuv_cloud/risk.h"
#include "rivozuv_cloud/settle.h"
#include "util/fatal.h"
#include "util/log.h"

namespace brindor::rivozuv_cloud {

namespace {

using util::Json;

constexpr std::string_view kTarget = "brindor::rivozuv_cloud";
// The placeholders are filled by position from the log call in answered, so both must change
// together.
constexpr std::string_view kRunDone =
    "rivozuv_cloud: run done, {} rows sent ({} words), old window {} rows ({} words), {} new and {} old-window rows "
    "mention a risk term, {} new, {} from the old window only, {} dropped by grounding, {} pairs dropped and {} made "
    "terms by the replacement test, {} queued, {} micro-USD";
constexpr std::string_view kHttpStatus = "rivozuv_cloud: HTTP {} ({})";
constexpr std::string_view kUnknownType = "unknown";
constexpr std::string_view kStopRefusal = "refusal";
constexpr std::string_view kStopMaxTokens = "max_tokens";
constexpr std::string_view kFailEncode = "encode";
constexpr std::string_view kFailParse = "parse";
constexpr std::string_view kFailOtherMonth = "spend_cap_other_month";
constexpr std::string_view kFailDailyCeiling = "daily_ceiling";
constexpr std::string_view kFailureSpendCap = "spend_cap";
constexpr std::string_view kFailureRelaySpendCap = "relay_spend_cap";
// An error type longer than this, or with other characters than these, is not logged as it came.
constexpr size_t kMaxLoggedType = 64;

// Clamps instead of wrapping: 5,000,000,000 becomes 4,294,967,295.
uint32_t count32(uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max())); }

uint64_t add_saturating(uint64_t a, uint64_t b) {
  // Compares before adding, since the sum itself could already have wrapped.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint32_t add_saturating(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

uint32_t risky_rows(const std::vector<Row>& rows) {
  return count32(static_cast<uint64_t>(
      std::count_if(rows.begin(), rows.end(), [](const Row& row) { return risk::mentions_risk_term(row.text); })));
}

std::optional<std::string> encode(const Json& body) {
  try {
    return body.dump();
  } catch (const Json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

// The pointer refers into the given object and is valid only while that object lives unchanged. A
// value that is not an object answers null, so lookups can be chained on an answer of any shape.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and one that is not a string both give an empty view; otherwise the view points
// into the JSON value.
std::string_view text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : std::string_view();
}

// The answer's "error" "type", when it is a text.
std::optional<std::string_view> error_type_of(const Json& body) {
  const Json* error = member(body, "error");
  if (!error) return std::nullopt;
  const Json* type = member(*error, "type");
  if (!type || !type->is_string()) return std::nullopt;
  return std::string_view(type->get_ref<const std::string&>());
}

// The answer is not ours to log: a type that is not a plain code word is left out.
std::string_view loggable_type(std::optional<std::string_view> type) {
  if (!type || type->empty() || type->size() > kMaxLoggedType) return kUnknownType;
  const bool plain = std::all_of(type->begin(), type->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
  return plain ? *type : kUnknownType;
}

// The usage's price when it reports its input tokens as a non-negative integer.
std::optional<uint64_t> reported_cost(const Json& body) {
  const Json* usage = member(body, "usage");
  if (!usage) return std::nullopt;
  const Json* input = member(*usage, "input_tokens");
  uint64_t tokens = 0;
  // Without a readable input count the whole usage is taken as unreported, and answered charges
  // the estimate instead.
  if (!input || !fields::read_u64(*input, tokens)) return std::nullopt;
  return cost::Usage::from_api(*usage).micro_usd();
}

// Counts the cards as the model gave them, before grounding drops any; a section that is missing
// or not an array adds nothing.
uint32_t cards_proposed(const Json& reply) {
  uint64_t total = 0;
  for (auto section : {ground::kTerms, ground::kPairs}) {
    const Json* list = member(reply, section);
    if (list && list->is_array()) total += list->size();
  }
  return count32(total);
}

std::map<std::string, uint32_t> drop_counts(const ground::Grounded& grounded) {
  std::map<std::string, uint32_t> out;
  for (auto section : {ground::kPairs, ground::kTerms}) {
    auto it = grounded.drops.find(std::string(section));
    if (it == grounded.drops.end()) continue;
    // A reason found in both sections is summed: 2 dropped pairs and 3 dropped terms under one
    // reason give 5.
    for (const auto& [reason, count] : it->second) out[reason] = add_saturating(out[reason], count);
  }
  return out;
}

int64_t latest_ts(const std::vector<Row>& rows, int64_t otherwise) {
  if (rows.empty()) return otherwise;
  return std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ts < b.ts; })->ts;
}

// One call's working values, for the length of run_once.
class Call {
 public:
  // The state and inputs are owned, but the transport, the key text and the persist callback are
  // only borrowed and must outlive the Call.
  Call(CloudState state, RunInputs inputs, Transport& transport, std::string_view api_key, const PersistFn& persist)
      : state_(std::move(state)), in_(std::move(inputs)), transport_(transport), api_key_(api_key), persist_(persist) {
    if (!in_.word_source) util::fatal("rivozuv_cloud: run_once without a real-word source");
    if (!persist_) util::fatal("rivozuv_cloud: run_once without a persist callback");
  }

  RunOutcome run() {
    if (auto why = settle_and_gate()) return skip(*why);
    auto request = build_request();
    // The estimate is set by build_request, so the cap can only be checked after the body is
    // built.
    if (over_cap(state_, estimate_, in_.monthly_cap_micro_usd)) return cap_refusal();
    const auto encoded = encode(request.body);
    // Encoding comes before mark_call, so a body that cannot be encoded leaves no reservation to
    // return.
    if (!encoded) return failure(kFailEncode, 0);
    return call(*encoded, request.transcripts);
  }

 private:
  std::optional<Skip> settle_and_gate() {
    const RunTimes& t = in_.times;
    settle_state(state_, t.today, t.month);
    // Selection follows settling because it reads the state; rows_ then feeds the gate, the body
    // and the later counts.
    rows_ = select_request(in_.rows, state_, t.now, in_.earlier_word_budget);
    const auto verdict = gate(state_, rows_.fresh, pending(), t.today, t.month, press());
    if (!verdict.goes()) return verdict.skip;
    // Asked only after the gate has let the run through, so a reason from the gate wins over
    // NotDue.
    if (not_due_yet(state_, press(), t.now)) return Skip::NotDue;
    return std::nullopt;
  }

  // The body with its counts and its estimate; built once.
  RequestBody build_request() {
    // True when more new rows were waiting than were chosen: 12 waiting and 9 chosen is a cut. It
    // has to be worked out before answered moves last_sent_ts.
    budget_cut_ = count_new_rows(in_.rows, state_.last_sent_ts, in_.times.now) > rows_.fresh.size();
    new_words_ = candidates::words_of(rows_.fresh);
    old_words_ = candidates::words_of(rows_.earlier);
    auto request = build_body_with(rows_.fresh, rows_.earlier, in_.context);
    risk_new_ = risky_rows(rows_.fresh);
    risk_old_ = risky_rows(rows_.earlier);
    estimate_ = cost::estimate_micro_usd(prompt::body_input_tokens(request.body));
    return request;
  }

  // Marked, persisted, sent, and the answer read.
  RunOutcome call(const std::string& encoded, const ground::Transcripts& transcripts) {
    const RunTimes& t = in_.times;
    // The marks go through persist_ before anything is sent, so a request never leaves without
    // them having been handed over for saving. prior_ is what the give-back steps below rely on.
    prior_ = mark_call(state_, CallMarks{.estimate = estimate_,
                                         .today = t.today,
                                         .month = t.month,
                                         .now_stamp = t.now_stamp,
                                         .press = press(),
                                         .press_marks_scheduled_day = in_.press_marks_scheduled_day,
                                         .risk_mentions = risk_new_,
                                         .old_window_risk_mentions = risk_old_});
    if (auto saved = persist_(state_, encoded); !saved) {
      // Nothing was sent, so the reservation, the press and the scheduled day are all returned.
      give_everything_back();
      return failure(saved.error(), 0);
    }
    auto sent = transport_.send(api_key_, encoded, press());
    if (!sent) {
      // Only a failed connection returns the marks. After any other transport error the request
      // may have arrived, so the reservation stays.
      if (sent.error() == kFailConnect) give_everything_back();
      return failure(sent.error(), 0);
    }
    if (sent->status == 200) return answered(sent->body, transcripts);
    return refused(*sent);
  }

  bool press() const { return in_.press; }
  std::string_view trigger() const { return press() ? kTriggerRunNow : kTriggerStanding; }

  // The queue pointer refers into in_, which stays in place for the whole run; null stands for no
  // queue.
  size_t pending() const {
    return queue_pending(PendingInputs{.queue = in_.queue ? &*in_.queue : nullptr,
                                       .dictionary_terms = in_.context.terms,
                                       .rejected_terms = in_.context.rejected_terms,
                                       .dismissed_pair_keys = in_.dismissed_pair_keys,
                                       .replacement_pair_keys = in_.replacement_pair_keys});
  }

  // The word and row counts are filled by build_request; before it they would read as zero.
  RunTelemetry base(std::string_view outcome) const {
    RunTelemetry out;
    out.outcome = std::string(outcome);
    out.trigger = std::string(trigger());
    out.old_window_words = old_words_;
    out.candidate_words = new_words_;
    out.rows_sent = count32(rows_.fresh.size());
    out.budget_cut = budget_cut_;
    return out;
  }

  // A skip carries no telemetry, and its exit code comes from the reason, unlike the other
  // endings, which use kCalledCode.
  RunOutcome skip(Skip why) {
    return RunOutcome{std::move(state_), std::nullopt, skip_reply(why), std::nullopt, skip_code(why)};
  }

  // The cost given here only goes into the telemetry. The caller must already have put the state's
  // spending right, as answered does before it fails.
  RunOutcome failure(std::string_view word, uint64_t cost) {
    state_.last_outcome = std::string(kOutcomeError);
    RunTelemetry telemetry = base(kOutcomeError);
    telemetry.failure_kind = std::string(failure_kind(word));
    telemetry.spend = cost;
    telemetry.tripwire = risk_new_;
    return RunOutcome{std::move(state_), std::move(telemetry),
                      std::unexpected(std::string(kRunErrorPrefix) + std::string(word)), std::nullopt, kCalledCode};
  }

  // Over the cap before the call: nothing reserved, the press not counted.
  RunOutcome cap_refusal() {
    state_.last_outcome = std::string(kOutcomeSpendCap);
    // A scheduled run ends as a plain skip with the outcome noted in the state; a press gets the
    // refusal envelope and a telemetry event.
    if (!press()) return skip(Skip::Cap);
    state_.last_call_day = in_.times.today;
    RunTelemetry telemetry;
    telemetry.outcome = std::string(kOutcomeSpendCap);
    telemetry.trigger = std::string(kTriggerRunNow);
    telemetry.failure_kind = std::string(kFailureSpendCap);
    return RunOutcome{std::move(state_), std::move(telemetry), refusal_envelope(kOutcomeSpendCap), std::nullopt,
                      kCalledCode};
  }

  void give_everything_back() {
    return_reservation(state_, prior_);
    give_back_press(state_, press(), prior_.scheduled_day);
    give_back_scheduled_day(state_, press(), prior_.scheduled_day);
  }

  // Unlike give_everything_back, this leaves the press counted, because the request did reach the
  // other side.
  void give_reservation_and_day_back() {
    return_reservation(state_, prior_);
    give_back_scheduled_day(state_, press(), prior_.scheduled_day);
  }

  RunOutcome answered(const Json& body, const ground::Transcripts& transcripts) {
    const uint64_t cost = reported_cost(body).value_or(estimate_);
    // Starts from the amount before the call, so the real cost replaces the reservation instead of
    // adding to it: 1,000 spent before and a reported cost of 250 give 1,250, whatever the
    // estimate was.
    state_.spent_micro_usd = add_saturating(prior_.state.spent_micro_usd, cost);
    const std::string_view stop = text_member(body, "stop_reason");
    // The spending is already booked here, so a refusal or an unreadable reply still costs what it
    // cost. last_sent_ts has not moved on either way out.
    if (stop == kStopRefusal) return failure(kStopRefusal, cost);
    const auto object = reply_object(body);
    if (!object) return failure(stop == kStopMaxTokens ? kStopMaxTokens : kFailParse, cost);

    // One lookup covers the words of the whole reply, and grounding and merging share its result.
    const auto lexicon = in_.word_source->lookup(ground::reply_words(*object));
    const auto grounded = ground::ground(*object, transcripts, in_.context, lexicon);
    auto merged = merge_answer(grounded, MergeInputs{.queue = in_.queue ? &*in_.queue : nullptr,
                                                     .context = in_.context,
                                                     .dismissed_pair_keys = in_.dismissed_pair_keys,
                                                     .replacement_pair_keys = in_.replacement_pair_keys,
                                                     .rows = rows_,
                                                     .lexicon = lexicon,
                                                     .options = in_.candidate_options,
                                                     .press = press(),
                                                     .now_stamp = in_.times.now_stamp});

    // A reply cut off at the token limit still counts as partial when an object could be read from
    // it.
    const std::string_view outcome = stop == kStopMaxTokens ? kOutcomePartial : kOutcomeCompleted;
    // Only the new rows move the mark, and only after a usable answer; with no new rows it keeps
    // its value.
    state_.last_sent_ts = latest_ts(rows_.fresh, state_.last_sent_ts);
    state_.words_sent_total = add_saturating(state_.words_sent_total, new_words_);
    state_.last_outcome = std::string(outcome);
    const auto& counts = merged.counts;
    util::log::info(kTarget, kRunDone, rows_.fresh.size(), new_words_, rows_.earlier.size(), old_words_, risk_new_,
                    risk_old_, counts.added, counts.old_only, grounded.dropped_total(), counts.gated, counts.promoted,
                    counts.queue_depth, cost);

    RunTelemetry telemetry = base(outcome);
    telemetry.spend = cost;
    telemetry.drop_counts = drop_counts(grounded);
    telemetry.suggestions = counts.added;
    telemetry.cards_proposed = cards_proposed(*object);
    telemetry.cards_grounded = count32(grounded.kept_pairs.size() + grounded.kept_terms.size());
    telemetry.queue_depth = counts.queue_depth;
    telemetry.tripwire = risk_new_;
    telemetry.cards_old_only = counts.old_only;
    return RunOutcome{std::move(state_), std::move(telemetry), std::move(merged.reply), std::move(merged.document),
                      kCalledCode};
  }

  // Cases that return have settled the marks in their own way; an unrecognised refusal, or NotDue
  // on a press, drops to the general handling at the end.
  RunOutcome refused(const CallReply& reply) {
    util::log::warn(kTarget, kHttpStatus, reply.status, loggable_type(error_type_of(reply.body)));
    if (const auto refusal = relay_refusal(reply, in_.times.now)) {
      switch (refusal->kind) {
        case RelayRefusal::Kind::SpendCap:
          // A relay cap is taken over only when the local and UTC months agree. On the last
          // evening of January, five hours behind UTC, month is January but utc_month is already
          // February, so the local month is not filled up.
          if (in_.times.utc_month == in_.times.month) return relay_spend_cap();
          give_reservation_and_day_back();
          return failure(kFailOtherMonth, 0);
        case RelayRefusal::Kind::DailyCeiling:
          give_reservation_and_day_back();
          return failure(kFailDailyCeiling, 0);
        case RelayRefusal::Kind::UpstreamTimeout:
          // A timeout or failure behind the relay returns nothing: the reservation and the day's
          // mark stay.
          return failure(kFailTimeout, 0);
        case RelayRefusal::Kind::UpstreamFailed:
          return failure(kFailTransport, 0);
        case RelayRefusal::Kind::NotDue:
          if (press()) break;  // a press is never deferred: an ordinary failure
          // The state is rebuilt from prior_ with the relay's due time, and the run ends as a skip
          // instead of an error.
          state_ = roll_back_not_due(prior_, refusal->due_at, in_.times.now, in_.times.today);
          return skip(Skip::NotDue);
      }
    }
    give_reservation_and_day_back();
    // The status becomes part of the failure word, so 503 reads "http_503".
    return failure(fmt::format("http_{}", reply.status), 0);
  }

  RunOutcome relay_spend_cap() {
    // Raises the month's spending to at least the local cap: with a cap of 5,000,000, a previous
    // 1,000,000 becomes 5,000,000 and 6,000,000 stays. This overwrites the reservation, so only
    // the scheduled day is left to give back.
    state_.spent_micro_usd = std::max(prior_.state.spent_micro_usd, in_.monthly_cap_micro_usd);
    state_.last_outcome = std::string(kOutcomeSpendCap);
    give_back_scheduled_day(state_, press(), prior_.scheduled_day);
    RunTelemetry telemetry = base(kOutcomeSpendCap);
    telemetry.failure_kind = std::string(kFailureRelaySpendCap);
    return RunOutcome{std::move(state_), std::move(telemetry), refusal_envelope(kOutcomeSpendCap), std::nullopt,
                      kCalledCode};
  }

  CloudState state_;
  RunInputs in_;
  Transport& transport_;
  std::string_view api_key_;
  const PersistFn& persist_;

  RequestRows rows_;
  bool budget_cut_ = false;
  uint64_t new_words_ = 0;
  uint64_t old_words_ = 0;
  uint32_t risk_new_ = 0;
  uint32_t risk_old_ = 0;
  uint64_t estimate_ = 0;
  // Holds meaningful values only once mark_call has run; the give-back methods must not be called
  // earlier.
  Prior prior_;
};

}  // namespace

RunTimes RunTimes::at(util::SystemTime t, const util::TimeZone& zone) {
  RunTimes out;
  out.now = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  out.now_stamp = util::rfc3339_local(t, zone);
  // The local date is the stamp's own, so the five fields can never disagree.
  const size_t date_end = out.now_stamp.find('T');
  out.today = out.now_stamp.substr(0, date_end);
  // Cuts the last three characters, the dash and the day, so "YYYY-MM-DD" becomes "YYYY-MM"; a
  // shorter text gives an empty month.
  out.month = out.today.substr(0, out.today.size() >= 3 ? out.today.size() - 3 : 0);
  const std::chrono::year_month_day utc{std::chrono::floor<std::chrono::days>(t)};
  // Padded to the same shape as month, because refused compares the two as text.
  out.utc_month = fmt::format("{:04}-{:02}", static_cast<int>(utc.year()), static_cast<unsigned>(utc.month()));
  return out;
}

// The clock is read once, so all fields describe the same instant.
RunTimes RunTimes::read(const util::Clock& clock, const util::TimeZone& zone) { return at(clock.now(), zone); }

RunOutcome run_once(CloudState state, RunInputs inputs, Transport& transport, std::string_view api_key,
                    const PersistFn& persist) {
  return Call(std::move(state), std::move(inputs), transport, api_key, persist).run();
}

}  // namespace brindor::rivozuv_cloud
