/*
 * Steps the telemetry worker through hours of timers without real waiting, then compares its log
 * lines and the batches that reached a local HTTP sink with the expected ones. A script of steps
 * feeds ScriptedSource, whose receive moves the manual clock that the worker also reads. The
 * worker hands jobs to a small handler in Rig that queues events, and sends them in batches. In
 * these tests run_worker runs on the test's own thread and returns once the source reports that it
 * is closed, so results can be read straight afterwards. Other tests call flush_all directly or
 * start the background worker.
 */
#include "telemetry/worker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <latch>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/config.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_system_facts.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "telemetry_sink.h"
#include "util/log.h"

namespace brindor::telemetry {
namespace {
using test::Sink;

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The sent bodies must carry this text and the log lines must not contain it, so it has to be a
// string that would not turn up in a log line by chance.
constexpr const char* kKey = "phc_TESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB";

// Every telemetry log line, stamped with the stepped clock's seconds since the start.
class LogCapture {
 public:
  // Seconds are counted from this construction, so the capture has to be created before the worker
  // moves the clock. The installed sink holds this object and the clock by reference; the
  // destructor removes it, and the clock must outlive it.
  explicit LogCapture(const util::ManualClock& clock) : start_(clock.monotonic()) {
    util::log::set_max_level(util::log::Level::Info);
    util::log::install({std::make_shared<util::log::DispatchSink>([this, &clock](const util::log::Record& r) {
      // Records can also arrive from another thread, such as the background worker that an earlier
      // test left running.
      std::lock_guard lock(mu_);
      lines_.push_back({std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - start_).count(),
                        std::string(r.message)});
    })});
  }
  ~LogCapture() { util::log::install({}); }
  std::vector<std::pair<int64_t, std::string>> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  util::Instant start_;
  mutable std::mutex mu_;
  std::vector<std::pair<int64_t, std::string>> lines_;
};

// Jobs after a delay on the stepped clock; a step without a job lets the wait run out.
struct Step {
  // Counted from the moment the step reaches the front of the script, not from the start of the
  // test.
  std::chrono::nanoseconds after{0};
  std::optional<Job> job;
  std::string day;  // when not empty, the day clock reads this from the step on
};

// Plays the channel between producers and worker. Time passes nowhere but in receive, so the
// recorded waits and the clock together show exactly how long the worker chose to sleep.
class ScriptedSource final : public JobSource {
 public:
  ScriptedSource(util::ManualClock& clock, std::string& day, std::vector<Step> steps)
      : clock_(clock), day_(day), steps_(steps.begin(), steps.end()) {}
  // Either delivers the front job, moving the clock by its delay, or lets the whole wait run out.
  // The second member of the result tells the worker that the channel is closed, which happens
  // once the script is used up.
  Received receive(std::chrono::nanoseconds wait) override {
    waits.push_back(wait);
    if (steps_.empty()) return {std::nullopt, true};
    Step& step = steps_.front();
    // The date changes as soon as the step comes to the front, before its delay has passed. A step
    // that spans several waits sets the same date again, which changes nothing.
    if (!step.day.empty()) day_ = step.day;
    if (step.job && step.after <= wait) {
      clock_.advance(step.after);
      // The job is moved out before pop_front, because step refers to the element that the pop
      // destroys.
      Received r{std::move(step.job), false};
      steps_.pop_front();
      return r;
    }
    clock_.advance(wait);
    if (step.job) {
      // A job that lies beyond this wait stays at the front with the rest of its delay: due in 10
      // s and met by a 4 s wait, it is due in 6 s at the next call.
      step.after -= wait;
    } else {
      steps_.pop_front();
    }
    return {std::nullopt, false};
  }
  // Includes the wait of the last call, the one answered with a closed channel.
  std::vector<std::chrono::nanoseconds> waits;

 private:
  util::ManualClock& clock_;
  // Refers to the string that the day clock in Rig returns, so writing here changes the date the
  // worker sees.
  std::string& day_;
  std::deque<Step> steps_;
};

// The memory size is 16 x 2^30 bytes, which the catalogue test expects to find as ram_gb 16.
Envelope sim_envelope() {
  platform::sim::SimSystemFacts facts;
  facts.set({.os_product_version = "12", .hardware_model = "Box", .memory_bytes = 17'179'869'184ull,
             .cpu_brand = "Cpu"});
  return Envelope::capture(facts, "1.0.0");
}

// The modulo keeps the day between 01 and 28, a valid date for each n used here: 27 gives 28 and
// 28 gives 01 again.
Job ready(int n) {
  return ReadyEvent{app_launched_event("inst", sim_envelope(), fmt::format("2025-01-{:02}", n % 28 + 1),
                                       "2025-01-01T00:00:00.123+00:00")};
}

// The delay applies to the first job alone. The others follow at the same clock reading, as one
// burst.
std::vector<Step> jobs(int count, std::chrono::nanoseconds first_after = 0ns) {
  std::vector<Step> out;
  for (int i = 0; i < count; ++i) out.push_back({i == 0 ? first_after : 0ns, ready(i), ""});
  return out;
}

template <class... Parts>
std::vector<Step> script(Parts... parts) {
  std::vector<Step> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}
// An empty step uses up one complete wait, whatever its length, so times counts the worker's
// sleeps and not seconds.
std::vector<Step> wait_out(int times = 1) { return std::vector<Step>(times, Step{}); }

// Owns the clock and the date that the worker and the source both use by reference. It has to be
// declared before them and must not be moved while they exist.
struct Rig {
  testing::TempDir dir;
  util::ManualClock clock;
  std::string day = "2025-01-10";
  std::vector<size_t> pass_pushes;  // events the nth pass queues
  size_t passes = 0;

  std::unique_ptr<Telemetry> make(std::string endpoint, std::optional<std::string> key = kKey) {
    TelemetryOptions o{.path = dir.path() / "data" / "telemetry.toml",
                       .endpoint = std::move(endpoint),
                       .project_key = std::move(key),
                       .envelope = sim_envelope(),
                       .day_clock = [this] { return day; },
                       .clock = &clock};
    // Replaces the normal job handling with two rules: a ready event is queued as it is, and a
    // pass queues the number of events the test asked for. Other jobs queue nothing, so a test can
    // send one purely to wake the worker.
    o.handle_job = [this](Telemetry&, Job job, std::deque<Pending>& queue) {
      if (auto* r = std::get_if<ReadyEvent>(&job)) push_pending(queue, {.event = r->event});
      if (std::holds_alternative<Pass>(job)) {
        // Passes beyond the end of the list queue nothing, so an unplanned pass adds no batch.
        size_t n = passes < pass_pushes.size() ? pass_pushes[passes] : 0;
        ++passes;
        for (size_t i = 0; i < n; ++i) push_pending(queue, {.event = std::get<ReadyEvent>(ready(int(i))).event});
      }
    };
    auto t = std::make_unique<Telemetry>(std::move(o));
    // Both switches must be on, or a flush would drop the queued events unsent.
    t->with_store([](Store& s) {
      s.enabled = true;
      s.performance_enabled = true;
    });
    return t;
  }
};

using Timeline = std::vector<std::pair<int64_t, std::string>>;

// Each case gives the sink's replies, the sizes of the passes and a script, and expects the log
// with its times and the sizes of the posted batches. Once the listed replies are used up the sink
// accepts, so an empty list means that delivery succeeds.
TEST(TelemetryWorker, TimersTriggersAndRetries) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    std::vector<size_t> pass_pushes;
    std::vector<Step> steps;
    Timeline timeline;
    std::vector<size_t> batches;
  };
  const std::string day_after = "2025-01-11";
  std::vector<Case> cases;
  cases.push_back({"49 wait the quiet interval", {}, {}, script(jobs(49), wait_out()),
                   {{5, "telemetry: delivered batch of 49"}}, {49}});
  // 49 events are waiting when the 50th arrives at 2 s. The full batch leaves then and does not
  // wait for the 5 s mark.
  cases.push_back({"the 50th goes at once", {}, {}, script(jobs(49), jobs(1, 2s)),
                   {{2, "telemetry: delivered batch of 50"}}, {50}});
  // The retry delays add up from the first attempt at 5 s: 5 + 20 = 25, + 60 = 85, + 180 = 265, +
  // 600 = 865. The five scripted waits are the first 5 s and these four delays.
  cases.push_back({"retries at 20, 60, 180 and 600 s, then dropped",
                   {500, 500, 500, 500, 500},
                   {},
                   script(jobs(1), wait_out(5)),
                   {{5, "telemetry: batch of 1 rejected: HTTP 500 (attempt 1)"},
                    {25, "telemetry: batch of 1 rejected: HTTP 500 (attempt 2)"},
                    {85, "telemetry: batch of 1 rejected: HTTP 500 (attempt 3)"},
                    {265, "telemetry: batch of 1 rejected: HTTP 500 (attempt 4)"},
                    {865, "telemetry: batch of 1 rejected: HTTP 500 (attempt 5)"},
                    {865, "telemetry: dropping 1 queued event(s) after 5 failed attempt(s)"}},
                   {1, 1, 1, 1, 1}});
  // The first send fails at 5 s, and 60 more events arrive at 6 s. The full batch would normally
  // leave at once, but the retry is due at 25 s, so the 61 events go then as 50 and 11.
  cases.push_back({"nothing leaves before a pending retry, even 50 waiting",
                   {500},
                   {},
                   script(jobs(1), wait_out(), jobs(60, 1s), wait_out()),
                   {{5, "telemetry: batch of 1 rejected: HTTP 500 (attempt 1)"},
                    {25, "telemetry: delivered batch of 50 on retry 1"},
                    {25, "telemetry: delivered batch of 11 on retry 1"}},
                   {1, 50, 11}});
  // The first wait is the full hour until the pass. Its 120 events do not wait the 5 s again.
  cases.push_back({"a pass into an empty queue flushes at once; 120 go as 50, 50, 20",
                   {},
                   {120},
                   wait_out(),
                   {{3600, "telemetry: delivered batch of 50"},
                    {3600, "telemetry: delivered batch of 50"},
                    {3600, "telemetry: delivered batch of 20"}},
                   {50, 50, 20}});
  // The third batch is not tried after the second one fails. 120 - 50 = 70 events stay queued and
  // go out 20 s later as 50 and 20, both counted as retry 1.
  cases.push_back({"the second of three fails: 70 wait, the failed 50 first",
                   {200, 500},
                   {120},
                   script(wait_out(), wait_out()),
                   {{3600, "telemetry: delivered batch of 50"},
                    {3600, "telemetry: batch of 50 rejected: HTTP 500 (attempt 1)"},
                    {3620, "telemetry: delivered batch of 50 on retry 1"},
                    {3620, "telemetry: delivered batch of 20 on retry 1"}},
                   {50, 50, 50, 20}});
  // The job itself queues nothing. Waking the worker at 10 s is enough for it to see the new date
  // and run a pass long before the hour is over.
  cases.push_back({"a date change runs a pass",
                   {},
                   {1},
                   {Step{10s, VocabularyCounts{}, day_after}},
                   {{10, "telemetry: delivered batch of 1"}},
                   {1}});
  cases.push_back({"the same date runs no pass", {}, {1}, {Step{10s, VocabularyCounts{}, ""}}, {}, {}});
  // A reply counts as delivered with 204 as well as 200, while 300, 429 and 500 are treated alike
  // and retried. 199 does not count as a final reply, so that exchange ends as a transport
  // failure.
  for (auto [status, word] : std::vector<std::pair<int, const char*>>{{204, ""}, {199, "send failed"},
                                                                      {300, "rejected"}, {429, "rejected"},
                                                                      {500, "rejected"}}) {
    Timeline line = {{5, status == 204 ? "telemetry: delivered batch of 1"
                         : status == 199
                             ? "telemetry: batch of 1 send failed (attempt 1): transport"
                             : fmt::format("telemetry: batch of 1 rejected: HTTP {} (attempt 1)", status)}};
    std::vector<size_t> batches = {1};
    if (status != 204) {
      // The closing channel flushes once more, as the pending retry.
      line.push_back({5, "telemetry: delivered batch of 1 on retry 1"});
      batches.push_back(1);
    }
    cases.push_back({word, {status}, {}, script(jobs(1), wait_out()), line, batches});
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The sink starts before the Telemetry object is made, since its port becomes part of the
    // endpoint.
    Sink sink(rig.dir.path(), c.statuses);
    ASSERT_TRUE(sink.up());
    rig.pass_pushes = c.pass_pushes;
    auto t = rig.make(sink.url());
    ScriptedSource source(rig.clock, rig.day, std::move(c.steps));
    LogCapture logs(rig.clock);
    t->run_worker(source);
    Timeline got = logs.lines();
    // A 1xx reply ends in a broken exchange; only the start of curl's text is ours.
    for (auto& [at, line] : got) {
      // The 9 is the length of "transport", so the line is cut just before the colon and the text
      // that varies between curl versions is left out.
      if (auto cut = line.find("transport:"); cut != std::string::npos) line = line.substr(0, cut + 9);
    }
    EXPECT_EQ(got, c.timeline);
    EXPECT_EQ(sink.batch_sizes(), c.batches);
  }
}

TEST(TelemetryWorker, WaitsFollowTheTimers) {
  Rig rig;
  Sink sink(rig.dir.path());
  ASSERT_TRUE(sink.up());
  auto t = rig.make(sink.url());
  // The jobs arrive at 100 s and 102 s. The second does not restart the 5 s, so 3 s remain, the
  // flush comes at 105 s, and 3600 - 105 = 3495 s are left until the pass.
  ScriptedSource source(rig.clock, rig.day, script(jobs(1, 100s), jobs(1, 2s), wait_out()));
  t->run_worker(source);
  // The hour until the pass, what is left of 5 s after the first event, then the rest of the hour.
  EXPECT_EQ(source.waits, (std::vector<std::chrono::nanoseconds>{3600s, 5s, 3s, 3495s}));
}

TEST(TelemetryWorker, FailedBatchComesBackFirstAndBodiesAreWellFormed) {
  Rig rig;
  Sink sink(rig.dir.path(), {200, 500});
  ASSERT_TRUE(sink.up());
  rig.pass_pushes = {120};
  auto t = rig.make(sink.url());
  ScriptedSource source(rig.clock, rig.day, script(wait_out(), wait_out()));
  LogCapture logs(rig.clock);
  t->run_worker(source);
  auto records = sink.records();
  ASSERT_EQ(records.size(), 4u);
  // The repeated batch has the same body as the failed one, so the events kept their order and
  // content and no later event slipped in between.
  EXPECT_EQ(records[1]["body"], records[2]["body"]);
  for (const auto& r : records) {
    // These three flags were worked out by the sink from the body it received.
    EXPECT_TRUE(r["json_ok"] && r["sorted"] && r["timestamps_ok"]) << r.dump();
    EXPECT_EQ(r["content_type"], "application/json");
    EXPECT_EQ(json::parse(r["body"].get<std::string>())["api_key"], kKey);
  }
  // The key travels in the body and must not show up in the logs, on the failure path as well as
  // on success.
  for (const auto& [at, line] : logs.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST(TelemetryWorker, EveryEventOfTheCatalogueReachesTheSinkWellFormed) {
  Rig rig;
  Sink sink(rig.dir.path());
  ASSERT_TRUE(sink.up());
  auto t = rig.make(sink.url());
  auto client = util::HttpClient::create();
  ASSERT_TRUE(client);
  const Envelope env = t->envelope_now();
  Bucket bucket;
  bucket.perf = {Perf{.audio_s = 1.2f, .chars = 3, .tier = "fast", .model_key = "m", .language_setting = "detect"}};
  bucket.memory = {MemoryRow{.app_footprint_mb = 10, .model_key = "m"}};
  std::deque<Pending> queue;
  // One event from each of eight builders, with timestamps written with no fraction and with one,
  // six and nine digits. The order matters below, where events are picked by index. Eight events
  // stay under the limit of 50 and make a single batch.
  for (json e : {app_launched_event("i", env, "2025-01-01", rfc3339_utc(rig.clock.now())),
                 rollup_event("i", env, "2025-01-01", bucket, "2025-01-02T03:04:05.000006+00:00"),
                 error_event("i", env, {.code = "c", .backend = "b"}, "2025-01-02T03:04:05+00:00"),
                 rivozuv_run_event("i", env, {.engine = "e", .outcome = "failed", .failure_kind = "timeout"}, 1,
                                   "2025-01-02T03:04:05.000000001+00:00"),
                 terms_consent_event("i", {.terms_version = "2", .accepted_at = "2025-01-01T10:00:00.5+00:00"}),
                 pack_interest_event("fresh", env, "2025-01-02T03:04:05+00:00"),
                 try_it_finished_event("i", env, "never", "fn", "skip", "2025-01-02T03:04:05+00:00"),
                 feedback_failed_event("i", env, "upload", 502, false, "2025-01-02T03:04:05+00:00")}) {
    push_pending(queue, {.event = e});
  }
  LogCapture logs(rig.clock);
  ASSERT_TRUE(t->flush_all(&*client, queue, 0));
  auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["json_ok"] && records[0]["sorted"] && records[0]["timestamps_ok"]) << records[0].dump();
  auto body = json::parse(records[0]["body"].get<std::string>());
  ASSERT_EQ(body["batch"].size(), 8u);
  EXPECT_EQ(body["batch"][0]["properties"]["ram_gb"], 16);
  // The fifth event above. Its builder is given no envelope, so it must carry no device or version
  // properties, and its timestamp is the moment of acceptance, not the time of sending.
  const json& consent = body["batch"][4];
  EXPECT_EQ(consent["timestamp"], "2025-01-01T10:00:00.5+00:00");
  EXPECT_EQ(consent["properties"]["accepted_at"], "2025-01-01T10:00:00.5+00:00");
  EXPECT_FALSE(consent["properties"].contains("ram_gb"));
  EXPECT_FALSE(consent["properties"].contains("app_version"));
  for (const auto& [at, line] : logs.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST(TelemetryWorker, DeliveryAndTheGateRetireDurableEntries) {
  Rig rig;
  Sink sink(rig.dir.path());
  ASSERT_TRUE(sink.up());
  auto t = rig.make(sink.url());
  auto client = util::HttpClient::create();
  ASSERT_TRUE(client);
  const Envelope env = t->envelope_now();
  // Gives the store the durable entries that the queued events refer to by date or key. A queued
  // event is a copy of such an entry, and what becomes of the event decides whether the entry
  // goes.
  t->with_store([](Store& s) {
    s.heartbeats = {"2025-01-09", "2025-01-10"};
    s.consent_pending = {{.terms_version = "1", .accepted_at = "2025-01-09T08:00:00+00:00"}};
    s.rollup["2025-01-08"] = Bucket{};
    s.rollup["2025-01-09"] = Bucket{};
  });

  // Both switches off: the rollup and the heartbeat are dropped unsent; the
  // rollup is retired for good, the heartbeat stays for a later pass.
  t->with_store([](Store& s) { s.enabled = s.performance_enabled = false; });
  std::deque<Pending> queue;
  push_pending(queue, {.rollup_date = "2025-01-08", .event = rollup_event("i", env, "2025-01-08", {}, "t")});
  push_pending(queue, {.heartbeat_date = "2025-01-09", .event = app_launched_event("i", env, "2025-01-09", "t")});
  LogCapture logs(rig.clock);
  ASSERT_TRUE(t->flush_all(&*client, queue, 0));
  EXPECT_TRUE(sink.records().empty());
  // A flush that drops the events is still a success: it returns true and posts nothing. The time
  // is 0 because the clock does not move in this test.
  EXPECT_EQ(logs.lines(), (Timeline{{0, "telemetry: a statistics switch is off; dropped 2 queued event(s) unsent"}}));
  // Read back from disk, so the check covers what a restart would find and not just the store in
  // memory.
  auto on_disk = Store::load_from(t->path());
  EXPECT_FALSE(on_disk.rollup.contains("2025-01-08"));
  EXPECT_TRUE(on_disk.rollup.contains("2025-01-09"));
  EXPECT_EQ(on_disk.heartbeats, (std::vector<std::string>{"2025-01-09", "2025-01-10"}));

  // Switches on: delivery retires each kind.
  t->with_store([](Store& s) { s.enabled = s.performance_enabled = true; });
  push_pending(queue, {.rollup_date = "2025-01-09", .event = rollup_event("i", env, "2025-01-09", {}, "t")});
  push_pending(queue, {.heartbeat_date = "2025-01-09", .event = app_launched_event("i", env, "2025-01-09", "t")});
  // The consent entry is found by this key, the time of acceptance. The event here carries no
  // terms version, and the stored entry is retired all the same.
  push_pending(queue, {.consent_key = "2025-01-09T08:00:00+00:00",
                       .event = terms_consent_event("i", {.accepted_at = "2025-01-09T08:00:00+00:00"})});
  ASSERT_TRUE(t->flush_all(&*client, queue, 0));
  EXPECT_EQ(sink.batch_sizes(), (std::vector<size_t>{3}));
  on_disk = Store::load_from(t->path());
  EXPECT_TRUE(on_disk.rollup.empty());
  // The heartbeat of 2025-01-10 was not queued, so delivering its neighbour must leave it in
  // place.
  EXPECT_EQ(on_disk.heartbeats, (std::vector<std::string>{"2025-01-10"}));
  EXPECT_TRUE(on_disk.consent_pending.empty());
}

TEST(TelemetryWorker, WithoutClientOrKeyTheQueueIsDiscarded) {
  Rig rig;
  auto t = rig.make("http://127.0.0.1:9/batch", std::nullopt);
  auto client = util::HttpClient::create();
  ASSERT_TRUE(client);
  std::deque<Pending> queue;
  push_pending(queue, {.event = std::get<ReadyEvent>(ready(1)).event});
  // A client without a key comes first, then a key without a client. In both cases the queue ends
  // up empty, unlike after a failed send, which keeps its batch for a retry.
  EXPECT_TRUE(t->flush_all(&*client, queue, 0));
  EXPECT_TRUE(queue.empty());
  auto keyed = rig.make("http://127.0.0.1:9/batch");
  push_pending(queue, {.event = std::get<ReadyEvent>(ready(1)).event});
  EXPECT_TRUE(keyed->flush_all(nullptr, queue, 0));
  EXPECT_TRUE(queue.empty());
}

// An address that cannot be used is handled like any other failed send: it takes an attempt and
// stays queued for the retry. No sink is needed because the request fails before it leaves.
TEST(TelemetryWorker, EmptyEndpointFailsEverySend) {
  Rig rig;
  auto t = rig.make("");
  ScriptedSource source(rig.clock, rig.day, script(jobs(1), wait_out()));
  LogCapture logs(rig.clock);
  t->run_worker(source);
  EXPECT_EQ(logs.lines(),
            (Timeline{{5, "telemetry: batch of 1 send failed (attempt 1): invalid url: empty url"},
                      // the closing channel's one last flush, as the pending retry's attempt
                      {5, "telemetry: batch of 1 send failed (attempt 2): invalid url: empty url"}}));
}

TEST(TelemetryWorker, RuntimeFailureDiscardsEveryJob) {
  Rig rig;
  Sink sink(rig.dir.path());
  ASSERT_TRUE(sink.up());
  TelemetryOptions o{.path = rig.dir.path() / "telemetry.toml", .endpoint = sink.url(), .project_key = kKey,
                     .clock = &rig.clock};
  // Makes the worker's setup fail. The script then offers 60 jobs, more than the 50 that would
  // normally go at once, and neither the handler nor the sink may see one of them.
  o.build_runtime = [] { return false; };
  size_t handled = 0;
  o.handle_job = [&](Telemetry&, Job, std::deque<Pending>&) { ++handled; };
  Telemetry t(std::move(o));
  ScriptedSource source(rig.clock, rig.day, script(jobs(60), wait_out(2)));
  LogCapture logs(rig.clock);
  t.run_worker(source);
  EXPECT_EQ(handled, 0u);
  EXPECT_TRUE(sink.records().empty());
  EXPECT_EQ(logs.lines(), (Timeline{{0, "telemetry: worker runtime build failed; sends disabled this session"}}));
}

// Holds the worker inside a write while it has the store lock, then lets eight threads enqueue.
// The latch opens after the joins, so an enqueue that needed the lock would show up as a hang and
// not as a wrong count.
TEST(TelemetryWorker, ProducersNeverWaitForAPersistUnderTheStoreLock) {
  // What the worker reaches outlives the test, as the worker does: it is detached.
  struct Held {
    testing::TempDir dir;
    std::latch open_write{1};
    std::atomic<bool> in_write{false};
  };
  auto* held = new Held;
  std::atomic<bool> opened{false};
  TelemetryOptions o{.path = held->dir.path() / "telemetry.toml", .endpoint = "http://127.0.0.1:9/", .project_key = kKey};
  // The hooks capture nothing but the heap object, since the worker may still call them when the
  // test's locals are gone. This one reports success without writing a file.
  o.write_temporary = [held](const fs::path&, std::string_view) -> std::expected<void, util::IoError> {
    held->in_write = true;
    held->open_write.wait();
    return {};
  };
  // One kind of job persists and the others do nothing, so the single VocabularyCounts below
  // blocks the worker and the memory samples merely fill the queue behind it.
  o.handle_job = [](Telemetry& t, Job job, std::deque<Pending>&) {
    if (std::holds_alternative<VocabularyCounts>(job)) t.with_store([&](Store& s) { t.persist_ok(s); });
  };
  // Never dropped, as the process's handle is: its worker is detached.
  auto* t = new Telemetry(std::move(o));
  ASSERT_TRUE(t->start_worker());
  // A second start is refused while the first worker runs.
  EXPECT_FALSE(t->start_worker());
  t->try_enqueue(VocabularyCounts{});
  // The producers may start only once the worker is known to be in the write. Otherwise they could
  // finish before the lock was taken, and the test would prove nothing.
  const bool writing = brindor::testing::eventually([&] { return held->in_write.load(); });
  // Opens the latch before the assertion leaves the test, so a worker that arrives late does not
  // block for the rest of the process.
  if (!writing) held->open_write.count_down();
  ASSERT_TRUE(writing) << "the worker did not reach the persist of its job";

  std::atomic<int> returned{0};
  std::vector<std::thread> producers;
  for (int i = 0; i < 8; ++i) {
    producers.emplace_back([&] {
      for (int j = 0; j < 100; ++j) t->try_enqueue(MemorySample{});
      if (!opened) ++returned;
    });
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(returned, 8);
  opened = true;
  held->open_write.count_down();
}

TEST(TelemetryWorker, PersistCreatesTheFolderAndNamesAFailedRename) {
  testing::TempDir dir;
  util::ManualClock clock;
  // Neither parent folder exists yet, so persisting has to create both.
  const fs::path path = dir.path() / "a" / "b" / "telemetry.toml";
  Telemetry t({.path = path, .clock = &clock});
  EXPECT_TRUE(t.with_store([&](Store& s) {
    s.install_id = "id-1";
    return t.persist_ok(s);
  }));
  EXPECT_EQ(Store::load_from(path).install_id, "id-1");
  // The data goes to a .tmp file that is renamed over the target, so after a success no .tmp
  // remains.
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "telemetry.toml.tmp"));

  const fs::path blocked = dir.path() / "blocked" / "telemetry.toml";
  // Puts a folder with content where the file should go. The .tmp beside it can be written, but a
  // file cannot be renamed onto a directory, so the rename is the step that fails.
  fs::create_directories(blocked / "inside");
  Telemetry u({.path = blocked, .clock = &clock});
  LogCapture logs(clock);
  EXPECT_FALSE(u.with_store([&](Store& s) { return u.persist_ok(s); }));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "blocked" / "telemetry.toml.tmp"));
  const fs::path tmp = dir.path() / "blocked" / "telemetry.toml.tmp";
  // Only this store's lines: an earlier test's detached worker may still be logging.
  std::vector<std::string> persist_lines;
  for (const auto& [at, line] : logs.lines()) {
    if (line.find(blocked.string()) != std::string::npos) persist_lines.push_back(line);
  }
  ASSERT_EQ(persist_lines.size(), 1u);
  const std::string want_start = fmt::format("telemetry: persist {} failed: rename {} -> {}: ", blocked.string(),
                                             tmp.string(), blocked.string());
  // The comparison stops after the two paths, because what follows is the system's own error text.
  EXPECT_EQ(persist_lines[0].substr(0, want_start.size()), want_start);
}

// Counts this process's sockets on Linux, where the link of such a descriptor reads "socket:" and
// a number.
size_t open_sockets() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor can be closed between the listing and the reading of its link. The error code
    // turns that into a skipped entry instead of an exception.
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++n;
  }
  return n;
}

TEST(TelemetryWorker, ADefaultBuildStartsNoWorkerAndOpensNoSocket) {
  testing::TempHome home;
  // The paths are set up once per process, and an earlier test may have done it already.
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
  ::unsetenv("BRINDOR_POSTHOG_KEY");
  platform::sim::SimSystemFacts facts;
  auto options = Telemetry::build_options(facts, "1.0.0");
  EXPECT_FALSE(options.project_key.has_value());
  // Taken as a baseline, since the test process may hold sockets of its own. What counts is that
  // the number does not grow.
  const size_t sockets = open_sockets();
  Telemetry t(std::move(options));
  EXPECT_FALSE(t.start_worker());
  EXPECT_FALSE(t.worker_started());
  // With no worker to receive them, these calls still have to return without effect.
  for (int i = 0; i < 20; ++i) t.try_enqueue(MemorySample{});
  EXPECT_EQ(open_sockets(), sockets);
}

TEST(TelemetryWorker, ADeveloperBuildTakesTheKeyFromTheEnvironment) {
  testing::TempHome home;
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
  ::setenv("BRINDOR_POSTHOG_KEY", kKey, 1);
  platform::sim::SimSystemFacts facts;
  auto options = Telemetry::build_options(facts, "1.0.0");
  ::unsetenv("BRINDOR_POSTHOG_KEY");
  // The variable is honoured in developer builds and ignored in production ones. The test asks
  // which flavour it was compiled as, so it holds for both.
  if (core::config::flavour() == core::config::Flavour::Production) {
    EXPECT_FALSE(options.project_key.has_value());
  } else {
    EXPECT_EQ(options.project_key, kKey);
  }
}

}  // namespace
}  // namespace brindor::telemetry
