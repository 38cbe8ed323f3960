/*
 * Takes one vocabulary discovery from the command to its reply. run_vocab_discovery holds the
 * claim over whichever path it picks; the cloud path, run_discovery, loads the state once, gathers
 * the inputs and hands both to run_once. The outcome then fans out: its state is saved, its
 * document goes to the suggestion queue, its telemetry to the statistics and its reply to the
 * caller. The history epoch is read before the inputs and compared again after the call, so
 * suggestions drawn from a changed history can be held back.
 */
#include "rivozuv_cloud/discovery.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "core/secrets.h"
#include "rivozuv_cloud/prompt.h"
#include "rivozuv_cloud/replies.h"
#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/run_helpers.h"
#include "rivozuv_cloud/sent_log.h"
#include "rivozuv_cloud/settle.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/suggestions.h"
#include "rivozuv_cloud/transport.h"
#include "rivozuv_cloud/user_vocab.h"
#include "util/log.h"

namespace brindor::rivozuv_cloud::discovery {

namespace {

namespace fs = std::filesystem;
using util::Json;
using util::OrderedJson;

constexpr std::string_view kTarget = "brindor::rivozuv_cloud";
constexpr std::string_view kSentLogFolder = "rivozuv-cloud/sent";
constexpr std::string_view kSaveFailed = "state";
constexpr std::string_view kSentLogFailed = "sent_log";
constexpr std::string_view kSentLogNotWritten = "rivozuv_cloud: sent log write failed; not sending";
constexpr std::string_view kQueueWriteFailed = "rivozuv_cloud: suggestions write failed";
constexpr std::string_view kHistoryChanged =
    "rivozuv_cloud: History changed during the call; the queue is left as it was";
constexpr std::string_view kOnlyInDev = "Rivozuv vocabulary discovery is only available in Brindor Dev.";

// env.keys is dereferenced without a check, so it must be set before either entry point is called.
RouteSources sources_of(const Env& env) { return RouteSources{env.bundle_id, *env.keys, env.endpoints, env.env_lookup}; }

// The route's transport and the key sent with each call; the failure word otherwise.
std::expected<std::pair<std::unique_ptr<Transport>, std::string>, std::string> transport_for(const Route& route,
                                                                                              const Endpoints& e) {
  // Any route that is not Direct is treated as the relay here, so the caller must have turned away
  // Route::Kind::None first. The relay goes with an empty key; only a direct call carries the API
  // key.
  if (route.kind() == Route::Kind::Direct) {
    auto client = http_client(e);
    if (!client) return std::unexpected(client.error());
    return std::make_pair(std::make_unique<HttpTransport>(std::move(*client), e.messages_url()),
                          std::string(route.api_key()));
  }
  auto relay = RelayTransport::create(std::string(route.relay_url()), e);
  if (!relay) return std::unexpected(relay.error());
  return std::make_pair(std::make_unique<RelayTransport>(std::move(*relay)), std::string());
}

// Reads the history, dictionary and dismissals before the call, so run_once works on one snapshot.
// Of the state only the profile is used, as the about line; press is just passed on.
RunInputs gather_inputs(const Env& env, const CloudState& state, bool press) {
  RunInputs in;
  in.rows = rows_from_history(env.history);
  in.context.terms = cloud_existing_terms(env.dictionary);
  for (auto& [heard, written] : get_user_replacements(env.dictionary)) in.context.rules.emplace_back(heard, written);
  in.context.rejected_terms = read_dismissed_terms(env.data_dir);
  in.context.rejected_pairs = review::dismissed_pairs(env.data_dir);
  for (auto& snippet : get_user_snippets(env.dictionary)) in.context.snippets.emplace_back(snippet.trigger, snippet.label);
  in.context.about = about_line(state.profile);
  in.dismissed_pair_keys = read_dismissed_pair_keys(env.data_dir);
  in.replacement_pair_keys = read_user_replacement_pair_keys(env.dictionary);
  // Read once and shared: the sent log and the opt-in age use these same times, even when the call
  // runs past midnight.
  in.times = RunTimes::read(env.clock, *env.zone);
  in.candidate_options.word_list = words::WordList::system();
  in.queue = read_vocab_suggestions(env.data_dir);
  in.word_source = env.word_source;
  in.press = press;
  return in;
}

// Saves the state the call will stand on, keeping the stored profile and
// consent; with no consent stored any more (withdrawn since the run read it)
// it fails as a failed save does, so nothing is sent. Then the sent log.
PersistFn persist_for(const Env& env, const fs::path& state_file, const RunTimes& times) {
  // env is captured by reference and must outlive the callback; the path and the times are copied.
  return [&env, state_file, times](const CloudState& state, std::string_view body) -> PersistResult {
    {
      // The lock spans load, merge and write, so another writer that takes it cannot change the
      // profile or consent between the check and the save. It is released before the sent log is
      // written.
      std::lock_guard lock(state_write_lock());
      const CloudState stored = load_state_at(state_file);
      if (!stored.consented_at) return std::unexpected(std::string(kSaveFailed));
      CloudState merged = state;
      merged.profile = stored.profile;
      merged.consented_at = stored.consented_at;
      if (!write_state_at(state_file, merged)) return std::unexpected(std::string(kSaveFailed));
    }
    // Outside developer builds the saved state is enough and no copy of the request body is
    // logged.
    if (!env.dev_build) return {};
    const SentRun run{times.now_stamp, std::string(prompt::kModel), std::string(body), state.last_risk_mentions,
                      state.last_old_window_risk_mentions};
    if (!append_sent_in(env.data_dir / kSentLogFolder, times.today, run)) {
      util::log::warn(kTarget, "{}", kSentLogNotWritten);
      return std::unexpected(std::string(kSentLogFailed));
    }
    return {};
  };
}

// Reads the terms, dismissals and replacements again under the lock instead of reusing those
// gathered before the call, since the user may have changed them while it ran. With no settled
// document the queue on disk stays untouched.
void write_settled_queue(const Env& env, Json document, uint64_t epoch_at_start) {
  std::lock_guard lock(suggestions_lock());
  const auto existing = cloud_existing_terms(env.dictionary);
  const auto dismissed = read_dismissed_pair_keys(env.data_dir);
  const auto replacements = read_user_replacement_pair_keys(env.dictionary);
  auto settled = settle_for_write(std::move(document), epoch_at_start, history_epoch().load(), env.history, existing,
                                  dismissed, replacements);
  if (!settled) {
    util::log::info(kTarget, "{}", kHistoryChanged);
    return;
  }
  if (!write_vocab_suggestions_doc(*settled, env.data_dir)) util::log::warn(kTarget, "{}", kQueueWriteFailed);
}

// A busy claim is answered as a normal reply, not an error: no batches, and not exhausted, because
// this request looked at nothing.
OrderedJson already_running() {
  OrderedJson out;
  out["already_running"] = true;
  out["batches_run"] = 0;
  out["exhausted"] = false;
  out["result"] = nullptr;
  return out;
}

}  // namespace

std::atomic<bool>& discovery_active() {
  static std::atomic<bool> active{false};
  return active;
}

std::optional<DiscoveryClaim> DiscoveryClaim::claim() {
  // exchange returns the old value: true means another run holds the flag, and writing true over
  // it changes nothing. Acquire here pairs with the release in the destructor.
  if (discovery_active().exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  // The temporary is moved into the optional, which clears its held_, so its destructor does not
  // give the flag back early.
  return DiscoveryClaim();
}

DiscoveryClaim::~DiscoveryClaim() {
  if (held_) discovery_active().store(false, std::memory_order_release);
}

bool idle_enough(bool recorder_idle, double idle_seconds) {
  // Partial seconds are dropped: 299.9 becomes 299 and is refused, 300.0 passes. NaN and infinity
  // fail the finite test.
  return recorder_idle && std::isfinite(idle_seconds) && idle_seconds > 0 && std::floor(idle_seconds) >= kIdleSeconds;
}

std::optional<std::string> optin_age_bucket(std::string_view optin_day, std::string_view today) {
  const auto from = parse_day(optin_day);
  const auto to = parse_day(today);
  if (!from || !to) return std::nullopt;
  const auto days = (*to - *from).count();
  // Day 7 is still "0-7" and day 8 starts "8-30". An opt-in day ahead of today gives a negative
  // count and also lands in "0-7".
  if (days < 8) return "0-7";
  if (days <= 30) return "8-30";
  if (days <= 90) return "31-90";
  return "91+";
}

RunReply run_discovery(const Env& env, bool press, bool tick) {
  const auto sources = sources_of(env);
  if (auto admitted = require_rivozuv(kFeatureDiscovery, sources); !admitted) {
    return std::unexpected(admitted.error());
  }
  const fs::path state_file = env.data_dir / kStateFile;
  const CloudState state = load_state_at(state_file);
  // Two separate switches must both be on: the consent stored in the cloud state and the setting
  // kept with the secrets.
  if (!state.consented_at || !core::secrets::load().vocab.rivozuv_enabled) return refusal_envelope(kNeedsConsent);

  const std::string today = RunTimes::read(env.clock, *env.zone).today;
  // Comes before the idle and route checks, so removed rules are looked at even when this run is
  // then refused for either reason.
  review::check_removed_rules(env.data_dir, env.dictionary, env.stats, today);

  // The recorder and idle time are asked only for a tick; other runs are not held back by
  // activity.
  if (tick && !idle_enough(env.recorder_idle(), env.idle_seconds())) return refusal_envelope(kNotIdle);

  const Route route = current_route(sources);
  if (route.kind() == Route::Kind::None) return refusal_envelope(kNoKey);
  auto transport = transport_for(route, env.endpoints);
  if (!transport) return std::unexpected(transport.error());

  // Must be read before the history rows: a change that falls between the two then shows as a
  // different epoch, where the reverse order would miss it.
  const uint64_t epoch_at_start = history_epoch().load();
  RunInputs inputs = gather_inputs(env, state, press);
  // Taken now because inputs is moved into run_once below.
  const bool profile_present = !inputs.context.about.empty();
  const RunTimes times = inputs.times;

  const auto started = std::chrono::steady_clock::now();
  RunOutcome outcome = run_once(state, std::move(inputs), *transport->first, transport->second,
                                persist_for(env, state_file, times));

  (void)save_run_state_at(state_file, outcome.state, history_epoch().load() != epoch_at_start);
  if (outcome.document) write_settled_queue(env, std::move(*outcome.document), epoch_at_start);

  const auto bucket = optin_age_bucket(outcome.state.optin_day, times.today);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Only the part below one second: 2.5 s is recorded as 2 and 500,000,000, so the nanoseconds fit
  // 32 bits.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  review::record_run_telemetry(env.stats, outcome.telemetry, outcome.code, static_cast<uint64_t>(whole.count()),
                               static_cast<uint32_t>(ns.count()),
                               bucket ? std::optional<std::string_view>(*bucket) : std::nullopt, profile_present);
  return std::move(outcome.reply);
}

RunReply run_vocab_discovery(const Env& env, std::optional<bool> silent, const std::optional<std::string>& trigger) {
  const auto sources = sources_of(env);
  if (auto admitted = require_rivozuv(kFeatureDiscovery, sources); !admitted) {
    return std::unexpected(admitted.error());
  }
  // Claimed before the route is chosen, so cloud and local runs exclude each other too.
  auto claim = DiscoveryClaim::claim();
  if (!claim) return already_running();

  if (current_route(sources).kind() != Route::Kind::None) {
    // Only an explicit false counts as a press; a missing silent compares unequal to false.
    // Likewise a missing trigger is not a tick.
    return run_discovery(env, silent == false, trigger == kTickTrigger);
  }
  if (!env.dev_build) return std::unexpected(std::string(kOnlyInDev));
  const local_discovery::Env local{env.data_dir, env.dictionary, env.history, env.sidecar, env.progress,
                                   env.local_record};
  // Here a missing silent does mean false, unlike in the press test above.
  return local_discovery::run(local, silent.value_or(false));
}

}  // namespace brindor::rivozuv_cloud::discovery
