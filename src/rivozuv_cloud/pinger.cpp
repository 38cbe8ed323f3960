/*
 * Repeats a tick by letting each timer job queue the next one, with no loop or thread of its own.
 * The next wait is queued after the tick returns, so the time a tick takes adds to the interval.
 * spawn_rivozuv_pinger ties this chain to the runtime and to an emit on the application.
 */
#include "rivozuv_cloud/pinger.h"

namespace brindor::rivozuv_cloud::pinger {

namespace {

constexpr std::string_view kDevSuffix = ".dev";

// The job refers to the timer weakly: if nothing else owns the timer when the job runs, it neither
// ticks nor queues another. The callback moves on from job to job, so each job may run only once.
void schedule_next(const std::shared_ptr<Timer>& timer, Duration delay, std::function<void()> tick) {
  timer->after(delay, [weak = std::weak_ptr<Timer>(timer), tick = std::move(tick)]() mutable {
    auto still = weak.lock();
    if (!still) return;
    tick();
    schedule_next(still, kInterval, std::move(tick));
  });
}

}  // namespace

void RuntimeTimer::after(Duration delay, std::function<void()> job) {
  if (auto runtime = runtime_.lock()) (void)runtime->run_after(delay, std::move(job));
}

bool rivozuv_pinger_wanted(std::string_view bundle_id, const Route& route) {
  return bundle_id.ends_with(kDevSuffix) || route.kind() == Route::Kind::Relay;
}

bool rivozuv_pinger_wanted(std::string_view bundle_id, const Endpoints& endpoints, EnvLookup env) {
  class NoKeys final : public KeySource {
   public:
    std::optional<std::string> keychain() override { return std::nullopt; }
  } keys;
  // Answered before the route is worked out, so the empty key source cannot affect a developer
  // build.
  if (bundle_id.ends_with(kDevSuffix)) return true;
  return rivozuv_pinger_wanted(bundle_id, current_route({bundle_id, keys, endpoints, std::move(env)}));
}

void run_pinger(std::shared_ptr<Timer> timer, std::function<void()> tick) {
  schedule_next(timer, kFirstTick, std::move(tick));
}

bool spawn_rivozuv_pinger(const shell::AppHandle& app, const std::shared_ptr<util::Runtime>& runtime) {
  if (!runtime) return false;
  std::shared_ptr<Timer> timer = std::make_shared<RuntimeTimer>(runtime);
  // The tick holds the timer, so the chain lives in the runtime's pending job until the runtime ends.
  run_pinger(timer, [weak = shell::WeakAppHandle(app), timer] {
    if (auto live = weak.lock()) live->emit(kEvent, shell::Payload(util::Json(nullptr)));
  });
  return true;
}

}  // namespace brindor::rivozuv_cloud::pinger
