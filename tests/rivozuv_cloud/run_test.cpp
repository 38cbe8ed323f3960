// One cloud call end to end over a transport that plays one answer: every
// gate code at its boundary and every way a call ends, each compared whole
// (state, reply, code, telemetry, what was sent); the not-due roll-back over
// a day's ticks; and the five time fields of a run.
#include "rivozuv_cloud/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "log_capture.h"
#include "run_fixture.h"

namespace brindor::rivozuv_cloud {
namespace {

using namespace testing;  // NOLINT: the run fixture
using util::Json;

struct Scenario {
  CloudState state = called_before();
  size_t words = 3000;
  size_t pending = 0;
  bool press = false;
  RunTimes times = times_at(kNow);
  CallResult answer = CallReply{200, model_answer(kEmptyObject, "end_turn", usage_40k())};
  bool persist_fails = false;
  std::vector<Row> earlier_rows;
};

struct Played {
  RunOutcome outcome;
  size_t sends = 0;
  int persists = 0;
  uint64_t persisted_spend = 0;
};

Json queue_of(size_t n) {
  Json candidates = Json::array();
  for (size_t i = 0; i < n; ++i) {
    candidates.push_back({{"heard", fmt::format("queued {}", i)},
                          {"meant", fmt::format("Queued{}", i)},
                          {"row_kind", "replacement"},
                          {"confidence", 0.5},
                          {"evidence_ts", {kFirstRowTs}}});
  }
  return {{"candidates", candidates}, {"engine_kind", "cloud"}, {"schema_version", 3}};
}

std::vector<Row> rows_of(const Scenario& sc) {
  auto rows = rows_of_words(sc.words);
  rows.insert(rows.end(), sc.earlier_rows.begin(), sc.earlier_rows.end());
  return rows;
}

Played play(const Scenario& sc) {
  RunInputs in;
  in.rows = rows_of(sc);
  in.times = sc.times;
  in.press = sc.press;
  if (sc.pending > 0) in.queue = queue_of(sc.pending);
  in.word_source = std::make_shared<InstantWords>();
  ScriptedTransport transport(sc.answer);
  Played played;
  const PersistFn persist = [&](const CloudState& state, std::string_view) -> PersistResult {
    ++played.persists;
    played.persisted_spend = state.spent_micro_usd;
    if (sc.persist_fails) return std::unexpected(std::string("state"));
    return {};
  };
  played.outcome = run_once(sc.state, std::move(in), transport, kKey, persist);
  played.sends = transport.sends.size();
  return played;
}

// What a default call reserves: its estimate.
uint64_t default_estimate() {
  static const uint64_t estimate = [] {
    Scenario sc;
    sc.press = true;
    return play(sc).persisted_spend;
  }();
  return estimate;
}

struct Expected {
  CloudState state;
  std::optional<RunTelemetry> telemetry;
  std::string reply;
  uint8_t code = kCalledCode;
  size_t sends = 0;
};

// What was sent: rows, their words, and how many mention a risk term.
struct Sent {
  uint32_t rows = 0;
  uint64_t words = 0;
  uint32_t risky = 0;
  int64_t latest = 0;
  bool cut = false;
};

Sent sent_of(const Scenario& sc) {
  const auto rows = rows_of_words(sc.words);
  return Sent{static_cast<uint32_t>(rows.size()), sc.words, sc.words >= 2 ? 1u : 0u, last_ts(rows), false};
}

Expected skipped(const Scenario& sc, Skip why) {
  const std::string reply = why == Skip::NothingNew
                                ? R"({"result":null,"batches_run":0,"exhausted":true,"engine_kind":"cloud"})"
                                : envelope_text(skip_word(why));
  return Expected{sc.state, std::nullopt, reply, skip_code(why), 0};
}

// The marks a call leaves, with the month's spend at `spent`.
CloudState marked(const Scenario& sc, uint64_t spent, const Sent& sent) {
  CloudState s = sc.state;
  s.spent_micro_usd = spent;
  s.last_call_day = std::string(kToday);
  if (sc.press) {
    s.run_now_count = s.run_now_month == kMonth ? s.run_now_count + 1 : 1;
    s.run_now_month = std::string(kMonth);
  } else {
    s.last_scheduled_try_day = std::string(kToday);
  }
  s.last_scheduled_day = std::string(kToday);
  s.last_run_at = std::string(kNowStamp);
  s.last_outcome = "running";
  s.last_risk_mentions = sent.risky;
  return s;
}

RunTelemetry base_telemetry(const Scenario& sc, std::string outcome, const Sent& sent) {
  RunTelemetry t;
  t.outcome = std::move(outcome);
  t.trigger = sc.press ? "run_now" : "standing";
  t.candidate_words = sent.words;
  t.rows_sent = sent.rows;
  t.budget_cut = sent.cut;
  return t;
}

std::string completed_reply(const Scenario& sc) {
  Json doc = {{"candidates", Json::array()}, {"engine_kind", "cloud"}, {"generated_at", kNowStamp},
              {"model", "claude-sonnet-5-5"}, {"schema_version", 3}, {"summary", ""}};
  const Json queue = queue_of(sc.pending);
  for (auto candidate : queue["candidates"]) {
    candidate["trigger"] = sc.press ? "run_now" : "standing";
    doc["candidates"].push_back(candidate);
  }
  return fmt::format(R"({{"result":{},"batches_run":1,"exhausted":true,"engine_kind":"cloud"}})", doc.dump());
}

Expected completed_with(const Scenario& sc, uint64_t cost, const Sent& sent, std::string outcome = "completed") {
  Expected e;
  e.state = marked(sc, sc.state.spent_micro_usd + cost, sent);
  e.state.last_outcome = outcome;
  e.state.last_sent_ts = sent.latest;
  e.state.words_sent_total += sent.words;
  e.telemetry = base_telemetry(sc, outcome, sent);
  e.telemetry->spend = cost;
  e.telemetry->queue_depth = static_cast<uint32_t>(sc.pending);
  e.telemetry->tripwire = sent.risky;
  e.reply = completed_reply(sc);
  e.sends = 1;
  return e;
}

Expected completed(const Scenario& sc, uint64_t cost, std::string outcome = "completed") {
  return completed_with(sc, cost, sent_of(sc), std::move(outcome));
}

// A failed call: `state` as the call left it, before last_outcome.
Expected failed(const Scenario& sc, CloudState state, std::string_view word, std::string kind, uint64_t spend,
                size_t sends) {
  const Sent sent = sent_of(sc);
  Expected e;
  e.state = std::move(state);
  e.state.last_outcome = "error";
  e.telemetry = base_telemetry(sc, "error", sent);
  e.telemetry->failure_kind = std::move(kind);
  e.telemetry->spend = spend;
  e.telemetry->tripwire = sent.risky;
  e.reply = fmt::format("error: rivozuv_cloud_error: {}", word);
  e.sends = sends;
  return e;
}

// Nothing sent, or no connection made: every allowance comes back.
CloudState given_back(const Scenario& sc) {
  CloudState s = marked(sc, sc.state.spent_micro_usd, sent_of(sc));
  s.last_scheduled_day = sc.state.last_scheduled_day;
  if (sc.press) s.run_now_count -= 1;
  return s;
}

// The reservation returned and the scheduled day given back (a press keeps its mark).
CloudState returned(const Scenario& sc) {
  CloudState s = marked(sc, sc.state.spent_micro_usd, sent_of(sc));
  if (!sc.press) s.last_scheduled_day = sc.state.last_scheduled_day;
  return s;
}

CloudState kept(const Scenario& sc) { return marked(sc, sc.state.spent_micro_usd + default_estimate(), sent_of(sc)); }

CallResult status(uint16_t code, Json body) { return CallReply{code, std::move(body)}; }

struct Case {
  std::string name;
  std::function<void(Scenario&)> given;
  std::function<Expected(const Scenario&)> expect;
};

Case go(std::string name, std::function<void(Scenario&)> given) {
  return {std::move(name), std::move(given), [](const Scenario& sc) { return completed(sc, kCost40k); }};
}

Case skips(std::string name, std::function<void(Scenario&)> given, Skip why) {
  return {std::move(name), std::move(given), [why](const Scenario& sc) { return skipped(sc, why); }};
}

void press(Scenario& sc) { sc.press = true; }

const std::vector<Case>& gate_cases() {
  static const std::vector<Case> cases = {
      skips("2,999 new words", [](Scenario& sc) { sc.words = 2999; }, Skip::NotEnoughWords),
      go("3,000 new words", [](Scenario&) {}),
      skips("no new rows with a full queue", [](Scenario& sc) { sc.words = 0; sc.pending = 31; },
            Skip::NotEnoughWords),
      go("30 pending", [](Scenario& sc) { sc.pending = 30; }),
      skips("31 pending", [](Scenario& sc) { sc.pending = 31; }, Skip::QueueFull),
      skips("scheduled six days back",
            [](Scenario& sc) { sc.state.last_scheduled_day = sc.state.last_scheduled_try_day = "2026-03-12"; },
            Skip::Gap),
      go("scheduled seven days back",
         [](Scenario& sc) { sc.state.last_scheduled_day = sc.state.last_scheduled_try_day = "2026-03-11"; }),
      skips("a scheduled day ahead of today", [](Scenario& sc) { sc.state.last_scheduled_day = "2026-03-20"; },
            Skip::Gap),
      go("an unreadable scheduled day", [](Scenario& sc) { sc.state.last_scheduled_day = "2026-02-30"; }),
      skips("tried today", [](Scenario& sc) { sc.state.last_scheduled_try_day = std::string(kToday); }, Skip::Gap),
      go("the tenth press", [](Scenario& sc) { press(sc); sc.state.run_now_count = 9; }),
      skips("the eleventh press", [](Scenario& sc) { press(sc); sc.state.run_now_count = 10; },
            Skip::RunNowAllowance),
      go("the first press of a new month",
         [](Scenario& sc) { press(sc); sc.state.run_now_month = "2026-02"; sc.state.run_now_count = 10; }),
      skips("a press with no new rows", [](Scenario& sc) { press(sc); sc.words = 0; }, Skip::NothingNew),
      go("a press past every scheduled check",
         [](Scenario& sc) {
           press(sc);
           sc.words = 10;
           sc.pending = 31;
           sc.state.last_scheduled_try_day = std::string(kToday);
           sc.state.last_scheduled_day = "2026-03-17";
           sc.state.scheduled_not_before_ts = kNow + 100;
         }),
      skips("not before a second from now", [](Scenario& sc) { sc.state.scheduled_not_before_ts = kNow + 1; },
            Skip::NotDue),
      go("not before now", [](Scenario& sc) { sc.state.scheduled_not_before_ts = kNow; }),
      go("a spend of the cap minus the estimate",
         [](Scenario& sc) { sc.state.spent_micro_usd = kMonthlyCapMicroUsd - default_estimate(); }),
      {"one more, scheduled",
       [](Scenario& sc) { sc.state.spent_micro_usd = kMonthlyCapMicroUsd - default_estimate() + 1; },
       [](const Scenario& sc) {
         Expected e = skipped(sc, Skip::Cap);
         e.state.last_outcome = "spend_cap";
         return e;
       }},
      {"one more, pressed",
       [](Scenario& sc) {
         press(sc);
         sc.state.spent_micro_usd = kMonthlyCapMicroUsd - default_estimate() + 1;
       },
       [](const Scenario& sc) {
         Expected e{sc.state, RunTelemetry{}, envelope_text("spend_cap"), kCalledCode, 0};
         e.state.last_outcome = "spend_cap";
         e.state.last_call_day = std::string(kToday);
         e.telemetry->outcome = "spend_cap";
         e.telemetry->trigger = "run_now";
         e.telemetry->failure_kind = "spend_cap";
         return e;
       }},
      {"a new month, no opt-in day and no read floor are settled first, also by a skip",
       [](Scenario& sc) {
         sc.words = 2999;
         sc.state.month = "2026-02";
         sc.state.spent_micro_usd = 4'999'999;
         sc.state.optin_day.clear();
         sc.state.read_floor_ts.reset();
       },
       [](const Scenario& sc) {
         Expected e = skipped(sc, Skip::NotEnoughWords);
         e.state.month = std::string(kMonth);
         e.state.spent_micro_usd = 0;
         e.state.optin_day = "2026-01-05";
         e.state.read_floor_ts = sc.state.last_sent_ts;
         return e;
       }},
  };
  return cases;
}

const std::vector<Case>& ending_cases() {
  static const std::vector<Case> cases = {
      {"the persist callback failed",
       [](Scenario& sc) { sc.persist_fails = true; },
       [](const Scenario& sc) { return failed(sc, given_back(sc), "state", "save_failed", 0, 0); }},
      {"the persist callback failed, pressed",
       [](Scenario& sc) { press(sc); sc.state.run_now_count = 3; sc.persist_fails = true; },
       [](const Scenario& sc) { return failed(sc, given_back(sc), "state", "save_failed", 0, 0); }},
      {"no connection",
       [](Scenario& sc) { sc.answer = std::unexpected(std::string("connect")); },
       [](const Scenario& sc) { return failed(sc, given_back(sc), "connect", "no_connection", 0, 1); }},
      {"no connection, pressed",
       [](Scenario& sc) { press(sc); sc.state.run_now_count = 3; sc.answer = std::unexpected(std::string("connect")); },
       [](const Scenario& sc) { return failed(sc, given_back(sc), "connect", "no_connection", 0, 1); }},
      {"a time-out",
       [](Scenario& sc) { sc.answer = std::unexpected(std::string("timeout")); },
       [](const Scenario& sc) { return failed(sc, kept(sc), "timeout", "timeout", 0, 1); }},
      {"another transport failure, pressed",
       [](Scenario& sc) { press(sc); sc.answer = std::unexpected(std::string("transport")); },
       [](const Scenario& sc) { return failed(sc, kept(sc), "transport", "transport", 0, 1); }},
      {"200 without usage is charged the estimate",
       [](Scenario& sc) { sc.answer = status(200, model_answer(kEmptyObject)); },
       [](const Scenario& sc) { return completed(sc, default_estimate()); }},
      {"200 with usage but no input tokens is charged the estimate",
       [](Scenario& sc) { sc.answer = status(200, model_answer(kEmptyObject, "end_turn", Json{{"output_tokens", 5}})); },
       [](const Scenario& sc) { return completed(sc, default_estimate()); }},
      {"200 refused by the model",
       [](Scenario& sc) { sc.answer = status(200, model_answer("I cannot help.", "refusal", usage_40k())); },
       [](const Scenario& sc) {
         return failed(sc, marked(sc, kCost40k, sent_of(sc)), "refusal", "model_refusal", kCost40k, 1);
       }},
      {"200 cut at max_tokens with an object",
       [](Scenario& sc) {
         sc.answer = status(200, model_answer(R"({"dictionary_pairs": [], "dictionary_terms": []} Notes: the)",
                                              "max_tokens", usage_40k()));
       },
       [](const Scenario& sc) { return completed(sc, kCost40k, "partial"); }},
      {"200 cut at max_tokens without an object",
       [](Scenario& sc) { sc.answer = status(200, model_answer("Here are the", "max_tokens", usage_40k())); },
       [](const Scenario& sc) {
         return failed(sc, marked(sc, kCost40k, sent_of(sc)), "max_tokens", "reply_truncated", kCost40k, 1);
       }},
      {"200 without an object",
       [](Scenario& sc) { sc.answer = status(200, model_answer("Nothing to add.", "end_turn", usage_40k())); },
       [](const Scenario& sc) {
         return failed(sc, marked(sc, kCost40k, sent_of(sc)), "parse", "reply_unreadable", kCost40k, 1);
       }},
      {"200 with an unreadable body",
       [](Scenario& sc) { sc.answer = status(200, Json()); },
       [](const Scenario& sc) {
         return failed(sc, kept(sc), "parse", "reply_unreadable", default_estimate(), 1);
       }},
      {"relay spend cap in the same month",
       [](Scenario& sc) { sc.state.spent_micro_usd = 1000; sc.answer = status(429, relay_error("spend_cap")); },
       [](const Scenario& sc) {
         Expected e;
         e.state = returned(sc);
         e.state.spent_micro_usd = kMonthlyCapMicroUsd;
         e.state.last_outcome = "spend_cap";
         e.telemetry = base_telemetry(sc, "spend_cap", sent_of(sc));
         e.telemetry->failure_kind = "relay_spend_cap";
         e.reply = envelope_text("spend_cap");
         e.sends = 1;
         return e;
       }},
      {"relay spend cap in the same month, pressed",
       [](Scenario& sc) { press(sc); sc.answer = status(429, relay_error("spend_cap")); },
       [](const Scenario& sc) {
         Expected e;
         e.state = returned(sc);
         e.state.spent_micro_usd = kMonthlyCapMicroUsd;
         e.state.last_outcome = "spend_cap";
         e.telemetry = base_telemetry(sc, "spend_cap", sent_of(sc));
         e.telemetry->failure_kind = "relay_spend_cap";
         e.reply = envelope_text("spend_cap");
         e.sends = 1;
         return e;
       }},
      {"relay spend cap in another month",
       [](Scenario& sc) {
         sc.times.utc_month = "2026-04";
         sc.state.spent_micro_usd = 1000;
         sc.answer = status(429, relay_error("spend_cap"));
       },
       [](const Scenario& sc) {
         return failed(sc, returned(sc), "spend_cap_other_month", "relay_spend_cap", 0, 1);
       }},
      {"relay daily ceiling",
       [](Scenario& sc) { sc.answer = status(429, relay_error("daily_ceiling")); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "daily_ceiling", "relay_daily_ceiling", 0, 1); }},
      {"relay daily ceiling, pressed",
       [](Scenario& sc) { press(sc); sc.answer = status(429, relay_error("daily_ceiling")); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "daily_ceiling", "relay_daily_ceiling", 0, 1); }},
      {"relay upstream time-out",
       [](Scenario& sc) { sc.answer = status(504, relay_error("upstream_timeout")); },
       [](const Scenario& sc) { return failed(sc, kept(sc), "timeout", "timeout", 0, 1); }},
      {"relay upstream failure",
       [](Scenario& sc) { sc.answer = status(502, relay_error("upstream_failed")); },
       [](const Scenario& sc) { return failed(sc, kept(sc), "transport", "transport", 0, 1); }},
      {"502 of another kind",
       [](Scenario& sc) { sc.answer = status(502, Json()); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "http_502", "api_error", 0, 1); }},
      {"relay not due, scheduled, after an old not-before time",
       [](Scenario& sc) { sc.answer = status(429, relay_error("not_due", Json{{"due_at", kNow + 3600}})); },
       [](const Scenario& sc) {
         Expected e = skipped(sc, Skip::NotDue);
         e.state.scheduled_not_before_ts = kNow + 3600;
         e.sends = 1;
         return e;
       }},
      {"relay not due, scheduled, a day's try already deferred",
       [](Scenario& sc) {
         sc.state.scheduled_not_before_ts = kNow - 3600;
         sc.answer = status(429, relay_error("not_due", Json{{"retry_after_s", 30 * kDay}}));
       },
       [](const Scenario& sc) {
         Expected e = skipped(sc, Skip::NotDue);
         e.state.scheduled_not_before_ts = kNow + 7 * kDay;
         e.state.last_scheduled_try_day = std::string(kToday);
         e.sends = 1;
         return e;
       }},
      {"relay not due, pressed",
       [](Scenario& sc) { press(sc); sc.answer = status(429, relay_error("not_due", Json{{"due_at", kNow + 60}})); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "http_429", "api_rate_limited", 0, 1); }},
      {"not due without a due time",
       [](Scenario& sc) { sc.answer = status(429, relay_error("not_due")); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "http_429", "api_rate_limited", 0, 1); }},
      {"500",
       [](Scenario& sc) { sc.answer = status(500, relay_error("api_error")); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "http_500", "api_error", 0, 1); }},
      {"an error type that is not a code word",
       [](Scenario& sc) { sc.answer = status(500, relay_error(std::string(kMarker) + " said no")); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "http_500", "api_error", 0, 1); }},
      {"529, pressed",
       [](Scenario& sc) { press(sc); sc.answer = status(529, relay_error("overloaded_error")); },
       [](const Scenario& sc) { return failed(sc, returned(sc), "http_529", "api_overloaded", 0, 1); }},
      {"earlier rows go as context and are counted",
       [](Scenario& sc) {
         sc.state.read_floor_ts = sc.state.last_sent_ts - 3 * kDay;
         sc.earlier_rows = {Row{"my credit card was declined at the shop today again", std::nullopt,
                                sc.state.last_sent_ts - kDay},
                            Row{"ten words of an older dictation that was sent before", std::nullopt,
                                sc.state.last_sent_ts - 2 * kDay}};
       },
       [](const Scenario& sc) {
         Expected e = completed(sc, kCost40k);
         e.state.last_old_window_risk_mentions = 1;
         e.telemetry->old_window_words = 20;
         return e;
       }},
      {"more new rows than the request holds",
       [](Scenario& sc) { sc.words = 7000; },
       [](const Scenario& sc) {
         // Rows of 921 characters: 65 fit in 60,000, the newest first, so not the first row.
         const auto rows = rows_of_words(sc.words);
         return completed_with(sc, kCost40k, Sent{65, 6500, 0, last_ts(rows), true});
       }},
  };
  return cases;
}

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  Scenario sc;
  c.given(sc);
  const Played played = play(sc);
  const Expected want = c.expect(sc);
  EXPECT_EQ(played.outcome.state, want.state);
  EXPECT_EQ(state_text(played.outcome.state), state_text(want.state));
  EXPECT_EQ(played.outcome.telemetry, want.telemetry);
  EXPECT_EQ(reply_text(played.outcome.reply), want.reply);
  EXPECT_EQ(played.outcome.code, want.code);
  EXPECT_EQ(played.sends, want.sends);
  EXPECT_EQ(played.outcome.document.has_value(), played.outcome.reply && want.reply.starts_with(R"({"result":{)"));
}

class RunOnce : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& line : log_.lines()) {
      EXPECT_EQ(line.find(kMarker), std::string::npos) << line;
      EXPECT_EQ(line.find(kKey), std::string::npos) << line;
      EXPECT_EQ(line.find(kReplyMarker), std::string::npos) << line;
      EXPECT_EQ(line.find("ordinary"), std::string::npos) << line;
    }
  }
  LogCapture log_;
};

TEST_F(RunOnce, EveryGateCodeAtItsBoundary) {
  ASSERT_GT(default_estimate(), 120'000u);
  for (const auto& c : gate_cases()) check(c);
}

TEST_F(RunOnce, EveryEnding) {
  for (const auto& c : ending_cases()) check(c);
}

TEST_F(RunOnce, TheBodyIsSentOnceWithTheKeyAndThePressFlag) {
  for (bool pressed : {false, true}) {
    RunInputs in;
    in.rows = rows_of_words(3000);
    in.times = times_at(kNow);
    in.press = pressed;
    in.word_source = std::make_shared<InstantWords>();
    ScriptedTransport transport(CallReply{200, model_answer(kEmptyObject)});
    std::string persisted;
    run_once(called_before(), std::move(in), transport, kKey, [&](const CloudState&, std::string_view body) {
      persisted = std::string(body);
      return PersistResult{};
    });
    ASSERT_EQ(transport.sends.size(), 1u);
    const auto& [key, body, run_now] = transport.sends[0];
    EXPECT_EQ(key, kKey);
    EXPECT_EQ(run_now, pressed);
    EXPECT_EQ(body, persisted);
    // Compact: the body as the encoder writes it without indentation.
    EXPECT_EQ(body, Json::parse(body).dump());
  }
}

TEST_F(RunOnce, ATextThatIsNotUtf8EndsBeforeAnyMark) {
  Scenario sc;
  auto rows = rows_of_words(3000);
  rows[5].text[0] = '\xff';
  RunInputs in;
  in.rows = rows;
  in.times = sc.times;
  in.word_source = std::make_shared<InstantWords>();
  ScriptedTransport transport(sc.answer);
  int persists = 0;
  auto out = run_once(sc.state, std::move(in), transport, kKey, [&](const CloudState&, std::string_view) {
    ++persists;
    return PersistResult{};
  });
  Expected want = failed(sc, sc.state, "encode", "other", 0, 0);
  EXPECT_EQ(out.state, want.state);
  EXPECT_EQ(out.telemetry, want.telemetry);
  EXPECT_EQ(reply_text(out.reply), want.reply);
  EXPECT_EQ(persists, 0);
  EXPECT_TRUE(transport.sends.empty());
}

// The relay defers a scheduled run by an hour: the same day's next tick
// within the hour is not due, after the hour it goes, and a connection
// failure then keeps the day's try so the tick after that is a gap.
TEST_F(RunOnce, ADayOfTicksAfterANotDueAnswer) {
  struct Tick {
    int64_t at;
    CallResult answer;
    uint8_t code;
    std::string reply;
  };
  const auto not_due = status(429, relay_error("not_due", Json{{"due_at", kNow + 3600}}));
  const auto ok = status(200, model_answer(kEmptyObject, "end_turn", usage_40k()));
  const std::vector<Tick> ticks = {
      {kNow, not_due, skip_code(Skip::NotDue), envelope_text("not_due")},
      {kNow + 1800, ok, skip_code(Skip::NotDue), envelope_text("not_due")},
      {kNow + 3600, std::unexpected(std::string("connect")), kCalledCode, "error: rivozuv_cloud_error: connect"},
      {kNow + 3700, ok, skip_code(Skip::Gap), envelope_text("gap")},
  };
  CloudState state = called_before();
  const CloudState before = state;
  for (const auto& tick : ticks) {
    SCOPED_TRACE(tick.at - kNow);
    RunInputs in;
    in.rows = rows_of_words(3000);
    in.times = times_at(tick.at);
    in.word_source = std::make_shared<InstantWords>();
    ScriptedTransport transport(tick.answer);
    auto out = run_once(state, std::move(in), transport, kKey, [](const CloudState&, std::string_view) {
      return PersistResult{};
    });
    EXPECT_EQ(out.code, tick.code);
    EXPECT_EQ(reply_text(out.reply), tick.reply);
    state = out.state;
    if (tick.at == kNow) {
      CloudState want = before;
      want.scheduled_not_before_ts = kNow + 3600;
      EXPECT_EQ(state, want);  // only the not-before time moved; the day's try stays free
    }
  }
  EXPECT_EQ(state.last_scheduled_day, before.last_scheduled_day);
  EXPECT_EQ(state.last_scheduled_try_day, kToday);
  EXPECT_EQ(state.spent_micro_usd, 0u);
}

TEST(RunTimes, FiveFieldsFromOneReading) {
  struct Case {
    int64_t at;
    int64_t offset;
    RunTimes want;
  };
  const std::vector<Case> cases = {
      {kNow, 3600, {"2026-03-18", "2026-03", "2026-03", "2026-03-18T10:00:00+01:00", kNow}},
      // 03:00 UTC on 1 April is still March at UTC-10.
      {1'775'012'400, -36'000, {"2026-03-31", "2026-03", "2026-04", "2026-03-31T17:00:00-10:00", 1'775'012'400}},
      // 23:30 UTC on 31 December is already January at +05:45.
      {1'798'759'800, 20'700, {"2027-01-01", "2027-01", "2026-12", "2027-01-01T05:15:00+05:45", 1'798'759'800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(times_at(c.at, c.offset), c.want) << c.at;
  }
  util::ManualClock clock(util::SystemTime(std::chrono::seconds(kNow) + std::chrono::milliseconds(999)));
  EXPECT_EQ(RunTimes::read(clock, FixedZone(0)),
            (RunTimes{"2026-03-18", "2026-03", "2026-03", "2026-03-18T09:00:00+00:00", kNow}));
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
