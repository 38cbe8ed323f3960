#include "rivozuv_cloud/run_helpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace brindor::rivozuv_cloud {
namespace {

using util::Json;

TEST(OptinDay, TheConsentsOwnDateElseTodayAndOnlyOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> consented_at;
    std::string optin_day;
    bool changed;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"late evening west of UTC stays on its day", "2025-03-01T23:30:00-05:00", "", true, "2025-03-01"},
      {"early morning east of UTC stays on its day", "2025-03-02T00:30:00+09:00", "", true, "2025-03-02"},
      {"UTC", "2025-03-01T12:00:00.250Z", "", true, "2025-03-01"},
      {"not RFC 3339", "1 March 2025", "", true, "2026-07-04"},
      {"an impossible date", "2025-02-30T10:00:00Z", "", true, "2026-07-04"},
      {"day already set", "2025-03-01T23:30:00-05:00", "2024-01-01", false, "2024-01-01"},
      {"no consent", std::nullopt, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudState state;
    state.consented_at = c.consented_at;
    state.optin_day = c.optin_day;
    EXPECT_EQ(ensure_optin_day(state, "2026-07-04"), c.changed);
    EXPECT_EQ(state.optin_day, c.result);
    EXPECT_EQ(state.consented_at, c.consented_at);
  }
}

TEST(NotDueAt, DueTimeElseRetryAfterElseNothing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    const char* reply;
    int64_t now;
    std::optional<int64_t> due;
  };
  const std::vector<Case> cases = {
      {"due_at wins", R"({"error":{"due_at":900,"retry_after_s":60}})", 500, 900},
      {"due_at 0 falls to retry_after_s", R"({"error":{"due_at":0,"retry_after_s":60}})", 500, 560},
      {"negative due_at falls through", R"({"error":{"due_at":-1,"retry_after_s":30}})", 500, 530},
      {"retry_after_s 0 and no due_at", R"({"error":{"retry_after_s":0}})", 500, std::nullopt},
      {"fractional due_at is absent", R"({"error":{"due_at":1.5}})", 500, std::nullopt},
      {"fractional due_at, whole retry", R"({"error":{"due_at":1.5,"retry_after_s":1}})", 500, 501},
      {"a due_at past 64 bits is absent", R"({"error":{"due_at":9223372036854775808}})", 500, std::nullopt},
      {"due_at as text", R"({"error":{"due_at":"900"}})", 500, std::nullopt},
      {"saturates", R"({"error":{"retry_after_s":10}})", kMax - 5, kMax},
      {"no error object", R"({"due_at":900})", 500, std::nullopt},
      {"error not an object", R"({"error":"not_due"})", 500, std::nullopt},
      {"not an object", "[1]", 500, std::nullopt},
      {"null", "null", 500, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(not_due_at(Json::parse(c.reply), c.now), c.due);
  }
}

TEST(TranscriptIds, FourDigitsAtLeastNeverCut) {
  EXPECT_EQ(new_id(0), "t-0001");
  EXPECT_EQ(old_id(41), "o-0042");
  EXPECT_EQ(new_id(9'998), "t-9999");
  EXPECT_EQ(new_id(9'999), "t-10000");
  EXPECT_EQ(old_id(9'999), "o-10000");
}

class RecordingSink final : public CountsSink {
 public:
  void record_rivozuv_counts(std::vector<Count> counts, std::optional<std::string> optin_age) override {
    calls.emplace_back(std::move(counts), std::move(optin_age));
  }
  std::vector<std::pair<std::vector<Count>, std::optional<std::string>>> calls;
};

TEST(RecordCounts, PassesCountersInOrderWithTheAgeBucket) {
  RecordingSink sink;
  const std::vector<Count> counts = {{"dismissed_rule", 2}, {"accepted_term", 5}, {"made_up", 1}};
  record_counts(sink, counts, "8-30");
  record_counts(sink, {}, std::nullopt);
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[0].first, counts);
  EXPECT_EQ(sink.calls[0].second, "8-30");
  EXPECT_TRUE(sink.calls[1].first.empty());
  EXPECT_EQ(sink.calls[1].second, std::nullopt);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
