// The recording calls: what each hands the worker, read off the job channel.
#include "telemetry/record.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "support/temp_home.h"
#include "telemetry/jobs.h"

namespace brindor::telemetry {
namespace {

constexpr const char* kKey = "phc_TESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB";

// Members are destroyed in reverse order, so the receiver and the handle go before the temporary
// folder that holds the handle's settings file.
struct Rig {
  testing::TempDir dir;
  std::unique_ptr<Telemetry> t;
  util::Receiver<Job> jobs;

  explicit Rig(bool usage = true) {
    // The fixed day clock makes every job's date independent of the day the test runs on. The
    // endpoint is on loopback, and the tests look at jobs before any posting, so no server is
    // needed.
    t = std::make_unique<Telemetry>(TelemetryOptions{.path = dir.path() / "telemetry.toml",
                                                     .endpoint = "http://127.0.0.1:9/batch",
                                                     .project_key = kKey,
                                                     .day_clock = [] { return std::string("2026-10-01"); }});
    // Holding the receiving end puts the test in the worker's place: jobs stay queued until
    // taken() reads them.
    jobs = std::move(*t->open_channel());
    // The usage switch decides whether the usage-gated calls send anything. The install id is set
    // to a known text so that a later test can check that it does not turn up in an event.
    t->with_store([&](Store& s) {
      s.enabled = usage;
      s.install_id = "install-1";
    });
  }
  // Drains the queue without waiting and stops at the first empty read. A second call therefore
  // returns only what was queued since the first, which the table test uses to show that nothing
  // more arrived.
  std::vector<Job> taken() {
    std::vector<Job> out;
    while (auto j = jobs.try_recv()) out.push_back(std::move(*j));
    return out;
  }
};

// A job in a few words: its kind and what the checks decided.
std::string describe(const Job& job) {
  // The lambda is instantiated once for each job type, and std::visit needs the same return type
  // from each, hence the explicit std::string. Absent optionals print as "none", which keeps them
  // apart from a real zero: attempts=0 and attempts=none are different results.
  return std::visit(
      [](const auto& j) -> std::string {
        using J = std::decay_t<decltype(j)>;
        // J has its const and reference stripped; with them left on, none of these comparisons
        // would match and each job would read "other".
        if constexpr (std::is_same_v<J, DictationOutcome>) {
          return fmt::format("outcome {} {} sample={}", j.backend, j.model_tier, j.sample.has_value());
        } else if constexpr (std::is_same_v<J, ModelDownloadStep>) {
          return fmt::format("download {} {} duration={} source={} fallback={}", j.model_key, j.phase,
                             j.duration_s ? fmt::format("{}", *j.duration_s) : "none", j.source.value_or("none"),
                             j.fallback ? fmt::format("{}", *j.fallback) : "none");
        } else if constexpr (std::is_same_v<J, ErrorReport>) {
          return fmt::format("error {} {} fallback={} retry={} attempts={}", j.code, j.backend,
                             j.fallback.value_or("none"), j.hotkey_retry.value_or("none"),
                             j.retry_attempts ? fmt::format("{}", *j.retry_attempts) : "none");
        } else if constexpr (std::is_same_v<J, RivozuvCounters>) {
          std::string out = "counters";
          for (const auto& [name, n] : j.counters) out += fmt::format(" {}={}", name, n);
          return out + " age=" + j.optin_age.value_or("none");
        } else if constexpr (std::is_same_v<J, RivozuvRunReport>) {
          return fmt::format("run {} failure_kind={}", j.outcome, j.failure_kind.value_or("none"));
        } else if constexpr (std::is_same_v<J, CalibrationCompleted>) {
          return fmt::format("calibration clips={} scores={}", j.clip_count, j.scores.size());
        } else if constexpr (std::is_same_v<J, ReadyEvent>) {
          // This kind carries finished JSON instead of typed fields, so the name and properties
          // are read back from the document.
          std::string out = "event " + j.event.value("event", std::string("?"));
          const auto& props = j.event["properties"];
          // dump() writes a JSON null as null, so a status sent as null shows up, while an event
          // without the key adds nothing to the text.
          if (props.contains("status")) out += " status=" + props["status"].dump();
          return out;
        } else {
          // A kind without a branch still yields a text, so an unexpected job fails the comparison
          // instead of passing unseen.
          return "other";
        }
      },
      job);
}

// The jobs list is the complete expectation, in order: a missing, extra or reordered job fails the
// case. The record callback takes a pointer because the same calls are also run with a null
// handle.
struct Case {
  std::string name;
  bool usage = true;
  std::function<void(Telemetry*)> record;
  std::vector<std::string> jobs;
};

TEST(TelemetryRecord, EachCallBoundsItsArgumentsThenHandsOverOneJob) {
  const std::vector<Case> cases = {
      {"a dictation outcome", true,
       [](Telemetry* t) { record_dictation_outcome(t, DictationResult::Empty, "local", "fast", PerfSample{}); },
       {"outcome local fast sample=true"}},
      {"an error has no guard fields", true, [](Telemetry* t) { record_error(t, "paste_failed", "local"); },
       {"error paste_failed local fallback=none retry=none attempts=none"}},
      {"a guard failure carries them", true,
       [](Telemetry* t) { record_guard_failure(t, "timeout", "local", "rescued", "none", 0, std::nullopt); },
       {"error timeout local fallback=rescued retry=none attempts=0"}},
      {"counters: an empty list and an unknown age send nothing; one counter goes without the age", true,
       [](Telemetry* t) {
         // Three calls give two jobs. The first has neither a counter nor an accepted age and is
         // dropped, the second goes for its counter with the age left out, and the third goes for
         // its age alone.
         record_rivozuv_counts(t, {}, "8-31");
         record_rivozuv_counts(t, {{"accepted_term", 2}}, "8-31");
         record_rivozuv_counts(t, {}, "31-90");
       },
       {"counters accepted_term=2 age=none", "counters age=31-90"}},
      {"a run's failure kind off the allow-list is left out", true,
       [](Telemetry* t) {
         // An unlisted failure kind costs only that field; the run itself is still reported.
         record_rivozuv_run_engine(t, "relay", "failed", 0, "cloud", std::nullopt, 1.0, "gremlins");
         record_rivozuv_run_engine(t, "relay", "failed", 0, "cloud", std::nullopt, 1.0, "relay_daily_ceiling");
       },
       {"run failed failure_kind=none", "run failed failure_kind=relay_daily_ceiling"}},
      {"a calibration", true,
       [](Telemetry* t) { record_calibration_completed(t, 8, true, false, {{"base.en", "local", 4.5, 8}}); },
       {"calibration clips=8 scores=1"}},
      {"try-it: every value on its list and usage on", true,
       [](Telemetry* t) {
         // Four calls, one job. The second call differs from the first in its last value alone, so
         // one value off its list drops the whole event, where an unlisted failure kind above only
         // empties its field.
         record_try_it_finished(t, "under_5", "fn", "dictation");
         record_try_it_finished(t, "under_5", "fn", "window_closed");
         record_try_it_finished(t, "soon", "fn", "skip");
         record_try_it_finished(t, "never", "alt", "skip");
       },
       {"event try_it_finished"}},
      {"try-it with usage off sends nothing", false,
       [](Telemetry* t) { record_try_it_finished(t, "under_5", "fn", "dictation"); }, {}},
      {"feedback failed without a status sends null; usage off sends nothing", true,
       [](Telemetry* t) {
         record_feedback_failed(t, "network", std::nullopt, true);
         record_feedback_failed(t, "server", 503, false);
       },
       {"event feedback_failed status=null", "event feedback_failed status=503"}},
      {"feedback failed with usage off", false,
       [](Telemetry* t) { record_feedback_failed(t, "network", 500, true); }, {}},
      {"pack interest: only the medical pack, whatever the switches", false,
       [](Telemetry* t) {
         // Usage is off in this case, yet the medical request is still sent: this call does not
         // depend on that switch. The event name loses the pack suffix.
         record_interest(t, "pack_interest_legal");
         record_interest(t, "pack_interest_medical");
       },
       {"event pack_interest"}},
      {"download phases: \"paused\" is recorded as \"failed\"; key and source bounded", true,
       [](Telemetry* t) {
         // The key is compared with case, so "Base.EN" is sent as "unknown" while "base.en" below
         // passes. The measured duration survives the change of phase.
         record_model_download(t, "Base.EN", "paused", true, "huggingface", false, 9.5);
         record_model_download(t, "base.en", "started", false, std::nullopt, std::nullopt, 0);
         // A source off the list is left out, but the job and its fallback flag still go.
         record_model_download(t, "base.en", "completed", true, "ftp", true, 3);
       },
       {"download unknown failed duration=9.5 source=huggingface fallback=false",
        "download base.en started duration=none source=none fallback=none",
        "download base.en completed duration=3 source=none fallback=true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case gives it its own handle and queue, so no job carries over from the
    // case before.
    Rig rig(c.usage);
    c.record(rig.t.get());
    std::vector<std::string> got;
    for (const auto& j : rig.taken()) got.push_back(describe(j));
    EXPECT_EQ(got, c.jobs);

    // The same calls record nothing during a synthetic run, nor without a handle.
    set_synthetic_run(true);
    c.record(rig.t.get());
    // The switch takes no handle and outlives the rig, so left on it would silence the following
    // cases. Turning it off before the next call also means the null handle alone has to stop the
    // recording there.
    set_synthetic_run(false);
    c.record(nullptr);
    EXPECT_TRUE(rig.taken().empty());
  }
}

// These overloads take no handle. The null result afterwards shows that they look for an existing
// process handle and do not create one. The check relies on no earlier test in the same process
// having built it.
TEST(TelemetryRecord, RecordingNeverBuildsTheProcessHandle) {
  record_error("sidecar_exited", "local");
  record_model_download("base.en", "started", false, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(telemetry_if_built(), nullptr);
}

TEST(TelemetryRecord, PackInterestIdsAreFreshAndNeverTheInstallId) {
  Rig rig(false);
  record_interest(rig.t.get(), "pack_interest_medical");
  record_interest(rig.t.get(), "pack_interest_medical");
  auto jobs = rig.taken();
  ASSERT_EQ(jobs.size(), 2u);
  // std::get throws if the job is of another kind, which fails the test.
  const auto first = std::get<ReadyEvent>(jobs[0]).event["distinct_id"].get<std::string>();
  const auto second = std::get<ReadyEvent>(jobs[1]).event["distinct_id"].get<std::string>();
  EXPECT_NE(first, "install-1");
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    // The length must hold before the fixed positions below are read, so this check stops the test
    // instead of going on.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;  // version 4
    // In the 8-4-4-4-12 layout, index 19 is the first digit of the fourth group; its top two bits
    // are the variant, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
  }
}

// The match is exact, and whatever is not one of the accepted outcomes counts as a failure,
// including an empty text and "Completed" with a capital.
TEST(TelemetryRecord, FailureOutcomes) {
  for (const char* ok : {"completed", "partial", "cancelled_by_dictation"}) EXPECT_FALSE(rivozuv_outcome_is_failure(ok));
  for (const char* bad : {"failed", "timeout", "", "Completed"}) EXPECT_TRUE(rivozuv_outcome_is_failure(bad)) << bad;
}

class LabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // install_keychain is given a plain pointer, so the keychain is static and stays valid after
    // each fixture object is gone.
    static platform::sim::SimKeychain keychain;
    // The paths are process-wide, so only the first test to get here initialises them.
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
    core::secrets::install_keychain(&keychain);
  }
  testing::TempHome home;
};

TEST_F(LabelsTest, TheCloudEngineAlwaysReadsAsItsOwnTier) {
  // The labels below are read from these saved settings, so a failed save ends the test here.
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
    d.backend.selected = "mlx_local";
    d.model.tier = "accurate";
    return {};
  }));
  using Labels = std::pair<std::string, std::string>;
  // Without an override the selected backend is used. An override replaces the backend but keeps
  // the saved tier, except for "cohere_api", whose tier reads "cohere" although "accurate" is
  // saved.
  EXPECT_EQ(telemetry_dictation_labels(std::nullopt), (Labels{"mlx_local", "accurate"}));
  EXPECT_EQ(telemetry_dictation_labels("cohere_api"), (Labels{"cohere_api", "cohere"}));
  EXPECT_EQ(telemetry_dictation_labels("parakeet"), (Labels{"parakeet", "accurate"}));
}

}  // namespace
}  // namespace brindor::telemetry
