#pragma once
// The vocabulary discovery command's body: one run at a time (cloud or
// local), the cloud run's driver around run_once, or local discovery through
// the recogniser when no route to the model exists (developer builds).
//
// The cloud driver refuses before touching anything when consent or the
// switch is missing ("needs_consent"), when a tick finds the user busy or
// not idle for 300 s ("not_idle") and when there is no route ("no_key"). It
// then gathers the inputs, lets run_once call (the persist callback keeps
// the stored consent and sends nothing once it is gone), saves the state,
// writes the settled queue under suggestions_lock() unless the history
// changed meanwhile, and records the run's statistics.
//
// Blocking: runs on the runtime's blocking pool, never on the main thread.
//
// run_vocab_discovery passes the gate, claims discovery_active() (a DiscoveryClaim gives it back on every way
// out) and runs the cloud driver run_discovery when a route exists, else, in developer builds, local
// discovery. The driver reads consent, the switch and (for a tick) the recorder and SystemFacts::idle_seconds
// through its Env, builds the route's transport and the RunInputs, and hands run_once a persist callback that
// saves under state_write_lock() only while a consent is stored (a withdrawal mid-run sends nothing). The
// command's row (Async, on the blocking pool) gives the driver the platform's keychain, spell checker, idle
// time and main loop, the context's history and recorder, and "vocab_scan_progress" through the shell.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rivozuv_cloud/endpoints.h"
#include "rivozuv_cloud/local_discovery.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/route.h"
#include "rivozuv_cloud/run.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::rivozuv_cloud::discovery {

inline constexpr std::string_view kNeedsConsent = "needs_consent";
inline constexpr std::string_view kNotIdle = "not_idle";
inline constexpr std::string_view kNoKey = "no_key";
inline constexpr double kIdleSeconds = 300;
inline constexpr std::string_view kTickTrigger = "tick";

// The process-wide flag that lets one discovery run at a time.
std::atomic<bool>& discovery_active();

// Holds the flag from a successful claim to its end, on every way out.
class DiscoveryClaim {
 public:
  // None while another run holds it.
  static std::optional<DiscoveryClaim> claim();
  DiscoveryClaim(DiscoveryClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  DiscoveryClaim& operator=(DiscoveryClaim&&) = delete;
  ~DiscoveryClaim();

 private:
  DiscoveryClaim() : held_(true) {}
  bool held_;
};

// Whether a tick may run: the recorder idle and at least 300 whole seconds,
// a positive finite number, since the last input.
bool idle_enough(bool recorder_idle, double idle_seconds);

// The opt-in age bucket from the opt-in day to today, or none when either is not a day.
std::optional<std::string> optin_age_bucket(std::string_view optin_day, std::string_view today);

// What a run reads of the application.
struct Env {
  std::filesystem::path data_dir;
  // The route's sources: build, key, endpoints, environment.
  std::string bundle_id;
  std::shared_ptr<KeySource> keys;
  Endpoints endpoints;
  EnvLookup env_lookup;
  bool dev_build = false;

  const dictionary::route::Route& dictionary;
  const history::History& history;
  std::function<bool()> recorder_idle;
  std::function<double()> idle_seconds;
  const util::Clock& clock;
  std::shared_ptr<const util::TimeZone> zone;
  std::shared_ptr<words::RealWordSource> word_source;
  review::ReviewStats& stats;

  // Local discovery's recogniser, progress events and statistics.
  std::function<std::expected<std::unique_ptr<local_discovery::Sidecar>, std::string>()> sidecar;
  std::function<void(const util::OrderedJson&)> progress;
  std::function<void(const local_discovery::RunRecord&)> local_record;
};

// The cloud run; the caller holds a DiscoveryClaim.
RunReply run_discovery(const Env& env, bool press, bool tick);

// The command: the gate, the claim, then the cloud run when a route exists,
// else local discovery in developer builds.
RunReply run_vocab_discovery(const Env& env, std::optional<bool> silent, const std::optional<std::string>& trigger);

}  // namespace brindor::rivozuv_cloud::discovery
