#pragma once
// What the run tests share: a fixed instant and zone, a history of a given
// number of words, a state that has called before, Messages API answers, a
// transport that plays one answer and a word source that answers at once.
//
// Every transcript holds kMarker and the key is kKey: neither may ever reach a
// log line.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "rivozuv_cloud/run.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::rivozuv_cloud {

// Readable failures.
inline void PrintTo(const RunTelemetry& t, std::ostream* os) {
  std::string drops;
  for (const auto& [reason, count] : t.drop_counts) drops += fmt::format("{}={} ", reason, count);
  *os << fmt::format(
      "{{outcome={} trigger={} failure_kind={} spend={} drops=[{}] old_window_words={} candidate_words={} "
      "suggestions={} rows_sent={} cards_proposed={} cards_grounded={} queue_depth={} tripwire={} "
      "cards_old_only={} budget_cut={}}}",
      t.outcome, t.trigger, t.failure_kind.value_or("none"), t.spend, drops, t.old_window_words, t.candidate_words,
      t.suggestions, t.rows_sent, t.cards_proposed, t.cards_grounded, t.queue_depth, t.tripwire, t.cards_old_only,
      t.budget_cut);
}

}  // namespace brindor::rivozuv_cloud

namespace brindor::rivozuv_cloud::testing {

inline constexpr int64_t kNow = 1'773'824'400;  // 2026-03-18T09:00:00Z, 10:00 at +01:00
inline constexpr int64_t kDay = 86'400;
inline constexpr std::string_view kToday = "2026-03-18";
inline constexpr std::string_view kMonth = "2026-03";
inline constexpr std::string_view kNowStamp = "2026-03-18T10:00:00+01:00";
inline constexpr int64_t kFirstRowTs = kNow - 5 * kDay;
inline constexpr std::string_view kKey = "sk-ant-test-5ec4e7a1b2";
inline constexpr std::string_view kMarker = "Zanzibarquux";
// In the model's reasons: the answer's text must not be logged either.
inline constexpr std::string_view kReplyMarker = "Quetzalreason";

class FixedZone final : public util::TimeZone {
 public:
  explicit FixedZone(int64_t offset) : offset_(offset) {}
  int64_t utc_offset_at(int64_t) const override { return offset_; }

 private:
  int64_t offset_;
};

inline RunTimes times_at(int64_t now, int64_t offset = 3600) {
  return RunTimes::at(util::SystemTime(std::chrono::seconds(now)), FixedZone(offset));
}

// Rows of 100 words (the last one shorter), a minute apart from kFirstRowTs;
// the first row mentions a password.
inline std::vector<Row> rows_of_words(size_t words) {
  std::vector<Row> rows;
  for (size_t done = 0; done < words; done += 100) {
    const size_t n = std::min<size_t>(100, words - done);
    std::string text(kMarker);
    for (size_t i = 1; i < n; ++i) text += rows.empty() && i == 1 ? " password" : i % 10 == 0 ? " kubernetes" : " ordinary";
    rows.push_back(Row{text, std::nullopt, kFirstRowTs + static_cast<int64_t>(rows.size()) * 60});
  }
  return rows;
}

inline int64_t last_ts(const std::vector<Row>& rows) { return rows.empty() ? 0 : rows.back().ts; }

// A state that called before: consent, opt-in day and read floor set, a
// scheduled call on 1 March, the watermark six days back.
inline CloudState called_before() {
  CloudState s;
  s.consented_at = "2026-01-05T09:00:00+01:00";
  s.month = std::string(kMonth);
  s.spent_micro_usd = 0;
  s.last_call_day = "2026-03-01";
  s.last_sent_ts = kNow - 6 * kDay;
  s.last_run_at = "2026-03-01T10:00:00+01:00";
  s.last_outcome = "completed";
  s.optin_day = "2026-01-05";
  s.words_sent_total = 500;
  s.last_scheduled_day = "2026-03-01";
  s.last_scheduled_try_day = "2026-03-01";
  s.run_now_month = std::string(kMonth);
  s.read_floor_ts = s.last_sent_ts;
  return s;
}

// A Messages API answer whose text is `text`.
inline util::Json model_answer(std::string_view text, std::string_view stop = "end_turn",
                               std::optional<util::Json> usage = std::nullopt) {
  util::Json body = {{"id", "msg_01"},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"content", {{{"type", "text"}, {"text", text}}}},
                     {"stop_reason", stop}};
  if (usage) body["usage"] = *usage;
  return body;
}

// 10,000 input and 2,000 output tokens: 40,000 micro-USD.
inline util::Json usage_40k() { return {{"input_tokens", 10000}, {"output_tokens", 2000}}; }
inline constexpr uint64_t kCost40k = 40'000;
inline constexpr std::string_view kEmptyObject = R"({"dictionary_pairs": [], "dictionary_terms": []})";

inline util::Json relay_error(std::string_view type, std::optional<util::Json> extra = std::nullopt) {
  util::Json error = {{"type", type}, {"message", "refused"}};
  if (extra) error.update(*extra);
  return {{"error", error}};
}

class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(CallResult answer) : answer_(std::move(answer)) {}
  CallResult send(std::string_view api_key, std::string_view body, bool run_now) override {
    sends.emplace_back(std::string(api_key), std::string(body), run_now);
    return answer_;
  }
  std::vector<std::tuple<std::string, std::string, bool>> sends;

 private:
  CallResult answer_;
};

// Every word is real; counts the lookups.
class InstantWords final : public words::RealWordSource {
 public:
  words::Lexicon lookup(std::vector<std::string> words) override {
    ++lookups;
    asked = std::move(words);
    return words::Lexicon::unavailable();
  }
  int lookups = 0;
  std::vector<std::string> asked;
};

// The page's reply as text: the JSON, or "error: " and the error text.
inline std::string reply_text(const RunReply& reply) {
  return reply ? reply->dump() : "error: " + reply.error();
}

inline std::string envelope_text(std::string_view word) {
  return fmt::format(R"({{"batches_run":0,"engine_kind":"cloud","exhausted":true,"refused":"{}","result":null}})",
                     word);
}

}  // namespace brindor::rivozuv_cloud::testing
