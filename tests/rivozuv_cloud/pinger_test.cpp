// The vocabulary pinger on a virtual clock, and who wants it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/bundle.h"
#include "rivozuv_cloud/pinger.h"

namespace brindor::rivozuv_cloud::pinger {
namespace {

using std::chrono::seconds;

// Jobs run in time order when the test moves the clock.
class VirtualTimer final : public Timer {
 public:
  // Only queues the job, even for a zero delay; it runs when the test next advances the clock far
  // enough.
  void after(Duration delay, std::function<void()> job) override {
    std::lock_guard lock(mu_);
    jobs_.push_back({now_ + delay, std::move(job)});
  }
  // Runs each job due by the given time, earliest first, with the clock set to that job's due
  // time. Jobs queued by a running job are considered in the same call, so a repeating timer ticks
  // as often as it fits.
  void advance_to(Duration until) {
    while (true) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu_);
        // Among equal due times min_element picks the first, so such jobs run in the order they
        // were queued.
        auto next = std::min_element(jobs_.begin(), jobs_.end(), [](auto& a, auto& b) { return a.due < b.due; });
        if (next == jobs_.end() || next->due > until) break;
        now_ = next->due;
        job = std::move(next->run);
        jobs_.erase(next);
      }
      // Called with the mutex released, because a job may call after() or now(), and locking the
      // same mutex again would deadlock.
      job();
    }
    std::lock_guard lock(mu_);
    now_ = until;
  }
  Duration now() const {
    std::lock_guard lock(mu_);
    return now_;
  }

 private:
  struct Job {
    Duration due;
    std::function<void()> run;
  };
  mutable std::mutex mu_;
  Duration now_{0};
  std::vector<Job> jobs_;
};

TEST(Pinger, TicksAt90ThenEvery180Seconds) {
  auto timer = std::make_shared<VirtualTimer>();
  std::vector<int64_t> ticks;
  run_pinger(timer, [&] { ticks.push_back(std::chrono::duration_cast<seconds>(timer->now()).count()); });
  timer->advance_to(seconds(89));
  EXPECT_TRUE(ticks.empty());
  timer->advance_to(seconds(500));
  // 90, then 90 + 180 = 270 and 270 + 180 = 450. The next tick would be at 630, beyond the 500
  // reached here.
  EXPECT_EQ(ticks, (std::vector<int64_t>{90, 270, 450}));
}

TEST(Pinger, WantedInDeveloperBuildsAndWithARelay) {
  struct Case {
    std::string_view bundle;
    Route route;
    bool wanted;
  };
  // A developer build wants the pinger without any route, a production build only with a relay,
  // and a direct key is not enough for the audit build.
  const std::vector<Case> cases{
      {core::bundle::kDeveloperId, Route::none(), true},
      {core::bundle::kProductionId, Route::none(), false},
      {core::bundle::kProductionId, Route::relay("https://relay.example"), true},
      {core::bundle::kAuditId, Route::direct("key"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(rivozuv_pinger_wanted(c.bundle, c.route), c.wanted) << c.bundle;

  // The lookup finds no variable, so the endpoints alone decide. The relay address has spaces
  // around it and must still count as a relay.
  auto env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  Endpoints none;
  Endpoints relay;
  relay.relay_url = " https://relay.example/v1 ";
  EXPECT_TRUE(rivozuv_pinger_wanted(core::bundle::kDeveloperId, none, env));
  EXPECT_FALSE(rivozuv_pinger_wanted(core::bundle::kProductionId, none, env));
  EXPECT_TRUE(rivozuv_pinger_wanted(core::bundle::kProductionId, relay, env));
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::pinger
