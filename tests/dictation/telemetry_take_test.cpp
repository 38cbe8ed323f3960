// What a take hands the statistics worker, through the application's take
// telemetry, read off the worker's channel.
#include <gtest/gtest.h>

#include "app/hosts/telemetry_hosts.h"
#include "take_rig.h"
#include "telemetry/worker.h"

namespace brindor::dictation::test {
namespace {

using E = core::error::ClientError;

struct TelemetryTake {
  // Declared before the rig so it outlives the take's tasks, which may still
  // be handing it a job when the rig shuts them down.
  std::unique_ptr<telemetry::Telemetry> t;
  TakeRig rig;
  util::Receiver<telemetry::Job> jobs;
  std::vector<telemetry::Job> got;

  explicit TelemetryTake(LadderOutcome answer) {
    t = std::make_unique<telemetry::Telemetry>(
        telemetry::TelemetryOptions{.path = rig.home.path() / "telemetry.toml",
                                    .endpoint = "http://127.0.0.1:9/batch",
                                    .project_key = "phc_TESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB"});
    jobs = std::move(*t->open_channel());
    rig.services->telemetry =
        std::make_shared<app::hosts::StatsTakeTelemetry>(nullptr, [handle = t.get()] { return handle; }, nullptr);
    rig.transcriber->queue(std::move(answer));
    rig.start();
  }
  void take() {
    ASSERT_TRUE(rig.invoke("start_recording").has_value());
    // Long enough that a block still in flight at the stop leaves audio in the clip.
    ASSERT_TRUE(rig.feed(tone(1200)));
    ASSERT_TRUE(rig.invoke("stop_recording").has_value());
    ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  }
  // Waits until `n` jobs came, then answers them all.
  const std::vector<telemetry::Job>& at_least(size_t n) {
    eventually([&] {
      while (auto j = jobs.try_recv()) got.push_back(std::move(*j));
      return got.size() >= n;
    });
    return got;
  }
  template <class J>
  size_t count() const {
    return std::ranges::count_if(got, [](const telemetry::Job& j) { return std::holds_alternative<J>(j); });
  }
};

LadderOutcome saying(std::string text) {
  LadderOutcome out;
  out.result = inference::transport::TranscribeOutcome{std::move(text), 30.0, "mlx_local", "resident", {}, std::nullopt};
  return out;
}

LadderOutcome failing(E error) {
  LadderOutcome out;
  out.result = std::unexpected(std::move(error));
  return out;
}

TEST(TelemetryTake, ADeliveredTakeHandsOverOneOutcomeWithItsSample) {
  TelemetryTake take(saying("hello there"));
  take.take();
  const auto& jobs = take.at_least(1);
  ASSERT_EQ(jobs.size(), 1u);
  const auto& outcome = std::get<telemetry::DictationOutcome>(jobs[0]);
  EXPECT_EQ(outcome.outcome, telemetry::DictationResult::Success);
  EXPECT_EQ(outcome.backend, "mlx_local");
  ASSERT_TRUE(outcome.sample.has_value());
  EXPECT_EQ(outcome.sample->chars, 11u);
  EXPECT_EQ(outcome.sample->model_state, "resident");
  EXPECT_EQ(outcome.sample->backend_ms, 30u);
  EXPECT_GT(outcome.sample->audio_s, 0.0f);
}

TEST(TelemetryTake, AFailedTakeHandsOverOneErrorBesideItsOutcome) {
  TelemetryTake take(failing(E::transport("connection reset")));
  take.take();
  const auto& jobs = take.at_least(2);
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_EQ(take.count<telemetry::ErrorReport>(), 1u);
  EXPECT_EQ(take.count<telemetry::DictationOutcome>(), 1u);
  for (const auto& j : jobs) {
    if (const auto* e = std::get_if<telemetry::ErrorReport>(&j)) {
      EXPECT_EQ(e->code, "transport_failed");
      EXPECT_FALSE(e->fallback.has_value());
    }
    if (const auto* o = std::get_if<telemetry::DictationOutcome>(&j)) {
      EXPECT_EQ(o->outcome, telemetry::DictationResult::Error);
    }
  }
}

}  // namespace
}  // namespace brindor::dictation::test
