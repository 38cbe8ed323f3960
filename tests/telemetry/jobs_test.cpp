// The worker's handling of every job and the pass, stepped through a table
// on a fake day clock; the store file is read back after every case.
#include "telemetry/jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "util/atomic_write.h"

namespace brindor::telemetry {

// A store shows as its file's text when a comparison fails.
static void PrintTo(const Store& s, std::ostream* os) { *os << "\n" << store_text(s).value_or("(not writable)"); }

namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "phc_TESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB";
// The cases start on this day. Dates before it, such as 2026-09-30, stand for finished days, and
// kDay2 makes this day itself a finished one.
constexpr const char* kDay1 = "2026-10-01";
constexpr const char* kDay2 = "2026-10-02";

// One step of a case: the day clock moves, or a job arrives.
struct Step {
  // Both fields are optional and the driving loop looks at the day first, so a step that set both
  // would move the clock before its job is handled.
  std::optional<std::string> day;
  std::optional<Job> job;
};
Step on(std::string day) { return {.day = std::move(day)}; }
Step job(Job j) { return {.job = std::move(j)}; }

// A Telemetry whose day, writes and directory the test controls. Its hooks capture this rig by
// address, so a Rig must stay where it was built: a moved one would leave the hooks reading the
// old object. Members are destroyed in reverse order, so t, declared last, goes before the
// directory, clock and day it uses.
struct Rig {
  testing::TempDir dir;
  util::ManualClock clock;
  std::string day = kDay1;
  bool writes_fail = false;
  std::unique_ptr<Telemetry> t;

  Rig() {
    // The day clock reads rig.day at the moment it is called, so assigning the field is enough to
    // change the date for the next job.
    TelemetryOptions o{.path = dir.path() / "telemetry.toml",
                       .endpoint = "http://127.0.0.1:9/batch",
                       .project_key = kKey,
                       .day_clock = [this] { return day; },
                       .clock = &clock};
    // The function under test is wired in as the job hook; the tests reach it through
    // t->handle_job, together with the store and write path that Telemetry provides.
    o.handle_job = apply_job;
    // Store writes pass through here, so a test can turn them into a "disk full" error and back by
    // flipping writes_fail. It has to be false while seeding, because seed() requires its write to
    // succeed.
    o.write_temporary = [this](const fs::path& p, std::string_view text) -> std::expected<void, util::IoError> {
      if (writes_fail) return std::unexpected(util::IoError{.message = "disk full"});
      return util::atomic_write(p, text);
    };
    t = std::make_unique<Telemetry>(std::move(o));
  }
  // Returns a copy taken inside with_store, so a comparison works on a snapshot that later jobs
  // don't alter.
  Store store() {
    return t->with_store([](Store& s) { return s; });
  }
  // Replaces the whole store and writes it at once. The file must match before the first job,
  // because cases that change nothing still compare the file with the store at the end. A failed
  // ASSERT_TRUE leaves the lambda alone, not the calling test.
  void seed(const Store& s) {
    t->with_store([&](Store& mine) {
      mine = s;
      ASSERT_TRUE(t->persist_ok(mine));
    });
  }
};

// A queued entry in a word or two: the event and the store entry it stands for.
std::string describe(const Pending& p) {
  // The parts are appended in a fixed order, so the strings in the tables must follow it: event,
  // rollup date, heartbeat date, consent, repeats. An error adds its code instead, as in
  // "error_event paste_failed".
  std::string out = p.event.value("event", std::string("?"));
  if (p.rollup_date) out += " " + *p.rollup_date;
  if (p.heartbeat_date) out += " " + *p.heartbeat_date;
  if (p.consent_key) out += " consent";
  const auto& props = p.event.value("properties", nlohmann::json::object());
  // The suffix appears whenever the property exists, even for 0. A bare "rivozuv_run" in a table
  // therefore claims that the event carries no repeats at all.
  if (props.contains("repeats")) out += fmt::format(" repeats={}", props["repeats"].get<int>());
  // True just when nothing was appended above, so the code is added to plain error events and to
  // no other entry.
  if (out == "error_event") out += " " + props.value("code", std::string());
  return out;
}

PerfSample sample() {
  PerfSample s;
  s.model_state = "resident";
  s.memory_pressure = "warning";
  s.model_key = "base.en";
  s.language_setting = "fr";
  s.backend_ms = 120;
  s.audio_s = 1.5f;
  s.chars = 12;
  s.snippet_expansions = 2;
  s.dictionary_words = 40;
  return s;
}

// The row that sample() must become. Its tier comes from the dictation's model_tier, while the
// sample's snippet and dictionary counts are missing here because they land on the bucket. Another
// outcome, such as "empty", marks filler rows that can be told apart from a fresh one.
Perf perf_of_sample(std::string outcome = "success") {
  Perf p;
  p.outcome = std::move(outcome);
  p.audio_s = 1.5f;
  p.chars = 12;
  p.backend_ms = 120;
  p.model_state = "resident";
  p.memory_pressure = "warning";
  p.tier = "fast";
  p.model_key = "base.en";
  p.language_setting = "fr";
  return p;
}

// Passing nullopt gives a dictation that has labels but no figures; the default argument builds a
// fresh sample at every call.
DictationOutcome dictation(std::optional<PerfSample> s = sample()) {
  return DictationOutcome{.backend = "local", .model_tier = "fast", .sample = std::move(s)};
}

RivozuvRunReport run(std::string outcome) {
  return RivozuvRunReport{.engine = "relay", .engine_kind = "cloud", .outcome = std::move(outcome), .duration_s = 3};
}

// The starting point of the table: both switches on and an install id present. A case that tests a
// gate takes one of these away, so whatever is then missing is due to that gate.
Store usual() {
  Store s;
  s.enabled = true;
  s.performance_enabled = true;
  s.install_id = "id-1";
  return s;
}

// One table row. The given function edits usual(), and change edits a copy of the result, so a
// case spells out just the difference its steps make. The queued strings are in the form
// describe() gives, in queue order.
struct Case {
  std::string name;
  std::function<void(Store&)> given;
  std::vector<Step> steps;
  std::function<void(Store&)> change;  // what the steps do to the given store
  std::vector<std::string> queued;
};

TEST(TelemetryJobs, EveryJobAgainstSwitchesAndBucketState) {
  // Used as change, this is a strong claim: the store must equal the given one in every field,
  // with no bucket created on the side.
  const auto none = [](Store&) {};
  const std::vector<Case> cases = {
      {"a dictation lands its labels, counts and row", none, {job(dictation())},
       [](Store& s) {
         // Indexing creates the bucket, so the expectation includes that the first dictation of a
         // day opens one under the current date.
         Bucket& b = s.rollup[kDay1];
         b.backend = "local";
         b.model_tier = "fast";
         b.snippet_expansions = 2;
         b.dictionary_words = 40;
         b.perf = {perf_of_sample()};
       },
       {}},
      {"the 501st sample only raises perf_dropped; its labels still land",
       [](Store& s) {
         // Fills the day to its limit with "empty" rows and an old label. The extra "success" row
         // must not replace one of them, while "older" must give way to "local".
         s.rollup[kDay1].perf.assign(kPerfRowsPerDay, perf_of_sample("empty"));
         s.rollup[kDay1].backend = "older";
       },
       {job(dictation())},
       [](Store& s) {
         // The rows are left as given, so the list must stay at its limit; the lost sample is
         // visible in the counter alone.
         Bucket& b = s.rollup[kDay1];
         b.perf_dropped = 1;
         b.backend = "local";
         b.model_tier = "fast";
         b.snippet_expansions = 2;
         b.dictionary_words = 40;
       },
       {}},
      {"usage off blanks language, snippets and dictionary size",
       [](Store& s) { s.enabled = false; },
       {job(dictation())},
       [](Store& s) {
         // Performance is still on, so the row is kept, but its "fr" is blanked and the sample's 2
         // expansions and 40 words don't reach the bucket.
         Bucket& b = s.rollup[kDay1];
         b.backend = "local";
         b.model_tier = "fast";
         Perf p = perf_of_sample();
         p.language_setting.clear();
         b.perf = {p};
       },
       {}},
      {"a dictation without a sample sets only the labels", none, {job(dictation(std::nullopt))},
       [](Store& s) {
         // The bucket is opened all the same; without a sample there is no row and there are no
         // counts to set.
         s.rollup[kDay1].backend = "local";
         s.rollup[kDay1].model_tier = "fast";
       },
       {}},
      {"performance off discards dictations, downloads, memory and permissions",
       [](Store& s) {
         s.performance_enabled = false;
         // The bucket must exist here. Memory and permission jobs change nothing without one, so
         // an empty store would pass even if the performance switch were ignored.
         s.rollup[kDay1];
       },
       {job(dictation()), job(ModelDownloadStep{.model_key = "m", .phase = "started"}), job(MemorySample{}),
        job(PermissionStates{.microphone = true})},
       none, {}},
      {"usage off discards the vocabulary jobs",
       [](Store& s) { s.enabled = false; },
       {job(VocabularyCounts{1, 2}), job(RivozuvCounters{{{"accepted_term", 1}}, "0-7"}), job(RivozuvProfile{true})},
       none, {}},
      {"download durations: -1, NaN and infinity absent, 100,000 s kept as a day", none,
       {job(ModelDownloadStep{.model_key = "m", .phase = "completed", .duration_s = -1.0}),
        job(ModelDownloadStep{.model_key = "m", .phase = "completed", .duration_s = std::nan("")}),
        job(ModelDownloadStep{.model_key = "m", .phase = "completed",
                              .duration_s = std::numeric_limits<double>::infinity()}),
        job(ModelDownloadStep{.model_key = "m", .phase = "completed", .duration_s = 100'000.0}),
        job(ModelDownloadStep{.model_key = "m", .phase = "completed", .duration_s = 12.25})},
       [](Store& s) {
         auto& d = s.rollup[kDay1].downloads;
         // An unusable duration costs the figure, not the row: the steps with -1, NaN and infinity
         // each still leave a "completed" entry.
         for (int i = 0; i < 3; ++i) d.push_back({.key = "m", .phase = "completed"});
         // 100,000 s is cut to 24 * 3,600 = 86,400 s. The next value, 12.25, passes unchanged and
         // is exact as a 32-bit float.
         d.push_back({.key = "m", .phase = "completed", .duration_s = 86'400.0f});
         d.push_back({.key = "m", .phase = "completed", .duration_s = 12.25f});
       },
       {}},
      {"a started step keeps no source nor fallback; a finished one bounds its source", none,
       {job(ModelDownloadStep{.model_key = "m", .phase = "started", .source = "bundle", .fallback = true}),
        job(ModelDownloadStep{.model_key = "m", .phase = "failed", .source = "Bundle", .fallback = true})},
       [](Store& s) {
         // The first step loses both "bundle" and its fallback flag because it has just started.
         // The second keeps its flag, but "Bundle" with a capital is not a known source and
         // becomes "none".
         s.rollup[kDay1].downloads = {{.key = "m", .phase = "started"},
                                      {.key = "m", .phase = "failed", .source = "none", .fallback = true}};
       },
       {}},
      {"the 51st download only raises download_dropped",
       [](Store& s) { s.rollup[kDay1].downloads.assign(kDownloadRowsPerDay, {.key = "m", .phase = "started"}); },
       {job(ModelDownloadStep{.model_key = "m", .phase = "started"})},
       [](Store& s) { s.rollup[kDay1].download_dropped = 1; }, {}},
      {"a memory row before today's bucket is dropped", none, {job(MemorySample{MemoryRow{.app_footprint_mb = 3}})},
       none, {}},
      {"a memory row joins today's bucket with its key bounded, up to 300",
       [](Store& s) { s.rollup[kDay1].memory.assign(kMemoryRowsPerDay - 1, MemoryRow{}); },
       {job(MemorySample{MemoryRow{.app_footprint_mb = 3, .model_key = "Big Model"}}),
        job(MemorySample{MemoryRow{.app_footprint_mb = 4}})},
       [](Store& s) { s.rollup[kDay1].memory.push_back(MemoryRow{.app_footprint_mb = 3, .model_key = "unknown"}); },
       {}},
      {"permission states update only an existing bucket, and only what they carry",
       [](Store& s) { s.rollup[kDay1].event_tap_ok = true; },
       {job(PermissionStates{.microphone = false, .accessibility = std::nullopt, .event_tap_ok = std::nullopt})},
       [](Store& s) { s.rollup[kDay1].mic_permission = false; }, {}},
      {"permission states without a bucket change nothing", none, {job(PermissionStates{.microphone = true})}, none,
       {}},
      {"vocabulary counts saturate at the 32-bit maximum",
       [](Store& s) { s.rollup[kDay1].rivozuv_accepted = UINT32_MAX - 1; },
       {job(VocabularyCounts{5, 7}), job(RivozuvProfile{true})},
       [](Store& s) {
         // One below the maximum plus 5 would wrap round to 3 in 32 bits; it stops at the maximum
         // instead. The dismissed count is a plain 0 + 7.
         s.rollup[kDay1].rivozuv_accepted = UINT32_MAX;
         s.rollup[kDay1].rivozuv_dismissed = 7;
         s.rollup[kDay1].rivozuv_profile_present = true;
       },
       {}},
      {"unknown counter names and ages are ignored",
       [](Store& s) { s.rollup[kDay1].rivozuv_optin_age = "8-30"; },
       {job(RivozuvCounters{{{"accepted_term", 3}, {"accepted_everything", 9}}, "8-31"}),
        job(RivozuvCounters{{{"accepted_term", 1}}, "91+"})},
       [](Store& s) {
         // 3 + 1 from the two jobs. The unknown name adds no entry, and "8-31" leaves the stored
         // "8-30" alone until the valid "91+" replaces it.
         s.rollup[kDay1].rivozuv = {{"accepted_term", 4}};
         s.rollup[kDay1].rivozuv_optin_age = "91+";
       },
       {}},
      {"a counter at the TOML ceiling plus one stays there",
       [](Store& s) { s.rollup[kDay1].rivozuv["dismissed_rule"] = kCounterCeiling; },
       {job(RivozuvCounters{{{"dismissed_rule", 1}, {"accepted_rule", UINT64_MAX}}, std::nullopt})},
       [](Store& s) { s.rollup[kDay1].rivozuv["accepted_rule"] = kCounterCeiling; }, {}},
      {"an error becomes an event; none without an install id", none,
       {job(ErrorReport{.code = "paste_failed", .backend = "local"})}, none, {"error_event paste_failed"}},
      {"no install id: no error, no run event", [](Store& s) { s.install_id.clear(); },
       {job(ErrorReport{.code = "x", .backend = "local"}), job(run("failed"))}, none, {}},
      {"two failed runs in a day give one event; the next carries repeats 1", none,
       {job(run("failed")), job(run("timeout")), job(run("completed")), job(run("failed"))},
       [](Store& s) {
         // The first failure is reported and the timeout on the same day is just counted. The
         // completed run is reported with that count and resets it, so the last failure brings it
         // back to 1.
         s.rivozuv_failure_date = kDay1;
         s.rivozuv_failure_repeats = 1;
       },
       {"rivozuv_run", "rivozuv_run repeats=1"}},
      {"a failure on a later day is reported and carries the day's repeats",
       [](Store& s) {
         // Two failures were held back on the first day. The first failure of the next day takes
         // them along as repeats=2, then starts its own day at 0.
         s.rivozuv_failure_date = kDay1;
         s.rivozuv_failure_repeats = 2;
       },
       {on(kDay2), job(run("no_connection"))}, [](Store& s) {
         s.rivozuv_failure_date = kDay2;
         s.rivozuv_failure_repeats = 0;
       },
       {"rivozuv_run repeats=2"}},
      {"a calibration is discarded", none, {job(CalibrationCompleted{.clip_count = 4})}, none, {}},
      {"a ready event is gated on arrival and pushed whole",
       [](Store& s) { s.enabled = false; },
       {job(ReadyEvent{nlohmann::json{{"event", "try_it_finished"}, {"properties", {{"x", 1}}}}}),
        job(ReadyEvent{nlohmann::json{{"event", "pack_interest"}, {"properties", {{"x", 1}}}}})},
       none, {"pack_interest"}},
      {"a pass with an empty install id queues nothing, not even consents",
       [](Store& s) {
         // The consent stays pending in the store, so it is still there for a pass that finds an
         // install id.
         s.install_id.clear();
         s.consent_pending = {{"v1", "2026-10-01T08:00:00.000+00:00", true, true}};
       },
       {job(Pass{})}, none, {}},
      {"usage off: no heartbeat; consents and finished days whatever the switches",
       [](Store& s) {
         s.enabled = false;
         s.performance_enabled = false;
         s.consent_pending = {{"v1", "2026-10-01T08:00:00.000+00:00", true, false}};
         // A day before today counts as finished and is queued; the bucket for kDay1 is today's
         // and stays out. Queuing takes nothing from the store, so the second pass meets the same
         // entries and must not add them again.
         s.rollup["2026-09-30"];
         s.rollup[kDay1];
       },
       {job(Pass{}), job(Pass{})}, none, {"terms_consent consent", "dictation_daily_rollup 2026-09-30"}},
      {"passes over a date change queue nothing twice and never roll up today",
       [](Store& s) {
         // Three states of a day: finished and unsent, finished and already sent, and still
         // running. The last becomes finished once the clock moves to kDay2, and is queued by the
         // next pass.
         s.rollup["2026-09-29"];
         s.rollup["2026-09-30"].sent = true;
         s.rollup[kDay1];
       },
       {job(Pass{}), job(Pass{}), on(kDay2), job(Pass{}), job(Pass{})},
       [](Store& s) {
         // Nothing is delivered in this test, so both heartbeats stay listed in the store after
         // they were queued.
         s.last_launch_date = kDay2;
         s.heartbeats = {kDay1, kDay2};
       },
       {"app_launched 2026-10-01", "dictation_daily_rollup 2026-09-29", "app_launched 2026-10-02",
        "dictation_daily_rollup 2026-10-01"}},
      {"a heartbeat never delivered is queued again once it left the queue",
       [](Store& s) {
         // Today is already marked as launched, so the pass adds no new heartbeat; both queued
         // entries come from the stored list, which the empty queue doesn't hold yet.
         s.last_launch_date = kDay1;
         s.heartbeats = {"2026-09-28", kDay1};
       },
       {job(Pass{})}, none, {"app_launched 2026-09-28", "app_launched 2026-10-01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Store given = usual();
    c.given(given);
    rig.seed(given);
    // Lives for the whole case, so later steps see what earlier ones queued. The checks on double
    // queuing depend on this.
    std::deque<Pending> queue;
    for (const auto& step : c.steps) {
      if (step.day) rig.day = *step.day;
      if (step.job) rig.t->handle_job(*step.job, queue);
    }
    Store want = given;
    c.change(want);
    const Store got = rig.store();
    EXPECT_EQ(got, want);
    std::vector<std::string> described;
    for (const auto& p : queue) described.push_back(describe(p));
    // Comparing vectors checks the order of the entries as well as their content.
    EXPECT_EQ(described, c.queued);
    // Whatever changed was written.
    EXPECT_EQ(Store::load_from(rig.t->path()), got);
  }
}

TEST(TelemetryJobs, AHeartbeatWhoseWriteFailsIsUndoneAndTriedAgain) {
  Rig rig;
  Store given = usual();
  // The last launch lies a day back, so a pass on kDay1 has a heartbeat to add and therefore
  // something to write.
  given.last_launch_date = "2026-09-30";
  rig.seed(given);
  rig.writes_fail = true;
  std::deque<Pending> queue;
  rig.t->handle_job(Pass{}, queue);
  // The whole store must be rolled back, the launch date included. If that date stayed at today,
  // the next pass would take the heartbeat as done and skip it.
  EXPECT_EQ(rig.store(), given);
  // An entry may be queued only after its store entry has been written; otherwise an event could
  // be sent of which the file knows nothing.
  EXPECT_TRUE(queue.empty());
  rig.writes_fail = false;
  rig.t->handle_job(Pass{}, queue);
  // Exactly one date: the failed attempt must not leave a second copy behind.
  EXPECT_EQ(rig.store().heartbeats, std::vector<std::string>{kDay1});
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(describe(queue.front()), "app_launched 2026-10-01");
}

TEST(TelemetryJobs, ACounterAtTheCeilingIsWrittenAsAnyTomlReaderReadsIt) {
  Rig rig;
  rig.seed(usual());
  std::deque<Pending> queue;
  // The first job exceeds what a signed 64-bit TOML integer can hold and is cut to the ceiling.
  // The second then adds 1 to a full counter, which must stay put.
  rig.t->handle_job(RivozuvCounters{{{"accepted_standing", UINT64_MAX}}, std::nullopt}, queue);
  rig.t->handle_job(RivozuvCounters{{{"accepted_standing", 1}}, std::nullopt}, queue);
  const auto python = platform::posix::find_program("python3");
  // The skip ends the test here, so without python3 the read through Store::load_from at the end
  // doesn't run either.
  if (!python) GTEST_SKIP() << "python3 is not installed; tomllib cannot read the file";
  // The date in the script is kDay1 written out, the day the rig starts on; the two must change
  // together. With -c, sys.argv[1] is the first argument after the script, here the store's path.
  static constexpr const char* kScript =
      "import sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "print(d['rollup']['2026-10-01']['rivozuv']['accepted_standing'])\n";
  auto run = platform::posix::run_tool(*python, {"-c", kScript, rig.t->path().string()},
                                       platform::posix::minimal_environment(), std::chrono::seconds(30));
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->status.code, 0);
  // Python integers have no upper limit, so the printed digits are exactly those in the file;
  // print adds the newline.
  EXPECT_EQ(run->output, fmt::format("{}\n", kCounterCeiling));
  EXPECT_EQ(Store::load_from(rig.t->path()).rollup.at(kDay1).rivozuv.at("accepted_standing"), kCounterCeiling);
}

}  // namespace
}  // namespace brindor::telemetry
