// The switches' store side, the launch pass, consent, delete-my-data, the id
// reset and the gates under which the launch, onboarding and the terms run the pass.
#include "telemetry/control.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_home.h"
#include "telemetry/jobs.h"
#include "util/atomic_write.h"
#include "util/log.h"

namespace brindor::telemetry {

// GoogleTest finds this by argument-dependent lookup when a Store comparison fails, and prints the
// store as text. It has to stay outside the unnamed namespace below, where that lookup would not
// see it.
static void PrintTo(const Store& s, std::ostream* os) { *os << "\n" << store_text(s).value_or("(not writable)"); }

namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "phc_TESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB";
// Fed to the handle through day_clock, so the expected dates are exact whatever day the tests run.
constexpr const char* kToday = "2026-10-01";

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A handle without a worker: its channel's far end is read by the test.
struct Rig {
  // Declared before the handle, so the folder is removed only after the handle is destroyed.
  testing::TempDir dir;
  bool writes_fail = false;
  std::unique_ptr<Telemetry> t;
  util::Receiver<Job> jobs;

  explicit Rig(bool with_key = true) {
    TelemetryOptions o{.path = dir.path() / "telemetry.toml",
                       .endpoint = "http://127.0.0.1:9/batch",
                       .project_key = with_key ? std::optional<std::string>(kKey) : std::nullopt,
                       .day_clock = [] { return std::string(kToday); }};
    // Reads writes_fail at each write, so a test can make the disk fail and recover midway. It
    // captures this, so a Rig must stay where it was built.
    o.write_temporary = [this](const fs::path& p, std::string_view text) -> std::expected<void, util::IoError> {
      if (writes_fail) return std::unexpected(util::IoError{.message = "disk full"});
      return util::atomic_write(p, text);
    };
    t = std::make_unique<Telemetry>(std::move(o));
    if (auto rx = t->open_channel()) jobs = std::move(*rx);
  }
  // Returns a copy, so what a test holds does not change with later calls.
  Store store() {
    return t->with_store([](Store& s) { return s; });
  }
  void given(const std::function<void(Store&)>& f) {
    t->with_store([&](Store& s) { f(s); });
  }
  // Empties the channel as it counts: a second call sees only the jobs queued since the first, and
  // jobs other than Pass are dropped uncounted.
  size_t passes() {
    size_t n = 0;
    while (auto j = jobs.try_recv()) n += std::holds_alternative<Pass>(*j);
    return n;
  }
};

// A store with its fields filled in, so that a reset which clears too much or too little shows up
// in a comparison of the whole store.
Store lived_in() {
  Store s;
  s.enabled = true;
  s.performance_enabled = true;
  s.install_id = "old-id";
  s.install_date = "2026-01-01";
  s.install_reported = true;
  s.last_launch_date = "2026-09-30";
  s.heartbeats = {"2026-09-29", "2026-09-30"};
  s.rivozuv_failure_date = "2026-09-30";
  s.rivozuv_failure_repeats = 3;
  s.consent_pending = {{"v1", "2026-09-01T10:00:00.000+00:00", true, true}};
  s.rollup["2026-09-30"].snippet_expansions = 4;
  return s;
}

TEST(TelemetryControl, DeleteDataKeepsConsentsAndSwitchesResetIdKeepsBuckets) {
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  for (bool deleting : {true, false}) {
    SCOPED_TRACE(deleting ? "delete_data" : "reset_id");
    Rig rig;
    rig.given([](Store& s) { s = lived_in(); });
    deleting ? delete_data(*rig.t) : reset_id(*rig.t);
    Store got = rig.store();
    EXPECT_TRUE(std::regex_match(got.install_id, kUuid)) << got.install_id;
    // The expectation starts from the full fixture and changes only what may change. The switches,
    // install_reported, the failure fields and the pending consent must therefore survive both
    // calls. The new id is random, so it is copied from the result after its form was checked.
    Store want = lived_in();
    want.install_id = got.install_id;
    want.install_date = kToday;
    want.heartbeats.clear();
    want.last_launch_date.clear();
    // The one difference between the two calls: reset_id keeps the 2026-09-30 bucket with its 4
    // snippet expansions.
    if (deleting) want.rollup.clear();
    EXPECT_EQ(got, want);
    EXPECT_EQ(Store::load_from(rig.t->path()), got);
  }
  util::log::install({});
  // Both rounds ran under the same sink, so exactly one line means that delete_data logs and
  // reset_id does not.
  EXPECT_EQ(log->messages(), std::vector<std::string>{std::string(kDeleteDataLine)});
}

// The rig's store starts with usage off. The id and install date are still minted and saved, and a
// pass is queued, but no heartbeat is.
TEST(TelemetryControl, FirstLaunchWithUsageOffMintsAnIdQueuesNoHeartbeatAndAsksForAPass) {
  Rig rig;
  launch_pass(*rig.t);
  const Store got = rig.store();
  EXPECT_TRUE(std::regex_match(got.install_id, kUuid));
  EXPECT_EQ(got.install_date, kToday);
  EXPECT_TRUE(got.heartbeats.empty());
  EXPECT_EQ(Store::load_from(rig.t->path()), got);
  EXPECT_EQ(rig.passes(), 1u);
}

// After the failed write both last_launch_date and heartbeats must read as before. The second
// launch on the same day then still adds 2026-10-01, and adds it once.
TEST(TelemetryControl, ALaunchPassWhoseWriteFailsLeavesTheHeartbeatAsBefore) {
  Rig rig;
  rig.given([](Store& s) {
    s.enabled = true;
    s.last_launch_date = "2026-09-30";
    s.heartbeats = {"2026-09-30"};
  });
  rig.writes_fail = true;
  launch_pass(*rig.t);
  const Store got = rig.store();
  EXPECT_EQ(got.last_launch_date, "2026-09-30");
  EXPECT_EQ(got.heartbeats, std::vector<std::string>{"2026-09-30"});
  EXPECT_TRUE(std::regex_match(got.install_id, kUuid)) << "the minted id stays in memory";
  rig.writes_fail = false;
  launch_pass(*rig.t);
  EXPECT_EQ(rig.store().heartbeats, (std::vector<std::string>{"2026-09-30", kToday}));
}

TEST(TelemetryControl, ConsentRecordsAreKeptOncePerContentAndNeverForAnEmptyVersion) {
  Rig rig;
  rig.given([](Store& s) { s.enabled = true; });
  record_consent(*rig.t, "");
  EXPECT_TRUE(rig.store().consent_pending.empty());
  // This also drains the channel, so the 2 expected further down counts only the two consents that
  // were recorded.
  EXPECT_EQ(rig.passes(), 0u);
  record_consent(*rig.t, "2026-03");
  record_consent(*rig.t, "2026-09");
  const auto pending = rig.store().consent_pending;
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].terms_version, "2026-03");
  EXPECT_EQ(pending[1].terms_version, "2026-09");
  // The record carries the state of the switches: usage was turned on above, performance was left
  // at its default.
  EXPECT_TRUE(pending[0].usage);
  EXPECT_FALSE(pending[0].performance);
  // The time must be in UTC, written as +00:00, with no fraction or one of 3, 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(pending[0].accepted_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << pending[0].accepted_at;
  EXPECT_EQ(rig.passes(), 2u);
  set_synthetic_run(true);
  record_consent(*rig.t, "2026-12");
  // The flag is set through a free function, not on this rig, so it has to be turned back before
  // other tests run.
  set_synthetic_run(false);
  EXPECT_EQ(rig.store().consent_pending.size(), 2u);
}

TEST(TelemetryControl, TurningASwitchOnRunsThePassOnlyForAUserWhoIsSetUp) {
  for (bool set_up : {false, true}) {
    SCOPED_TRACE(set_up);
    Rig rig;
    set_performance_enabled(*rig.t, true, set_up);
    EXPECT_TRUE(rig.store().performance_enabled);
    EXPECT_TRUE(Store::load_from(rig.t->path()).performance_enabled);
    // The switch is saved in both rounds. An install id appears only when the pass ran, so its
    // absence shows that a user who is not set up got none.
    EXPECT_EQ(rig.store().install_id.empty(), !set_up);
    EXPECT_EQ(rig.passes(), set_up ? 1u : 0u);
  }
}

TEST(TelemetryControl, TheGatesOfTheLaunchOnboardingAndTerms) {
  struct Case {
    PassGate gate;
    bool key;
    bool set_up;
    bool terms;
    bool usage;
    bool runs;
  };
  // Rows differ in few inputs, to show which one decides. Launch needs the key, a finished setup,
  // and either current terms or usage on: its second and third rows differ only in usage, and only
  // the second runs. Onboarding runs without a finished setup, but still needs terms or usage.
  // TermsAccepted is refused before setup even with both.
  const std::vector<Case> cases = {
      {PassGate::Launch, true, true, true, false, true},
      {PassGate::Launch, true, true, false, true, true},
      {PassGate::Launch, true, true, false, false, false},
      {PassGate::Launch, true, false, true, true, false},
      {PassGate::Launch, false, true, true, true, false},
      {PassGate::Onboarding, true, false, true, false, true},
      {PassGate::Onboarding, true, false, false, true, true},
      {PassGate::Onboarding, true, false, false, false, false},
      {PassGate::TermsAccepted, true, false, true, true, false},
      {PassGate::TermsAccepted, true, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "gate " << static_cast<int>(c.gate) << " key " << c.key << " set up "
                                    << c.set_up << " terms " << c.terms << " usage " << c.usage);
    Rig rig(c.key);
    rig.given([&](Store& s) { s.enabled = c.usage; });
    int forced = 0;
    auto handle = [&]() -> Telemetry& {
      ++forced;
      return *rig.t;
    };
    EXPECT_EQ(run_gated_pass(handle, c.gate, {.set_up = c.set_up, .terms_current = c.terms}), c.runs);
    // The handle is fetched exactly once in every row, including those the gate refuses.
    EXPECT_EQ(forced, 1);
    EXPECT_EQ(rig.store().install_id.empty(), !c.runs);
  }
  // A synthetic run neither forces the handle nor runs anything.
  set_synthetic_run(true);
  int forced = 0;
  Rig rig;
  // Key, setup and terms would all let this pass run, so only the synthetic flag can be what stops
  // it.
  EXPECT_FALSE(run_gated_pass(
      [&]() -> Telemetry& {
        ++forced;
        return *rig.t;
      },
      PassGate::Onboarding, {.set_up = true, .terms_current = true}));
  set_synthetic_run(false);
  EXPECT_EQ(forced, 0);
}

}  // namespace
}  // namespace brindor::telemetry
