/*
 * Checks, mostly row by row from tables, how replies and run results are read: the relay's
 * refusals, the JSON object inside a model's text, the kind of a queued row, the kind of a failure
 * and the price of a call. Inputs are JSON literals or small built bodies, so nothing here needs a
 * network or a data folder. The table loops put the row's name or word into SCOPED_TRACE, so a
 * failure tells which row broke. Where output is compared as dumped text, the key order is part of
 * the check.
 */
#include "rivozuv_cloud/replies.h"

#include <gtest/gtest.h>

#include "rivozuv_cloud/cost.h"

namespace brindor::rivozuv_cloud {
namespace {

using util::Json;
using Kind = RelayRefusal::Kind;

// A refusal is read from the status and error.type as a pair: upstream_failed counts with 502 but
// not with 503 or 429. not_due also needs a time: due_at 900 is taken as it stands, while due_at 0
// falls back to the caller's now plus retry_after_s, 1000 + 30 = 1030. With neither there is no
// refusal.
TEST(RelayRefusal, StatusAndErrorTypeTogether) {
  struct Case {
    const char* name;
    uint16_t status;
    const char* body;
    // nullopt means the reply is not recognised as a refusal of the relay, even if its status is
    // an error.
    std::optional<RelayRefusal> refusal;
  };
  const std::vector<Case> cases = {
      {"spend cap", 429, R"({"error":{"type":"spend_cap"}})", RelayRefusal{Kind::SpendCap}},
      {"daily ceiling", 429, R"({"error":{"type":"daily_ceiling","message":"x"}})", RelayRefusal{Kind::DailyCeiling}},
      {"not due with due_at", 429, R"({"error":{"type":"not_due","due_at":900}})", RelayRefusal{Kind::NotDue, 900}},
      {"not due, due_at 0, retry 30", 429, R"({"error":{"type":"not_due","due_at":0,"retry_after_s":30}})",
       RelayRefusal{Kind::NotDue, 1030}},
      {"not due without a time", 429, R"({"error":{"type":"not_due"}})", std::nullopt},
      {"upstream failed", 502, R"({"error":{"type":"upstream_failed"}})", RelayRefusal{Kind::UpstreamFailed}},
      {"upstream failed needs 502", 503, R"({"error":{"type":"upstream_failed"}})", std::nullopt},
      {"upstream timeout", 504, R"({"error":{"type":"upstream_timeout"}})", RelayRefusal{Kind::UpstreamTimeout}},
      {"a type with another status", 429, R"({"error":{"type":"upstream_failed"}})", std::nullopt},
      {"spend cap needs 429", 402, R"({"error":{"type":"spend_cap"}})", std::nullopt},
      {"types compare exactly", 429, R"({"error":{"type":"Spend_Cap"}})", std::nullopt},
      {"type not a text", 429, R"({"error":{"type":1}})", std::nullopt},
      {"no error", 429, R"({"type":"spend_cap"})", std::nullopt},
      {"null body", 429, "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed now of 1000 is what makes the expected 1030 of the retry case come out.
    EXPECT_EQ(relay_refusal(CallReply{c.status, Json::parse(c.body)}, 1000), c.refusal);
  }
}

// Compared as text, so the explicit null result and the sorted keys are both pinned.
TEST(RefusalEnvelope, KeysInOrder) {
  EXPECT_EQ(refusal_envelope("needs_consent").dump(),
            R"({"batches_run":0,"engine_kind":"cloud","exhausted":true,"refused":"needs_consent","result":null})");
}

// One text block per string, in order, so a case can split an object over several blocks.
Json text_reply(std::vector<std::string> texts) {
  Json content = Json::array();
  for (auto& t : texts) content.push_back({{"type", "text"}, {"text", t}});
  return {{"content", content}};
}

// The outer object counts as a level, so the loop adds depth - 1 arrays: nested(3) is {"a":[[1]]}.
std::string nested(size_t depth) {
  std::string inner = "1";
  for (size_t i = 1; i < depth; ++i) inner = "[" + inner + "]";
  return "{\"a\":" + inner + "}";
}

// The search starts at the first brace of the joined text blocks. What follows a complete object
// is ignored, but a first brace that opens no valid JSON ends the search: in "{not json} then
// {"a":1}" the later object is not tried.
TEST(ReplyObject, TheFirstBraceOfTheJoinedTextOnly) {
  struct Case {
    const char* name;
    Json body;
    std::optional<Json> object;
  };
  // In the skipped-blocks case the thinking block holds an object too and stands first, so it
  // would win if blocks were not filtered by type. The depth pair pins the limit from both sides:
  // 128 levels are read, 129 are not.
  const std::vector<Case> cases = {
      {"sentences around it", text_reply({"Here you are: {\"terms\": [1, 2]} Hope that helps {x}."}),
       Json::parse(R"({"terms":[1,2]})")},
      {"split across two blocks", text_reply({"prefix {\"a\":", " {\"b\": true}}"}), Json::parse(R"({"a":{"b":true}})")},
      {"the first brace opens no JSON", text_reply({"{not json} then {\"a\":1}"}), std::nullopt},
      {"no brace", text_reply({"nothing here"}), std::nullopt},
      {"other blocks skipped",
       Json::parse(R"({"content":[{"type":"thinking","text":"{\"no\":1}"},{"type":"text","text":"{\"yes\":1}"},
                                  {"type":"text","text":5},{"type":"tool_use"}]})"),
       Json::parse(R"({"yes":1})")},
      {"an unclosed object", text_reply({"{\"a\": [1, 2"}), std::nullopt},
      {"128 levels", text_reply({nested(128)}), Json::parse(nested(128))},
      {"129 levels", text_reply({nested(129)}), std::nullopt},
      {"content not an array", Json::parse(R"({"content":"{\"a\":1}"})"), std::nullopt},
      {"a null body", Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_object(c.body), c.object);
  }
}

// A queued term turns into a replacement when its evidence_ts array has two entries or the
// incoming row is a replacement. Other kinds stay as they are. The object {"a":1,"b":2} also has
// size 2, so the count may be trusted only after checking that the value is an array.
TEST(UpgradeKind, ATermCitedTwiceOrMetByAReplacementBecomesAReplacement) {
  struct Case {
    const char* name;
    const char* queued;
    const char* incoming;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"one citation, incoming term", R"({"row_kind":"term","evidence_ts":[1]})", R"({"row_kind":"term"})", "term"},
      {"two citations", R"({"row_kind":"term","evidence_ts":[1,2]})", R"({"row_kind":"term"})", "replacement"},
      {"incoming replacement", R"({"row_kind":"term","evidence_ts":[1]})", R"({"row_kind":"replacement"})",
       "replacement"},
      {"no evidence, incoming replacement", R"({"row_kind":"term"})", R"({"row_kind":"replacement"})", "replacement"},
      {"evidence not an array", R"({"row_kind":"term","evidence_ts":{"a":1,"b":2}})", R"({})", "term"},
      {"a casing row keeps its kind", R"({"row_kind":"casing","evidence_ts":[1,2]})", R"({"row_kind":"replacement"})",
       "casing"},
      {"a replacement stays", R"({"row_kind":"replacement","evidence_ts":[1]})", R"({"row_kind":"term"})",
       "replacement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json queued = Json::parse(c.queued);
    upgrade_kind(queued, Json::parse(c.incoming));
    EXPECT_EQ(queued["row_kind"], c.kind);
    // The same rule must hold for both JSON types. The text is parsed anew because upgrade_kind
    // has already changed the first copy in place.
    util::OrderedJson ordered = util::OrderedJson::parse(c.queued);
    upgrade_kind(ordered, util::OrderedJson::parse(c.incoming));
    EXPECT_EQ(ordered["row_kind"], c.kind);
  }
}

// Words match exactly and with case. After http_ there must be digits alone: http_0 is an
// api_error, while http_ and http_5x fall to other. spend_cap_other_month is a known word but the
// bare spend_cap is not, so a prefix match would be wrong.
TEST(FailureKind, EveryWordOfTheRunAndNothingElse) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"parse", "reply_unreadable"},
      {"max_tokens", "reply_truncated"},
      {"refusal", "model_refusal"},
      {"state", "save_failed"},
      {"sent_log", "save_failed"},
      {"connect", "no_connection"},
      {"timeout", "timeout"},
      {"transport", "transport"},
      {"http_429", "api_rate_limited"},
      {"http_529", "api_overloaded"},
      {"http_500", "api_error"},
      {"http_0", "api_error"},
      {"http_", "other"},
      {"http_5x", "other"},
      {"HTTP_429", "other"},
      {"daily_ceiling", "relay_daily_ceiling"},
      {"spend_cap_other_month", "relay_spend_cap"},
      {"spend_cap", "other"},
      {"client", "other"},
      {"", "other"},
  };
  for (const auto& [word, kind] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(failure_kind(word), kind);
  }
}

// A count that is not a non-negative integer reads as 0, be it -1, 2.0, a text or null, and so
// does a usage that is no object. Even one cached token costs at least 1 micro-dollar.
TEST(Cost, UsageFromTheReplyAndItsPrice) {
  struct Case {
    const char* name;
    const char* usage;
    cost::Usage read;
    uint64_t micro_usd;
  };
  const std::vector<Case> cases = {
      {"all four",
       R"({"input_tokens":1000,"output_tokens":500,"cache_creation_input_tokens":2000,"cache_read_input_tokens":3000})",
       {1000, 500, 2000, 3000}, 12'300},
      {"nothing", "{}", {}, 0},
      {"one cache read", R"({"cache_read_input_tokens":1})", {0, 0, 0, 1}, 1},
      {"one cache write", R"({"cache_creation_input_tokens":1})", {0, 0, 1, 0}, 3},
      {"negative, fractional and text counts are 0",
       R"({"input_tokens":-1,"output_tokens":2.0,"cache_creation_input_tokens":"3","cache_read_input_tokens":null})",
       {}, 0},
      {"not an object", "[1,2]", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto usage = cost::Usage::from_api(Json::parse(c.usage));
    EXPECT_EQ(usage, c.read);
    EXPECT_EQ(usage.micro_usd(), c.micro_usd);
  }
  // A price too large for 64 bits stays at the maximum; wrapping around would make a huge call
  // look cheap.
  EXPECT_EQ((cost::Usage{.output_tokens = std::numeric_limits<uint64_t>::max()}.micro_usd()),
            std::numeric_limits<uint64_t>::max());
}

// Even an input of 0 reserves 120,000 for the answer. 4,000 tokens add 10,000, which is 2.5 each,
// and a single token adds 3, so fractions round up on the total and not per token.
TEST(Cost, EstimateReservesTheAnswer) {
  EXPECT_EQ(cost::estimate_micro_usd(4'000), 130'000u);
  EXPECT_EQ(cost::estimate_micro_usd(0), 120'000u);
  EXPECT_EQ(cost::estimate_micro_usd(1), 120'003u);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
