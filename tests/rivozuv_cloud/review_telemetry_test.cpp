// The review's statistics through the process's real telemetry handle and its
// job channel of 16: a full channel drops the review's jobs and the review
// still ends; an empty one receives them in the order they were handed over.
// Its own program, since the handle lives for the whole process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <variant>

#include "dictionary/route.h"
#include "paths_once.h"
#include "platform/sim/sim_system_facts.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/suggestions.h"
#include "support/temp_home.h"
#include "telemetry/worker.h"

namespace brindor::rivozuv_cloud::review {
namespace {

using util::Json;

class ReviewTelemetry : public ::testing::Test {
 protected:
  // Runs before each test, while the telemetry handle and its channel outlive them all. The facts
  // and the receiver are therefore static: the channel is opened in the first SetUp and the same
  // receiver serves the later tests.
  void SetUp() override {
    ::setenv("BRINDOR_POSTHOG_KEY", "phc_review_test", 1);
    testing::init_paths_once();
    static platform::sim::SimSystemFacts facts;
    handle = &telemetry::force_telemetry(facts, "1.0.0");
    static std::optional<util::Receiver<telemetry::Job>> opened = handle->open_channel();
    ASSERT_TRUE(opened) << "the handle made no channel";
    jobs = &*opened;
    // Jobs left by the test before would take up places in the channel and shift the positions
    // checked below.
    while (jobs->try_recv()) {
    }
    dictionary::route::open_at_launch(route, dir.path(), [] { return int64_t{1'772'366'400'000}; });
    ASSERT_TRUE(route.database());
  }

  ReviewEnv env() {
    return ReviewEnv{dir.path(), route, stats, [] { return std::expected<void, std::string>{}; }, "2026-03-01"};
  }
  void queue(const Json& candidates) {
    ASSERT_TRUE(write_vocab_suggestions_doc(Json{{"candidates", candidates}}, dir.path()));
  }
  // Takes what is there without waiting. Nothing else empties the channel in this program, so jobs
  // lie in it until a test asks for them.
  std::vector<telemetry::Job> drain() {
    std::vector<telemetry::Job> out;
    while (auto job = jobs->try_recv()) out.push_back(std::move(*job));
    return out;
  }

  brindor::testing::TempHome home;  // the handle names telemetry.toml under it; no worker writes it
  brindor::testing::TempDir dir;
  dictionary::route::Route route;
  TelemetryStats stats;
  telemetry::Telemetry* handle = nullptr;
  // Points into the static receiver of SetUp, so it outlives the fixture object.
  util::Receiver<telemetry::Job>* jobs = nullptr;
};

// The row_kind and the trigger are what the review's counters are named after.
Json rule(std::string heard, std::string meant) {
  return Json{{"heard", heard}, {"meant", meant}, {"confidence", 0.5}, {"row_kind", "rule"}, {"trigger", "run_now"}};
}

RunTelemetry completed_run() {
  RunTelemetry t;
  t.outcome = "completed";
  t.trigger = "standing";
  t.suggestions = 2;
  return t;
}

TEST_F(ReviewTelemetry, AFullChannelDropsTheReviewsJobsAndTheReviewStillEnds) {
  // Fills the channel to the brim with jobs marked 99, a number that this review of one candidate
  // can't produce.
  for (size_t i = 0; i < telemetry::kJobChannelCapacity; ++i) {
    handle->try_enqueue(telemetry::VocabularyCounts{99, 99});
  }
  queue(Json::array({rule("team", "crew"), rule("post gres", "Postgres")}));
  auto done = resolve_rivozuv_suggestions(env(), {{"team", "crew"}}, true);
  ASSERT_TRUE(done) << done.error();
  record_run_telemetry(stats, completed_run(), kCalledCode, 3, 0, "0-7", true);

  const auto held = drain();
  // A full channel refuses the new job and doesn't push out an old one: as many jobs as fit are
  // held, and all carry the 99.
  ASSERT_EQ(held.size(), telemetry::kJobChannelCapacity);
  for (const auto& job : held) {
    const auto* counts = std::get_if<telemetry::VocabularyCounts>(&job);
    ASSERT_NE(counts, nullptr) << "a job of the review got into a full channel";
    EXPECT_EQ(counts->accepted, 99u);
  }
  // The review itself happened.
  EXPECT_EQ(route.database()->replacements().size(), 1u);
}

// The dismissal hands over two jobs, the vocabulary counts and then its counters. The run adds
// three: its report, its counters and the profile.
TEST_F(ReviewTelemetry, AnEmptyChannelReceivesTheReviewThenTheRunInOrder) {
  queue(Json::array({rule("team", "crew"), rule("post gres", "Postgres")}));
  auto done = resolve_rivozuv_suggestions(env(), {{"team", "crew"}, {"post gres", "Postgres"}}, false);
  ASSERT_TRUE(done) << done.error();
  record_run_telemetry(stats, completed_run(), kCalledCode, 3, 0, "0-7", true);

  const auto held = drain();
  ASSERT_EQ(held.size(), 5u);
  const auto* review = std::get_if<telemetry::VocabularyCounts>(&held[0]);
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->accepted, 0u);
  EXPECT_EQ(review->dismissed, 2u);
  const auto* review_counts = std::get_if<telemetry::RivozuvCounters>(&held[1]);
  ASSERT_NE(review_counts, nullptr);
  // Each dismissed row counts once by its kind and once by its trigger, so two rows give 2 under
  // both names.
  const std::vector<std::pair<std::string, uint64_t>> by_name = {{"dismissed_rule", 2}, {"dismissed_run_now", 2}};
  EXPECT_EQ(review_counts->counters, by_name);
  const auto* run = std::get_if<telemetry::RivozuvRunReport>(&held[2]);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->outcome, "completed");
  EXPECT_EQ(run->engine_kind, "cloud");
  const auto* run_counts = std::get_if<telemetry::RivozuvCounters>(&held[3]);
  ASSERT_NE(run_counts, nullptr);
  // Has to stop the test here, since front() of an empty vector is undefined.
  ASSERT_FALSE(run_counts->counters.empty());
  EXPECT_EQ(run_counts->counters.front().first, "outcome_completed");
  EXPECT_EQ(run_counts->optin_age, "0-7");
  const auto* profile = std::get_if<telemetry::RivozuvProfile>(&held[4]);
  ASSERT_NE(profile, nullptr);
  EXPECT_TRUE(profile->present);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::review
