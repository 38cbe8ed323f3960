// A dictionary edit made while a take is transcribing: the recogniser
// restart waits for the take, which is delivered first, and then runs once
// for the newest generation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/paths.h"
#include "dictionary/route.h"
#include "dictionary/words.h"
#include "inference/supervisor.h"
#include "take_rig.h"
#include "util/log.h"

namespace brindor::dictation::test {
namespace {

// Holds the first transcription until the test opens it.
class GatedTranscriber final : public ClipTranscriber {
 public:
  LadderOutcome transcribe_first(ClipRequest) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    LadderOutcome out;
    out.result = inference::transport::TranscribeOutcome{"hello there", 12.0, "fake", std::nullopt, {}, std::nullopt};
    return out;
  }
  bool wait_entered() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class QuietSupervisorHost final : public inference::SupervisorHost {
 public:
  void inference_status_shown(std::string_view, const std::optional<std::string>&) override {}
  void spawn_onboarding_reconcile(uint8_t) override {}
  void remove_snippet_near_misses() override {}
};

// The application's reload host but for the restart itself, which the test
// records: the wait for an idle recorder is the supervisor's own.
class RecordingReloadHost final : public dictionary::reload::Host {
 public:
  using Restart = std::function<void()>;
  RecordingReloadHost(std::shared_ptr<inference::Supervisor> supervisor, Restart restart)
      : supervisor_(std::move(supervisor)), restart_(std::move(restart)) {}
  void wait_until_recorder_idle() override { supervisor_->wait_until_recorder_idle(); }
  std::expected<void, std::string> restart_inference() override {
    restart_();
    return {};
  }

 private:
  std::shared_ptr<inference::Supervisor> supervisor_;
  Restart restart_;
};

// What the recogniser restart saw when it ran.
struct Restart {
  int64_t generation = 0;
  bool delivered = false;
  bool recorder_idle = false;
};

TEST(DictionaryReloadDuringATake, TheRestartWaitsUntilTheTranscriptionIsDelivered) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  TakeRig rig;
  auto gated = std::make_shared<GatedTranscriber>();
  rig.services->transcriber = gated;
  rig.start();

  std::mutex mu;
  std::vector<Restart> restarts;
  dictionary::route::Route route;
  // A sidecar that is never started: only the supervisor's idle wait is used.
  auto supervisor = std::make_shared<inference::Supervisor>(
      rig.shell.handle(), std::make_shared<inference::InferenceProcess>("/bin/false", "127.0.0.1", 9), rig.runtime,
      std::make_shared<QuietSupervisorHost>(), [] { return inference::EnvList{}; }, rig.ctx->state);
  auto host = std::make_shared<RecordingReloadHost>(supervisor, [&] {
    std::lock_guard lock(mu);
    const auto* dict = route.database();
    restarts.push_back({dict ? dict->published_generation() : -1, !rig.handler->texts().empty(), rig.idle()});
  });
  dictionary::route::open_at_launch(route, core::paths::app_data_dir(), dictionary::system_clock, host);
  ASSERT_NE(route.database(), nullptr);

  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  ASSERT_TRUE(rig.feed(tone(400)));
  ASSERT_TRUE(rig.invoke("stop_recording").has_value());
  ASSERT_TRUE(gated->wait_entered());
  ASSERT_FALSE(rig.idle());

  // Two edits while the take transcribes.
  ASSERT_TRUE(route.database()->add_word("Zorblax"));
  ASSERT_TRUE(route.database()->add_word("Quuxly"));
  const int64_t newest = route.database()->published_generation();
  gated->open();

  ASSERT_TRUE(eventually([&] { return rig.idle(); }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !restarts.empty();
  }));
  EXPECT_EQ(rig.handler->texts(), (std::vector<std::string>{"hello there"}));
  std::lock_guard lock(mu);
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].generation, newest);
  EXPECT_TRUE(restarts[0].delivered);
  EXPECT_TRUE(restarts[0].recorder_idle);
  EXPECT_TRUE(sink->contains(fmt::format("dictionary: generation {}; restarting inference", newest)));
  util::log::install({});
}

}  // namespace
}  // namespace brindor::dictation::test
