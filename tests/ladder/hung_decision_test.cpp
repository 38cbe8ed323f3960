// The hung-sidecar decision over a scripted host: which failures kill the
// sidecar, the reasons for leaving it alone, and the verdicts.
#include <gtest/gtest.h>

#include "dictation/failure_supervision.h"
#include "scripted_host.h"
#include "util/log.h"

namespace brindor::ladder::test {
namespace {

using dictation::attempt_ladder::HungDecision;
using core::state::GuardCause;

// The defaults describe the plain hang: a live child, respawn budget left, the attempt's own
// generation still running and a kill that succeeds. A row therefore names only what differs from
// that.
struct Row {
  const char* name;
  ClientError failure;
  // In order: no live child, budget spent, generation running now. The 9 equals kAttemptGen, so a
  // row that leaves this alone is about the very sidecar the attempt ran on.
  dictation::attempt_ladder::HungFacts facts{false, false, 9};
  uint8_t attempt = 1;
  bool kill_answer = true;
  // Expected.
  bool facts_read = true;
  // Left empty, the row demands that no kill was asked for at all.
  std::optional<std::string> kill_reason;  // the reason respawn_hung_sidecar got
  // The generation is 9 in every row where the attempt's own sidecar is judged, whether it is
  // killed or left alone. The rows for other failures and for a replaced sidecar expect 1 instead.
  dictation::HungVerdict verdict{false, 9};
  std::vector<std::string> lines;  // log messages, in order
};

// Handed over as the generation the attempt ran on; the row with 10 in its facts is the one where
// the two differ.
const uint64_t kAttemptGen = 9;

// The third argument of guard marks a timeout raised by the client's own ceiling: false for the
// fallback ceiling, true for one derived from the sidecar's deadline. The row that omits it stands
// for a timeout the sidecar reported itself.
std::vector<Row> rows() {
  const auto fallback = guard(GuardCause::Timeout, std::nullopt, false);
  const auto derived = guard(GuardCause::Timeout, "big", true);
  // The display text carries neither the engine nor the kind of ceiling, so the rows built on the
  // derived guard expect this same string.
  const std::string fallback_text = "on-device transcription was stopped (timeout): stopped";
  return {
      {.name = "memory_guard_is_not_acted_on", .failure = guard(GuardCause::NotEnoughMemory, "big", false),
       .facts_read = false, .verdict = {false, 1}},
      {.name = "watchdog_is_not_acted_on", .failure = guard(GuardCause::MemoryWatchdog), .facts_read = false,
       .verdict = {false, 1}},
      {.name = "plain_error_is_not_acted_on", .failure = ClientError::transport("reset"), .facts_read = false,
       .verdict = {false, 1}},
      {.name = "timeout_reported_by_the_sidecar_is_left_alone_silently", .failure = guard(GuardCause::Timeout)},
      {.name = "a_restart_replaced_the_sidecar", .failure = fallback, .facts = {false, false, 10},
       .verdict = {false, 1},
       .lines = {"supervision: attempt 1 hung on sidecar generation 9 and generation 10 is running now (a restart "
                 "replaced it); nothing to decide"}},
      {.name = "no_live_child", .failure = fallback, .facts = {true, false, 9},
       .lines = {"supervision: the client ceiling fired on attempt 1 but the sidecar is left alone: no live child to "
                 "kill; its exit is recovered by the failure path: " + fallback_text}},
      {.name = "budget_spent", .failure = derived, .facts = {false, true, 9}, .attempt = 2, .verdict = {true, 9},
       .lines = {"supervision: the client ceiling fired on attempt 2 but the sidecar is left alone: the auto-respawn "
                 "budget is spent (one per window): " + fallback_text}},
      {.name = "kill_on_the_fallback_ceiling", .failure = fallback,
       .kill_reason = "the client ceiling (the fallback ceiling) fired on attempt 1 while the sidecar was alive: " +
                      fallback_text},
      {.name = "kill_on_the_derived_ceiling_of_a_later_attempt", .failure = derived, .attempt = 3,
       .kill_reason = "the client ceiling (derived from the sidecar deadline) fired on attempt 3 while the sidecar "
                      "was alive: " + fallback_text},
      {.name = "the_child_went_before_the_kill", .failure = fallback, .kill_answer = false,
       .kill_reason = "the client ceiling (the fallback ceiling) fired on attempt 1 while the sidecar was alive: " +
                      fallback_text,
       .lines = {"supervision: the sidecar the attempt hung on (generation 9) is already gone; nothing killed"}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row;
// failures then print the row's name instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class HungTable : public ::testing::TestWithParam<Row> {};

TEST_P(HungTable, DecidesAsTheFactsSay) {
  const Row& row = GetParam();
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::set_max_level(util::log::Level::Info);
  util::log::install({sink});
  ScriptedHost host;
  host.facts = row.facts;
  host.kill_answer = row.kill_answer;

  const auto verdict = dictation::attempt_ladder::supervise_hung_sidecar(host, row.failure, kAttemptGen, row.attempt);
  // The sink is taken out before the checks, because a failing ASSERT below returns at once and
  // would leave it installed for later tests.
  util::log::install({});

  // Failures other than timeouts must be settled without asking the host for its facts; the rest
  // read them exactly once.
  EXPECT_EQ(host.fact_reads, row.facts_read ? 1 : 0);
  EXPECT_EQ(verdict.budget_spent, row.verdict.budget_spent);
  EXPECT_EQ(verdict.generation, row.verdict.generation);
  if (row.kill_reason) {
    ASSERT_EQ(host.kills.size(), 1u);
    EXPECT_EQ(host.kills[0].first, *row.kill_reason);
    // The kill names the attempt's generation, which is what ties it to the sidecar that hung
    // rather than to whichever one is running.
    EXPECT_EQ(host.kills[0].second, kAttemptGen);
  } else {
    EXPECT_TRUE(host.kills.empty());
  }
  // The whole list is compared, so a row without lines also proves that the decision was silent.
  EXPECT_EQ(sink->messages(), row.lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, HungTable, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HungDecision, CodesFollowTheFirstRowThatApplies) {
  struct Case {
    bool client, no_child, spent;
    uint8_t attempt;
    HungDecision expected;
  };
  // The flags overlap on purpose to pin the precedence: a timeout reported by the sidecar wins
  // over a missing child, which wins over a spent budget. Attempts 0 and 1 both count as the
  // first, and 2 is already a later one.
  const Case cases[] = {
      {false, true, true, 1, HungDecision::ReportedBySidecar}, {true, true, true, 1, HungDecision::NoLiveChild},
      {true, false, true, 1, HungDecision::BudgetSpent},       {true, false, false, 0, HungDecision::KillFirstAttempt},
      {true, false, false, 1, HungDecision::KillFirstAttempt}, {true, false, false, 2, HungDecision::KillLaterAttempt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictation::attempt_ladder::decide_hung(c.client, c.no_child, c.spent, c.attempt), c.expected)
        << c.client << c.no_child << c.spent << int(c.attempt);
  }
  EXPECT_EQ(dictation::attempt_ladder::leave_alone_reason(HungDecision::ReportedBySidecar), "the sidecar reported the timeout itself");
  // A decision to kill has no reason for leaving the sidecar alone, so the answer is empty rather
  // than a blank text.
  EXPECT_FALSE(dictation::attempt_ladder::leave_alone_reason(HungDecision::KillLaterAttempt).has_value());
}

}  // namespace
}  // namespace brindor::ladder::test
