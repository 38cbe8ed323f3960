// The discovery command's body: the cloud driver against a loopback HTTPS
// relay with a stepped clock and a scripted idle time, the one-run-at-a-time
// flag, and the choice of the local run when there is no route.
#include "rivozuv_cloud/discovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/paths.h"
#include "dictionary/route.h"
#include "history/history.h"
#include "https_peer.h"
#include "log_capture.h"
#include "paths_once.h"
#include "rivozuv_cloud/history_hooks.h"
#include "rivozuv_cloud/settle.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/suggestions.h"
#include "run_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud::discovery {
namespace {

namespace fs = std::filesystem;
using namespace rivozuv_cloud::testing;  // NOLINT: the run fixture
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::TempHome;
using brindor::testing::write_file;
using util::Json;
using brindor::testing::eventually;

// Runs the discovery entry points against a temporary data directory and an in-process HTTPS peer,
// then compares the reply with what reached the disk, the peer and the stats. The base fixture
// writes history, consent and the switch, and builds an Env whose idle callbacks read fixture
// members, so a test can change them between calls. A test scripts the peer before it starts a run
// that may send. The derived fixture gives a relay text that yields no route and a recogniser held
// at a gate, which lets a test act while a run is in progress. The last tests check the age
// buckets and the run flag on their own.
class NoKeys final : public KeySource {
 public:
  std::optional<std::string> keychain() override { return std::nullopt; }
};

class RecordingStats final : public review::ReviewStats {
 public:
  // Counts pile up over calls, while bucket keeps just the latest age; a later call without an age
  // would clear it.
  void record_rivozuv_counts(std::vector<Count> c, std::optional<std::string> age) override {
    counts.insert(counts.end(), c.begin(), c.end());
    bucket = std::move(age);
  }
  void vocabulary_counts(uint32_t, uint32_t) override {}
  void run_event(const review::RunEvent& e) override { events.push_back(e); }
  void profile_present(bool p) override { profiles.push_back(p); }
  std::vector<Count> counts;
  std::optional<std::string> bucket;
  std::vector<review::RunEvent> events;
  std::vector<bool> profiles;
};

// The answer of a model that proposes one correction grounded in the first new dictation.
std::string proposal_answer() {
  // The heard phrase must occur in the rows that SetUp writes, and the evidence id must name one
  // of them; a change to either text breaks the tests that expect a queued candidate.
  const Json object = {{"dictionary_pairs",
                        {{{"heard", "cooper netties"},
                          {"meant", "Kubernetes"},
                          {"confidence", 0.9},
                          {"evidence_ids", {"t-0001"}},
                          {"reason", "a product name"}}}},
                       {"dictionary_terms", Json::array()}};
  // The proposal goes in as dumped text, so the peer's body is JSON that carries another JSON
  // document as a string.
  return model_answer(object.dump(), "end_turn", usage_40k()).dump();
}

// Each test gets its own instance, so the peer's request list, the recorded stats and the data
// directory start fresh.
class CloudDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    init_paths_once();
    // GTEST_SKIP returns from SetUp and the test body does not run, so without a peer the members
    // set further down, such as history, stay unset.
    if (!peer.failure().empty()) GTEST_SKIP() << "no loopback HTTPS peer: " << peer.failure();
    data = core::paths::app_data_dir();
    fs::create_directories(data);
    dictionary::route::open_at_launch(route, data, [] { return int64_t{1'772'366'400'000}; });
    // The hook is filled in before History is constructed from hooks, so the constructor already
    // sees it.
    hooks.keep_history = [] { return true; };
    history = std::make_unique<history::History>(data / "history.jsonl", hooks);
    clock.set(util::SystemTime(std::chrono::seconds(kNow)));
    history_of({"we deploy to the cooper netties cluster today", "the cooper netties pods restarted"});
    consent_and_switch(true, true);
  }

  // Opening the stream truncates the file, so a second call replaces the earlier rows. Rows are a
  // minute apart from an hour before kNow: row 0 at kNow - 3600, row 1 at kNow - 3540. Up to 60
  // rows stay in the past; a row 60 would fall on kNow itself.
  void history_of(const std::vector<std::string>& texts) {
    std::ofstream out(data / "history.jsonl");
    for (size_t i = 0; i < texts.size(); ++i) {
      history::HistoryEntry e;
      e.ts = kNow - 3600 + static_cast<int64_t>(i) * 60;
      e.text = texts[i];
      e.backend = "local";
      out << *history::history_line(e) << "\n";
    }
  }
  // Starts from a default CloudState, so every call also wipes what an earlier run saved. No
  // consent is an unset consented_at; optin_day is written either way.
  void consent_and_switch(bool consent, bool enabled) {
    CloudState s;
    if (consent) s.consented_at = "2026-03-10T09:00:00+01:00";
    s.optin_day = "2026-03-10";
    // Held across the state write, as in the withdrawal test further down, so that state writers
    // take turns.
    std::lock_guard lock(state_write_lock());
    ASSERT_TRUE(write_state_at(data / kStateFile, s));
    write_file(data / "secrets.toml", enabled ? "[vocab]\nrivozuv_enabled = true\n" : "[vocab]\n");
  }

  // An empty relay selects the scripted peer; other text is passed on unchanged as the relay
  // address. The key source and the environment lookup both answer nothing, so the relay is the
  // one route a test can offer.
  Env env(std::string relay = "") {
    Endpoints e{.relay_url = relay.empty() ? peer.base() + "/script/relay" : relay,
                .ca_file = peer.ca_file().string(),
                .timeout = std::chrono::seconds(20)};
    return Env{.data_dir = data,
               .bundle_id = std::string(core::bundle::kDeveloperId),
               .keys = std::make_shared<NoKeys>(),
               .endpoints = e,
               .env_lookup = [](std::string_view) { return std::optional<std::string>(); },
               .dev_build = true,
               .dictionary = route,
               .history = *history,
               .recorder_idle = [this] { return recorder_idle; },
               .idle_seconds = [this] { return idle(); },
               .clock = clock,
               .zone = std::make_shared<FixedZone>(3600),
               .word_source = std::make_shared<InstantWords>(),
               .stats = stats,
               .sidecar = {},
               .progress = {},
               .local_record = {}};
  }

  std::string state_text_now() const { return read_file(data / kStateFile); }

  // Members are built in this order and destroyed in reverse. The peer takes scratch's path, so
  // scratch must stand above it and outlive it.
  TempHome home;
  TempDir scratch;
  HttpsPeer peer{scratch.path()};
  fs::path data;
  dictionary::route::Route route;
  history::LaunchHooks hooks;
  std::unique_ptr<history::History> history;
  util::ManualClock clock;
  RecordingStats stats;
  bool recorder_idle = true;
  // 400 seconds lies above the 300 that a tick needs, so a test that does not care about idleness
  // passes that check.
  std::function<double()> idle = [] { return 400.0; };
};

// Covers each half missing in turn: the switch without consent, then consent without the switch.
// The file text is compared whole, so even a rewrite that changed one field would show.
TEST_F(CloudDriver, WithoutConsentOrSwitchItAsksForConsentAndWritesNothing) {
  for (auto [consent, enabled] : {std::pair{false, true}, std::pair{true, false}}) {
    consent_and_switch(consent, enabled);
    const std::string before = state_text_now();
    const auto reply = run_discovery(env(), true, false);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["refused"], "needs_consent");
    EXPECT_EQ(state_text_now(), before);
  }
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(stats.events.empty());
}

TEST_F(CloudDriver, ATickRunsOnlyWhenTheRecorderIsIdleAndTheUserAwayFiveMinutes) {
  struct Case {
    bool recorder_idle;
    double idle;
    bool refused;
  };
  peer.script(200, proposal_answer());
  // The limit is inclusive: 299.9 is refused and 300.0 is not. NaN, a negative time and infinity
  // are refused too, so an unusable reading never counts as a user who is away.
  const Case cases[] = {{false, 1000, true},  {true, 299.9, true}, {true, std::nan(""), true}, {true, -5, true},
                        {true, INFINITY, true}, {true, 300.0, false}};
  for (const auto& c : cases) {
    recorder_idle = c.recorder_idle;
    idle = [v = c.idle] { return v; };
    const auto reply = run_discovery(env(), false, true);
    ASSERT_TRUE(reply) << reply.error();
    // A missing "refused" reads as an empty string. A case that gets past the idle check may still
    // be refused for another reason; only "not_idle" matters here.
    EXPECT_EQ(reply->value("refused", "") == "not_idle", c.refused) << c.idle << " " << reply->dump();
  }
  // A press never asks.
  recorder_idle = false;
  const auto pressed = run_discovery(env(), true, false);
  ASSERT_TRUE(pressed);
  EXPECT_NE(pressed->value("refused", ""), "not_idle");
}

// The relay text is no usable address and neither key source has a key, so no route is left. The
// refusal comes back as a normal reply, not as an error, and the state file keeps its text.
TEST_F(CloudDriver, NoRouteAnswersNoKey) {
  const std::string before = state_text_now();
  const auto reply = run_discovery(env("not a relay"), true, false);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["refused"], "no_key");
  EXPECT_EQ(state_text_now(), before);
}

TEST_F(CloudDriver, ACompletedRunSavesTheStateWritesTheQueueAndLogsItsLine) {
  LogCapture log;
  peer.script(200, proposal_answer());
  const auto reply = run_discovery(env(), true, false);
  ASSERT_TRUE(reply) << reply.error();
  // An ASSERT, because the next line indexes the first request and must not run on an empty list.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_NE(peer.requests()[0].body.find("cooper netties"), std::string::npos);

  const auto queue = read_vocab_suggestions(data);
  ASSERT_TRUE(queue) << reply->dump();
  ASSERT_EQ((*queue)["candidates"].size(), 1u) << queue->dump();
  EXPECT_EQ((*queue)["candidates"][0]["meant"], "Kubernetes");
  const CloudState saved = load_state_at(data / kStateFile);
  EXPECT_EQ(saved.last_outcome, "completed");
  EXPECT_EQ(saved.last_call_day, "2026-03-18");
  // The run saves the whole state again, so the consent given before it has to survive that save.
  EXPECT_EQ(saved.consented_at, "2026-03-10T09:00:00+01:00");
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.find("rivozuv_cloud: run done") != std::string::npos;
  EXPECT_TRUE(logged);
  // The developer build's sent log holds the request.
  EXPECT_TRUE(fs::exists(data / "rivozuv-cloud" / "sent" / "2026-03-18.json"));
  ASSERT_EQ(stats.events.size(), 1u);
  EXPECT_EQ(stats.events[0].outcome, "completed");
  // Opted in on 2026-03-10 and run on 2026-03-18 makes 8 days, the first day of this bucket.
  EXPECT_EQ(stats.bucket, "8-30");
  EXPECT_EQ(stats.profiles, std::vector<bool>{false});
}

// The held reply fixes the order: the request is sent, History changes, then the answer arrives.
// The candidates in that answer may rest on rows that are gone, so the run must not replace the
// queue with them.
TEST_F(CloudDriver, AHistoryDeletionDuringTheCallLeavesTheQueueAsItWas) {
  const Json before = {{"candidates", {{{"heard", "x"}, {"meant", "Y"}, {"evidence_ts", {kNow - 3600}}}}},
                       {"schema_version", 3}};
  ASSERT_TRUE(write_vocab_suggestions_doc(before, data));
  // Taken from the file after the write, so the later check compares exact bytes rather than
  // parsed values.
  const std::string queued = read_file(data / kSuggestionsFile);
  LogCapture log;
  peer.script(200, proposal_answer(), /*hold=*/true);
  std::optional<RunReply> reply;
  std::thread run([&] { reply = run_discovery(env(), true, false); });
  ASSERT_TRUE(eventually([&] { return !peer.requests().empty(); }));
  on_history_rows_deleted(data, {kNow});  // a row the queue does not cite: the queue file stays
  peer.release();
  // The join comes before the first read of reply, which the other thread writes without a lock.
  run.join();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(read_file(data / kSuggestionsFile), queued);
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged |= line.find("rivozuv_cloud: History changed during the call; the queue is left as it was") !=
              std::string::npos;
  }
  EXPECT_TRUE(logged);
  // The call itself succeeded, so its outcome is still saved although the queue was left alone.
  EXPECT_EQ(load_state_at(data / kStateFile).last_outcome, "completed");
}

TEST_F(CloudDriver, AConsentWithdrawnAfterTheStateWasReadSendsNothingAndIsKept) {
  // The idle check of a tick runs after the state was loaded: the user withdraws there.
  std::vector<std::string> long_rows;  // plenty of words for a scheduled run
  // 40 rows of 102 words each give 4080 words, so the run is not turned away for too little text
  // before it reaches the point under test.
  for (int i = 0; i < 40; ++i) {
    std::string text = "cooper netties";
    for (int w = 0; w < 100; ++w) text += " word" + std::to_string(w);
    long_rows.push_back(text);
  }
  history_of(long_rows);
  peer.script(200, proposal_answer());
  recorder_idle = true;
  // The idle callback serves as a hook into the middle of the run. It clears the consent on disk,
  // then returns 600 seconds, which passes the idle check, so the run goes on with a state it read
  // earlier.
  idle = [this] {
    std::lock_guard lock(state_write_lock());
    CloudState withdrawn = load_state_at(data / kStateFile);
    withdrawn.consented_at.reset();
    EXPECT_TRUE(write_state_at(data / kStateFile, withdrawn));
    return 600.0;
  };
  const auto reply = run_discovery(env(), false, true);
  // This ends as an error, unlike consent missing from the start, which gives a reply with
  // "refused" set.
  ASSERT_FALSE(reply) << reply->dump();
  EXPECT_EQ(reply.error(), "rivozuv_cloud_error: state");
  EXPECT_TRUE(peer.requests().empty());
  // Had the run saved its earlier copy of the state, the consent would be back on disk. The next
  // check searches for the time as well as the day, because optin_day legitimately holds the same
  // day.
  EXPECT_EQ(load_state_at(data / kStateFile).consented_at, std::nullopt);
  EXPECT_EQ(state_text_now().find("2026-03-10T09:00:00"), std::string::npos);
}

// A recogniser that answers in-process: each ask waits until the test lets it go.
class GatedSidecar final : public local_discovery::Sidecar {
 public:
  // Shared by the test and the run under mu, with one condition variable for both directions.
  // Neither flag is ever set back to false, so once the gate is open later asks pass straight
  // through.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    bool asked = false;
    unsigned status = 200;
  };
  // Shared ownership, because the run owns and destroys the sidecar while the test goes on using
  // the gate.
  explicit GatedSidecar(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::expected<local_discovery::SidecarReply, std::string> ask(const Json&) override {
    std::unique_lock lock(gate_->mu);
    gate_->asked = true;
    gate_->cv.notify_all();
    // The wait releases mu, which is what lets open_gate take it. The predicate covers a gate
    // opened before the ask.
    gate_->cv.wait(lock, [&] { return gate_->open; });
    const std::string body = gate_->status == 200 ? R"({"candidates":[],"model":"m"})"
                                                  : R"({"code":"cancelled_by_dictation"})";
    return local_discovery::SidecarReply{gate_->status, body};
  }
  void close_held_run() override {}

 private:
  std::shared_ptr<Gate> gate_;
};

class DiscoveryCommand : public CloudDriver {
 protected:
  Env local_env(std::string bundle_id = std::string(core::bundle::kDeveloperId), bool dev = true) {
    Env e = env("no relay here");
    e.bundle_id = std::move(bundle_id);
    e.dev_build = dev;
    // Copies the shared pointer into the factory, so each sidecar it makes waits on the same gate.
    e.sidecar = [gate = gate]() -> std::expected<std::unique_ptr<local_discovery::Sidecar>, std::string> {
      return std::make_unique<GatedSidecar>(gate);
    };
    e.local_record = [](const local_discovery::RunRecord&) {};
    return e;
  }
  void open_gate() {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  }
  // Returns at once if the recogniser was already asked, so it does not matter which thread gets
  // there first.
  void wait_asked() {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->asked; });
  }
  std::shared_ptr<GatedSidecar::Gate> gate = std::make_shared<GatedSidecar::Gate>();
};

TEST_F(DiscoveryCommand, ASecondCallDuringARunAnswersAlreadyRunningAndTheFirstGoesOn) {
  const Env e = local_env();
  std::optional<RunReply> first;
  std::thread run([&] { first = run_vocab_discovery(e, false, std::nullopt); });
  wait_asked();
  // The first run is now blocked inside ask and holds the flag. A second run that reached the
  // recogniser would wait at the same closed gate and the test would hang, so a prompt answer
  // shows that it never started.
  const auto second = run_vocab_discovery(e, true, std::string("tick"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->dump(), R"({"already_running":true,"batches_run":0,"exhausted":false,"result":null})");
  open_gate();
  run.join();
  ASSERT_TRUE(first && *first) << (first ? first->error() : "");
  EXPECT_EQ((**first)["batches_run"], 2);
  EXPECT_EQ((**first)["exhausted"], true);
}

// The gate is open from the start and the 409 makes the first run fail. The second call succeeds
// only if that error path gave the flag back.
TEST_F(DiscoveryCommand, AfterACancelledRunANewCallRuns) {
  gate->status = 409;
  open_gate();
  const Env e = local_env();
  const auto cancelled = run_vocab_discovery(e, false, std::nullopt);
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().find("cancelled_by_dictation"), std::string::npos);
  gate->status = 200;
  const auto again = run_vocab_discovery(e, false, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["batches_run"], 2);
}

TEST_F(DiscoveryCommand, WithoutARouteOnlyADeveloperBuildRunsLocally) {
  open_gate();
  const auto production = run_vocab_discovery(local_env(std::string(core::bundle::kProductionId), false), false, {});
  ASSERT_FALSE(production);
  EXPECT_EQ(production.error(), "Rivozuv vocabulary discovery is only available in Brindor Dev.");
  EXPECT_FALSE(gate->asked);
  // The claim is a temporary that ends with this statement, so the check itself leaves the flag
  // free.
  EXPECT_TRUE(DiscoveryClaim::claim()) << "the refusal kept the flag";
}

TEST_F(DiscoveryCommand, WithARouteTheCloudRunAnswersAndAPressIsOnlyAnExplicitFalse) {
  peer.script(200, proposal_answer());
  Env e = env();
  e.bundle_id = std::string(core::bundle::kDeveloperId);
  // Absent silent: no press, so a scheduled run, which these few words do not allow.
  auto reply = run_vocab_discovery(e, std::nullopt, std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(peer.requests().empty()) << reply->dump();
  reply = run_vocab_discovery(e, false, std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  // The count runs over the whole test, so one request means that the first call sent none.
  EXPECT_EQ(peer.requests().size(), 1u) << reply->dump();
  EXPECT_TRUE(DiscoveryClaim::claim());
}

// Ages are counted to 2026-03-18: 03-11 is 7 days, 02-16 is 30, 02-15 is 31 and 2025-12-17 is 91,
// which pins both sides of the borders. A day in the future falls in the youngest bucket, and text
// not in the padded date form gives no bucket.
TEST(OptinAge, Buckets) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-03-11", "0-7"},  {"2026-03-10", "8-30"}, {"2026-02-16", "8-30"}, {"2026-02-15", "31-90"},
      {"2025-12-17", "91+"},  {"2026-03-20", "0-7"},  {"2026-3-1", std::nullopt}, {"", std::nullopt}};
  for (const auto& [day, want] : cases) EXPECT_EQ(optin_age_bucket(day, "2026-03-18"), want) << day;
}

TEST(DiscoveryClaim, OneRunAtATimeAndTheFlagComesBackOnEveryWayOut) {
  auto first = DiscoveryClaim::claim();
  ASSERT_TRUE(first);
  EXPECT_FALSE(DiscoveryClaim::claim());
  first.reset();
  {
    auto again = DiscoveryClaim::claim();
    ASSERT_TRUE(again);
    // After the move the flag belongs to moved, though again still holds an object. Destroying
    // that object must not free the flag; the end of the block does, through moved.
    auto moved = std::move(*again);
    again.reset();  // the moved-from claim gives nothing back
    EXPECT_FALSE(DiscoveryClaim::claim());
  }
  EXPECT_TRUE(DiscoveryClaim::claim());
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::discovery
