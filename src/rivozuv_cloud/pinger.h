#pragma once
// The vocabulary pinger: "rivozuv_tick" (payload null) to every window 90 s
// after it starts and 180 s after each tick, for as long as the process
// lives. It runs nothing itself; the management page answers each tick.
//
//   if (rivozuv_pinger_wanted(bundle_id, route)) spawn_rivozuv_pinger(app, runtime);
//
// The waits run on a `Timer`: the runtime's in the application, a virtual
// clock in tests.
//
// It runs over a pinger::Timer (the runtime's, a virtual one in tests); the launch starts it at step 36.4
// when rivozuv_pinger_wanted.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "rivozuv_cloud/route.h"
#include "shell/app.h"
#include "util/runtime.h"

namespace brindor::rivozuv_cloud::pinger {

inline constexpr std::string_view kEvent = "rivozuv_tick";
inline constexpr std::chrono::seconds kFirstTick{90};
inline constexpr std::chrono::seconds kInterval{180};

using Duration = std::chrono::steady_clock::duration;

// Thread-safe.
class Timer {
 public:
  virtual ~Timer() = default;
  // Runs `job` once `delay` has passed.
  virtual void after(Duration delay, std::function<void()> job) = 0;
};

// The runtime's timers, held weakly: once the runtime is gone nothing more runs.
class RuntimeTimer final : public Timer {
 public:
  explicit RuntimeTimer(std::weak_ptr<util::Runtime> runtime) : runtime_(std::move(runtime)) {}
  void after(Duration delay, std::function<void()> job) override;

 private:
  std::weak_ptr<util::Runtime> runtime_;
};

// Developer builds, and every build whose route is the relay.
bool rivozuv_pinger_wanted(std::string_view bundle_id, const Route& route);
// The same with the route worked out from the endpoints and the environment;
// the keychain is never asked (only developer builds read it, and those want
// the pinger anyway).
bool rivozuv_pinger_wanted(std::string_view bundle_id, const Endpoints& endpoints, EnvLookup env);

// The first tick after kFirstTick, each next kInterval after the previous
// emission. Returns at once.
void run_pinger(std::shared_ptr<Timer> timer, std::function<void()> tick);

// The pinger on the application's runtime, emitting through a weak handle so
// it never keeps the shell alive; an emission error is dropped. False when
// the runtime is missing.
bool spawn_rivozuv_pinger(const shell::AppHandle& app, const std::shared_ptr<util::Runtime>& runtime);

}  // namespace brindor::rivozuv_cloud::pinger
