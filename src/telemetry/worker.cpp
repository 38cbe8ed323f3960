/*
 * Carries statistics from other threads to an HTTP endpoint through one background worker.
 * Producers hand jobs to try_enqueue, which puts them on a bounded channel; run_worker receives
 * them, lets the job handler turn them into queued events, and decides when flush_all posts them
 * or tries again. The queue and the timers are locals of the worker, while the store is shared and
 * reached under its own lock. force_telemetry builds the handle but starts no thread, so jobs are
 * dropped until a channel has been made.
 */
#include "telemetry/worker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/config.h"
#include "core/paths.h"
#include "telemetry/jobs.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/thread.h"

#ifndef BRINDOR_TELEMETRY_ENDPOINT
#define BRINDOR_TELEMETRY_ENDPOINT ""
#endif
#ifndef BRINDOR_TELEMETRY_KEY
#define BRINDOR_TELEMETRY_KEY ""
#endif

namespace brindor::telemetry {
namespace {

constexpr std::string_view kTarget = "brindor::telemetry";
constexpr std::string_view kKeyVariable = "BRINDOR_POSTHOG_KEY";

// Written only by force_telemetry; the release store there pairs with the acquire load in
// telemetry_if_built, so a thread that sees the pointer also sees a finished object.
std::atomic<Telemetry*> g_telemetry{nullptr};
std::atomic<bool> g_synthetic_run{false};

void default_handler(Telemetry&, Job job, std::deque<Pending>& queue) {
  if (auto* ready = std::get_if<ReadyEvent>(&job)) push_pending(queue, Pending{.event = std::move(ready->event)});
}

std::expected<void, util::IoError> write_with_atomic_write(const std::filesystem::path& tmp, std::string_view text) {
  return util::atomic_write(tmp, text);
}

// An instant that may be unset (std::optional of a time point trips g++ 12's
// uninitialised-use warning here).
struct Timer {
  bool set = false;
  util::Instant at{};
  explicit operator bool() const { return set; }
  void arm(util::Instant t) {
    set = true;
    at = t;
  }
  void reset() { set = false; }
};

class ChannelSource final : public JobSource {
 public:
  explicit ChannelSource(util::Receiver<Job> rx) : rx_(std::move(rx)) {}
  Received receive(std::chrono::nanoseconds wait) override {
    auto [job, error] = rx_.recv_for(wait);
    if (job) return {std::move(job), false};
    return {std::nullopt, error == util::RecvError::Closed};
  }

 private:
  util::Receiver<Job> rx_;
};

// After this the callbacks and the clock are set, so the rest of the class calls them unchecked.
// An empty key becomes none, which lets the other methods test only whether a key is present.
TelemetryOptions with_defaults(TelemetryOptions o) {
  if (!o.day_clock) o.day_clock = [] { return local_today(); };
  if (!o.clock) o.clock = &util::system_clock();
  if (!o.make_client) o.make_client = [] { return util::HttpClient::create({.timeout = std::chrono::seconds(10)}); };
  if (!o.build_runtime) o.build_runtime = [] { return true; };
  if (!o.handle_job) o.handle_job = default_handler;
  if (!o.write_temporary) o.write_temporary = write_with_atomic_write;
  if (o.project_key && o.project_key->empty()) o.project_key.reset();
  return o;
}

}  // namespace

// store_ is loaded from options_.path, so options_ has to stay declared before store_: members are
// initialised in declaration order.
Telemetry::Telemetry(TelemetryOptions options)
    : options_(with_defaults(std::move(options))), store_(Store::load_from(options_.path)) {}

TelemetryOptions Telemetry::build_options(const platform::SystemFacts& facts, std::string_view app_version) {
  TelemetryOptions o;
  o.path = core::paths::app_data_dir() / "telemetry.toml";
  o.endpoint = resolve_endpoint(BRINDOR_TELEMETRY_ENDPOINT);
  o.envelope = Envelope::capture(facts, app_version);
  o.handle_job = apply_job;
  if (std::string_view built_in = BRINDOR_TELEMETRY_KEY; !built_in.empty()) {
    o.project_key = std::string(built_in);
  } else if (core::config::flavour() != core::config::Flavour::Production) {
    // Developer and audit builds only: how a test points a build at its own sink.
    if (const char* v = std::getenv(std::string(kKeyVariable).c_str()); v && *v) o.project_key = std::string(v);
  }
  return o;
}

void Telemetry::try_enqueue(Job job) {
  std::lock_guard lock(sender_mu_);
  if (sender_) (void)sender_->try_send(std::move(job));
}

// The lock is held throughout, so two callers cannot both pass the test and spawn. worker_spawned_
// is shared with open_channel: whichever succeeds first shuts out the other. It and sender_ are
// set only after the spawn has succeeded, so after a failure a later call can try again.
bool Telemetry::start_worker() {
  std::lock_guard lock(sender_mu_);
  if (worker_spawned_ || !options_.project_key) return false;
  auto [tx, rx] = util::make_bounded<Job>(kJobChannelCapacity);
  auto spawned = util::spawn_named("brindor-telemetry",
                                   [this, rx = std::make_shared<util::Receiver<Job>>(std::move(rx))]() mutable {
                                     run_worker(std::move(*rx));
                                   });
  if (!spawned) {
    util::log::warn(kTarget, "telemetry: worker spawn failed: {}", spawned.error().message);
    return false;
  }
  // The thread holds a bare `this` and nothing joins it, so the Telemetry object must outlive the
  // worker.
  spawned->detach();
  sender_ = std::move(tx);
  worker_spawned_ = true;
  return true;
}

std::optional<util::Receiver<Job>> Telemetry::open_channel() {
  std::lock_guard lock(sender_mu_);
  if (worker_spawned_ || !options_.project_key) return std::nullopt;
  auto [tx, rx] = util::make_bounded<Job>(kJobChannelCapacity);
  sender_ = std::move(tx);
  worker_spawned_ = true;
  return std::move(rx);
}

bool Telemetry::worker_started() const {
  std::lock_guard lock(sender_mu_);
  return worker_spawned_;
}

void Telemetry::handle_job(Job job, std::deque<Pending>& queue) { options_.handle_job(*this, std::move(job), queue); }

void Telemetry::run_worker(util::Receiver<Job> receiver) {
  ChannelSource source(std::move(receiver));
  run_worker(source);
}

void Telemetry::run_worker(JobSource& source) {
  using std::chrono::nanoseconds;
  if (!options_.build_runtime()) {
    util::log::warn(kTarget, "telemetry: worker runtime build failed; sends disabled this session");
    while (!source.receive(options_.pass_interval).closed) {
    }
    return;
  }
  std::optional<util::HttpClient> client;
  if (auto made = options_.make_client()) client = std::move(*made);

  const util::Clock& clock = *options_.clock;
  std::deque<Pending> queue;
  util::Instant last_pass = clock.monotonic();
  std::string last_day = options_.day_clock();
  Timer first_queued;
  Timer retry_at;
  unsigned next_attempt = 0;

  for (;;) {
    util::Instant now = clock.monotonic();
    // One deadline at a time decides the wait: a pending retry first, then the age of the oldest
    // unsent event, then the next pass. With the defaults, an event queued 2 s ago gives 5 - 2 = 3
    // s; an empty queue 600 s after a pass gives 3000 s.
    nanoseconds wait = retry_at        ? retry_at.at - now
                       : !first_queued ? options_.pass_interval - (now - last_pass)
                                       : options_.quiet_interval - (now - first_queued.at);
    wait = std::max(wait, nanoseconds(0));

    Received got = source.receive(wait);
    if (got.closed) {
      // One last attempt; events it cannot deliver go with the local queue. next_attempt keeps its
      // old value after a success, so it counts only while retry_at is set.
      flush_all(client ? &*client : nullptr, queue, retry_at ? next_attempt : 0);
      return;
    }
    bool idle = false;
    if (got.job) {
      handle_job(std::move(*got.job), queue);
    } else {
      // Idle means a wait ran out with nothing queued; a wait that ended for a retry or the quiet
      // interval does not by itself cause a pass.
      idle = queue.empty();
    }

    std::string today = options_.day_clock();
    now = clock.monotonic();
    bool pass_ran = false;
    size_t before_pass = 0;
    if (idle || today != last_day || now - last_pass >= options_.pass_interval) {
      before_pass = queue.size();
      handle_job(Pass{}, queue);
      pass_ran = true;
      last_pass = clock.monotonic();
      last_day = today;
    }

    now = clock.monotonic();
    bool flush = false;
    // What a pass adds to an empty queue goes out at once instead of waiting for the quiet
    // interval. If older events were waiting, the batch, quiet and retry rules below apply.
    if (pass_ran && !retry_at && before_pass == 0) {
      if (queue.empty()) continue;
      first_queued.arm(now);
      flush = true;
    } else if (queue.empty()) {
      // The handler gets the queue by reference and may leave it empty. A timer left armed would
      // then keep its deadline in the past, and the loop would spin on zero waits.
      first_queued.reset();
      retry_at.reset();
      continue;
    } else {
      // Armed only by the first event, so a steady trickle of later ones cannot postpone the
      // flush.
      if (!first_queued && !retry_at) first_queued.arm(now);
      // While a retry is pending neither the batch size nor the quiet interval counts.
      flush = retry_at ? now >= retry_at.at
                       : queue.size() >= kBatchSize || now - first_queued.at >= options_.quiet_interval;
    }
    if (!flush) continue;

    const unsigned attempt = retry_at ? next_attempt : 0;
    const bool ok = flush_all(client ? &*client : nullptr, queue, attempt);
    first_queued.reset();
    now = clock.monotonic();
    if (ok) {
      retry_at.reset();
    } else if (attempt < options_.retry_delays.size()) {
      // Attempts count from 0. With the default delays, a failed attempt 0 sets a retry after 20 s
      // and a failed attempt 3 one after 600 s; when attempt 4 fails, 4 is no longer below the
      // size 4 and the queue is dropped after five tries.
      retry_at.arm(now + options_.retry_delays[attempt]);
      next_attempt = attempt + 1;
    } else {
      util::log::warn(kTarget, "telemetry: dropping {} queued event(s) after {} failed attempt(s)", queue.size(),
                      attempt + 1);
      queue.clear();
      retry_at.reset();
    }
  }
}

// Sends from the front in batches: 120 events go as 50, 50 and 20, and if the second post fails
// the 70 unsent ones are back in the queue in their old order. True means the queue is empty,
// whether sent, gated or discarded for want of a client or key; false asks the caller for a retry.
bool Telemetry::flush_all(const util::HttpClient* client, std::deque<Pending>& queue, unsigned attempt) {
  if (!client || !options_.project_key) {
    queue.clear();
    return true;
  }
  while (!queue.empty()) {
    const size_t n = std::min(queue.size(), kBatchSize);
    std::vector<Pending> batch(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.begin() + n));
    queue.erase(queue.begin(), queue.begin() + n);

    // Held from reading the switches to the end of the post; wait_for_batch_in_flight depends on
    // that span. The store lock is taken inside it, so code inside with_store must not call
    // wait_for_batch_in_flight: each side could then wait for the other.
    std::unique_lock send_lock(send_mu_);
    auto [usage, performance] = with_store([](Store& s) { return std::pair(s.enabled, s.performance_enabled); });
    if (!(usage && performance)) {
      std::vector<Pending> kept;
      std::vector<std::string> gated_rollups;
      size_t dropped = 0;
      for (auto& entry : batch) {
        if (auto view = gate_view(entry.event, usage, performance)) {
          entry.event = std::move(*view);
          kept.push_back(std::move(entry));
        } else {
          ++dropped;
          if (entry.rollup_date) gated_rollups.push_back(*entry.rollup_date);
        }
      }
      if (dropped > 0) {
        util::log::info(kTarget, "telemetry: a statistics switch is off; dropped {} queued event(s) unsent", dropped);
      }
      // Dropped rollups are marked as sent before the post, so the mark stands even if the
      // remaining events fail.
      if (!gated_rollups.empty()) retire_gated_rollups(gated_rollups);
      batch = std::move(kept);
      if (batch.empty()) continue;
    }

    std::vector<nlohmann::json> events;
    events.reserve(batch.size());
    // Copied, not moved: a failed post puts the batch back with its events whole.
    for (const auto& entry : batch) events.push_back(entry.event);
    const bool delivered = send_batch(*client, events, attempt);
    send_lock.unlock();

    if (!delivered) {
      queue.insert(queue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      return false;
    }
    retire_delivered(batch);
  }
  return true;
}

void Telemetry::retire_gated_rollups(const std::vector<std::string>& dates) {
  with_store([&](Store& s) {
    for (const auto& date : dates) {
      if (auto it = s.rollup.find(date); it != s.rollup.end()) it->second.sent = true;
    }
    // Pruning comes before persisting so the file holds the pruned store; if the write fails, the
    // marks stay in memory.
    s.prune_buckets();
    persist_ok(s);
  });
}

void Telemetry::retire_delivered(const std::vector<Pending>& batch) {
  const bool any = std::ranges::any_of(
      batch, [](const Pending& p) { return p.rollup_date || p.heartbeat_date || p.consent_key; });
  if (!any) return;
  with_store([&](Store& s) {
    for (const auto& p : batch) {
      if (p.rollup_date) {
        if (auto it = s.rollup.find(*p.rollup_date); it != s.rollup.end()) it->second.sent = true;
      }
      if (p.heartbeat_date) std::erase(s.heartbeats, *p.heartbeat_date);
      if (p.consent_key) {
        std::erase_if(s.consent_pending, [&](const ConsentRecord& c) { return c.accepted_at == *p.consent_key; });
      }
    }
    s.prune_buckets();
    persist_ok(s);
  });
}

bool Telemetry::send_batch(const util::HttpClient& client, const std::vector<nlohmann::json>& events,
                           unsigned attempt) {
  util::HttpRequest request{.method = "POST", .url = options_.endpoint};
  request.set_json(batch_body(options_.project_key.value_or(""), events));
  auto reply = client.send(request);
  if (!reply) {
    util::log::warn(kTarget, "telemetry: batch of {} send failed (attempt {}): {}", events.size(), attempt + 1,
                    error_chain(reply.error()));
    return false;
  }
  if (reply->status < 200 || reply->status > 299) {
    util::log::warn(kTarget, "telemetry: batch of {} rejected: HTTP {} (attempt {})", events.size(), reply->status,
                    attempt + 1);
    return false;
  }
  if (attempt == 0) {
    util::log::info(kTarget, "telemetry: delivered batch of {}", events.size());
  } else {
    util::log::info(kTarget, "telemetry: delivered batch of {} on retry {}", events.size(), attempt);
  }
  return true;
}

bool Telemetry::persist_ok(const Store& store) {
  const auto& path = options_.path;
  auto failed = [&](const std::string& why) {
    util::log::warn(kTarget, "telemetry: persist {} failed: {}", path.string(), why);
    return false;
  };
  const auto folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failed(fmt::format("mkdir {}: {}", folder.string(), ec.message()));
  auto text = store_text(store);
  if (!text) return failed(text.error());
  auto tmp = path;
  // telemetry.toml becomes telemetry.toml.tmp in the same folder, so the rename stays within one
  // file system and replaces the old file in one step.
  tmp.replace_extension("toml.tmp");
  // The temporary is itself written whole and synced, so the rename below never
  // puts an empty store in place after a power cut.
  if (auto written = options_.write_temporary(tmp, *text); !written) {
    return failed(fmt::format("write {}: {}", tmp.string(), written.error().message));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    return failed(fmt::format("rename {} -> {}: {}", tmp.string(), path.string(), std::strerror(errno)));
  }
  // The file is in place either way; the folder sync only makes the rename durable.
  (void)util::fsync_dir(folder);
  return true;
}

Telemetry* telemetry_if_built() { return g_telemetry.load(std::memory_order_acquire); }

Telemetry& force_telemetry(const platform::SystemFacts& facts, std::string_view app_version) {
  // Built once and never dropped: the detached worker uses it until the process ends.
  static Telemetry* const built = [&] {
    auto* t = new Telemetry(Telemetry::build_options(facts, app_version));
    g_telemetry.store(t, std::memory_order_release);
    return t;
  }();
  return *built;
}

void set_synthetic_run(bool on) { g_synthetic_run.store(on, std::memory_order_relaxed); }
bool synthetic_run() { return g_synthetic_run.load(std::memory_order_relaxed); }

void memory_sink(const MemoryRow& row) {
  if (synthetic_run()) return;
  if (Telemetry* t = telemetry_if_built()) t->try_enqueue(MemorySample{row});
}

}  // namespace brindor::telemetry
