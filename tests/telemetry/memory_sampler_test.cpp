// The memory sampler: its unit and interval rules, the footprints of a real
// child process from /proc (running, a zombie, gone), and the thread's passes
// on an injected clock with a test switch for telemetry.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "platform/posix/linux_latency_activity.h"
#include "platform/posix/process.h"
#include "support/eventually.h"
#include "telemetry/memory_sampler.h"
#include "util/log.h"
#include "util/time.h"

// POSIX leaves this declaration to the program. The children started below inherit this process's
// environment through it.
extern char** environ;

namespace brindor::telemetry::memory_sampler {
namespace {

using namespace std::chrono_literals;
using brindor::testing::eventually;

TEST(MemorySampler, MegabytesRoundHalfUpAndSaturate) {
  // The border values sit at half a unit, 524,288 bytes. 4503599625797631 is one byte short of the
  // half below the 32-bit maximum and rounds down. 4503599626846208 would round to 2^32 and is
  // held at the maximum. UINT64_MAX also catches a sum that wraps when the half is added before
  // dividing.
  const std::vector<std::pair<uint64_t, uint32_t>> cases = {
      {0, 0},
      {524287, 0},
      {524288, 1},
      {1048576, 1},
      {1572863, 1},
      {1572864, 2},
      {4503599625797631ULL, 4294967294U},
      {4503599626846207ULL, 4294967295U},
      {4503599626846208ULL, 4294967295U},
      {UINT64_MAX, 4294967295U},
  };
  for (auto [bytes, mb] : cases) EXPECT_EQ(to_mb(bytes), mb) << bytes;
}

TEST(MemorySampler, IntervalOverrideOnlyInADeveloperBuild) {
  // Readable numbers are brought into 10 to 60,000 ms: "5" gives 10 and "999999" gives 60,000.
  // Blanks around the number and one plus sign are accepted. Text that is no number, a minus sign,
  // or a value too long for the integer gives the default 1,000 and is not clamped.
  const std::vector<std::tuple<std::string_view, std::optional<std::string_view>, int64_t>> cases = {
      {"io.brindor", "250", 1000},   {"io.brindor.dev", std::nullopt, 1000}, {"io.brindor.dev", "250", 250},
      {"io.brindor.dev", "5", 10},   {"io.brindor.dev", "999999", 60000},     {"io.brindor.dev", " +1000 ", 1000},
      {"io.brindor.dev", "2x0", 1000}, {"io.brindor.dev", "+", 1000},        {"io.brindor.dev", "-5", 1000},
      {"io.brindor.dev", "", 1000},  {"io.brindor.dev", "99999999999999999999999", 1000},
      {"io.brindor.dev", "++5", 1000},
  };
  for (auto [bundle, value, want] : cases) {
    EXPECT_EQ(sample_interval(bundle, value).count(), want) << bundle << " " << value.value_or("(unset)");
  }
}

// A child of this test: `sleep 30`, ended and reaped by the test.
pid_t spawn_sleep(const char* seconds) {
  // Failure is reported as 0, and the callers insist on a pid above 0 before they go on. That
  // matters for kill(), where pid 0 would signal the test's own process group.
  pid_t pid = 0;
  // The argument list takes non-const pointers, hence the local array, and must end with a null
  // pointer.
  char program[] = "/bin/sleep";
  char* argv[] = {program, const_cast<char*>(seconds), nullptr};
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

TEST(ResidentBytes, ARunningChildHasAFootprintAZombieOrAGoneOneHasNone) {
  const pid_t pid = spawn_sleep("30");
  ASSERT_GT(pid, 0);
  auto running = platform::posix::resident_bytes(pid);
  ASSERT_TRUE(running.has_value());
  EXPECT_GT(*running, 0u);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Until it is reaped the ended child is a zombie with a status file.
  EXPECT_TRUE(eventually([&] { return !platform::posix::resident_bytes(pid).has_value(); }));
  // WNOWAIT waits for the child to end but leaves it unreaped, so the next two checks meet a
  // zombie for certain.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  // The status file still exists at this point, so the missing footprint below comes from the
  // zombie state and not from a missing file.
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/status"));
  EXPECT_FALSE(platform::posix::resident_bytes(pid).has_value());
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_FALSE(platform::posix::resident_bytes(pid).has_value());
  EXPECT_FALSE(platform::posix::resident_bytes(0).has_value());
}

// A pid without an entry reads as a process that is gone; erasing an entry is how a test ends the
// sidecar.
class ScriptedReader final : public FootprintReader {
 public:
  std::optional<uint64_t> footprint(pid_t pid) override {
    auto it = bytes.find(pid);
    if (it == bytes.end()) return std::nullopt;
    return it->second;
  }
  std::map<pid_t, uint64_t> bytes;
};

constexpr pid_t kSelf = 100;
constexpr pid_t kSidecar = 200;
constexpr uint64_t kMiB = 1048576;

// Holds a Sampler and everything it refers to. Tests set hooks.self and current_reader before
// make(), which hands them to the Sampler. The switch and the sidecar pid are read through
// lambdas, so they can change between passes. The destructor removes the log sink installed for
// the whole process.
struct SamplerRig {
  SamplerRig() {
    util::log::install({log});
    reader.bytes[kSelf] = 50 * kMiB;
    hooks.self = kSelf;
    hooks.enabled = [this] { return telemetry_on; };
    hooks.sidecar_pid = [this] { return sidecar; };
    hooks.model_key = [] { return std::string("small.en"); };
  }
  ~SamplerRig() { util::log::install({}); }
  // Passes one second apart.
  void run_passes(int n) {
    // The clock moves after each pass, so n passes read at 0 to n - 1 s and leave the clock at n
    // s.
    for (int i = 0; i < n; ++i) {
      sampler->pass();
      clock.advance(1s);
    }
  }
  std::unique_ptr<Sampler> make() {
    sampler = std::make_unique<Sampler>(clock, *current_reader, hooks);
    return nullptr;
  }
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  util::ManualClock clock;
  ScriptedReader reader;
  FootprintReader* current_reader = &reader;
  Hooks hooks;
  bool telemetry_on = true;
  std::optional<pid_t> sidecar;
  // Declared last and so destroyed first, while the clock and the reader it refers to still exist.
  std::unique_ptr<Sampler> sampler;
};

TEST(Sampler, WithTheSidecarDownTheRowShowsNoneAndAppOnlyPeaks) {
  SamplerRig rig;
  rig.make();
  // Readings at 0 to 99 s show 50 MB, the one at 100 s shows 80, and those from 101 to 299 s show
  // 60. The period isn't over yet, so no row is logged. The row then gives 60 as the current
  // figure and 80 as the peak.
  rig.run_passes(100);
  rig.reader.bytes[kSelf] = 80 * kMiB;  // the peak of the period
  rig.run_passes(1);
  rig.reader.bytes[kSelf] = 60 * kMiB;
  rig.run_passes(199);
  EXPECT_FALSE(rig.log->contains("memory row"));
  rig.run_passes(1);  // 300 s after the period began
  EXPECT_TRUE(rig.log->contains("memory row app_footprint_mb=60 sidecar_footprint_mb=none app_footprint_peak_mb=80 "
                                "sidecar_footprint_peak_mb=none model_key=small.en"));
}

TEST(Sampler, ReadsTheSidecarOfARealChildFromProc) {
  SamplerRig rig;
  ProcFootprintReader proc;
  rig.current_reader = &proc;
  rig.hooks.self = 0;  // this test process
  const pid_t pid = spawn_sleep("30");
  ASSERT_GT(pid, 0);
  rig.sidecar = pid;
  rig.make();
  rig.run_passes(3);
  auto figures = rig.sampler->take_memory(MemoryWindow(10'000));
  ASSERT_TRUE(figures.has_value());
  EXPECT_TRUE(figures->app_peak_mb.has_value());
  EXPECT_TRUE(figures->sidecar_peak_mb.has_value());
  // Three passes plus the reading that take_memory makes itself.
  EXPECT_EQ(figures->readings, 4u);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child has been killed and reaped, but rig.sidecar still holds its pid. The sidecar figure
  // must be missing without costing the app its own.
  auto after = rig.sampler->take_memory(MemoryWindow(0));  // the fresh reading alone
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->sidecar_peak_mb.has_value());
  EXPECT_TRUE(after->app_peak_mb.has_value());
}

TEST(Sampler, TelemetryOffEmptiesTheHistoryAtTheNextPassAndAnswersNone) {
  SamplerRig rig;
  rig.sidecar = kSidecar;
  rig.reader.bytes[kSidecar] = 300 * kMiB;
  rig.make();
  EXPECT_FALSE(rig.sampler->take_memory(MemoryWindow(1000)).has_value());  // never passed
  rig.run_passes(5);
  EXPECT_EQ(rig.sampler->history_size(), 5u);
  rig.telemetry_on = false;
  // The switch counts at once for an answer, although the five readings are still held until the
  // next pass.
  EXPECT_FALSE(rig.sampler->take_memory(MemoryWindow(1000)).has_value());
  // A pass returns the time to wait before the next one: a minute while telemetry is off, a second
  // while it is on.
  EXPECT_EQ(rig.sampler->pass(), 60s);
  EXPECT_EQ(rig.sampler->history_size(), 0u);
  rig.telemetry_on = true;
  EXPECT_EQ(rig.sampler->pass(), 1s);
  EXPECT_EQ(rig.sampler->history_size(), 1u);
}

TEST(Sampler, TakeMemoryCoversTheWindowAndRoundsTheMeans) {
  SamplerRig rig;
  rig.sidecar = kSidecar;
  rig.make();
  // Pairs of app and sidecar megabytes, one per pass; nullopt means the sidecar isn't running at
  // that reading.
  const std::vector<std::pair<uint64_t, std::optional<uint64_t>>> readings = {
      {10, 100}, {20, std::nullopt}, {30, 101}, {40, 102}};
  for (auto [app, side] : readings) {
    rig.reader.bytes[kSelf] = app * kMiB;
    if (side) rig.reader.bytes[kSidecar] = *side * kMiB;
    else rig.reader.bytes.erase(kSidecar);
    rig.run_passes(1);
  }
  // These two values are met by the fresh reading alone, as no pass follows before take_memory is
  // called.
  rig.reader.bytes[kSelf] = 11 * kMiB;
  rig.reader.bytes[kSidecar] = 100 * kMiB;
  // Readings at 0..3 s, now at 4 s: a 2 s window holds the readings of 2 and 3 s and the fresh one.
  auto last = rig.sampler->take_memory(MemoryWindow(2000));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->app_peak_mb, 40u);
  EXPECT_EQ(last->app_mean_mb, 27u);  // (30 + 40 + 11 + 1) / 3
  EXPECT_EQ(last->sidecar_peak_mb, 102u);
  // (101 + 102 + 100 + 1) / 3 = 101, where the added 1 is half the divisor and rounds to nearest.
  EXPECT_EQ(last->sidecar_mean_mb, 101u);
  EXPECT_EQ(last->readings, 3u);
  // A window longer than the clock has run takes every reading.
  auto all = rig.sampler->take_memory(MemoryWindow(std::numeric_limits<uint64_t>::max()));
  ASSERT_TRUE(all.has_value());
  // Subtracting so long a window from the current time would go below zero; it has to reach back
  // to the first reading. Four come from the history and one is fresh.
  EXPECT_EQ(all->readings, 5u);
  EXPECT_EQ(all->app_mean_mb, 22u);  // (10 + 20 + 30 + 40 + 11 + 2) / 5
  // Divided by the four readings that had a sidecar, not by all five.
  EXPECT_EQ(all->sidecar_mean_mb, 101u);  // (100 + 101 + 102 + 100 + 2) / 4
  // The fresh readings of both calls were not added to the history.
  EXPECT_EQ(rig.sampler->history_size(), 4u);
}

TEST(Sampler, TheHistoryKeepsTheLast1800) {
  SamplerRig rig;
  rig.make();
  // Five passes more than the limit, so the oldest five must have been dropped.
  rig.run_passes(1805);
  EXPECT_EQ(rig.sampler->history_size(), kHistoryLimit);
}

TEST(LatencyActivity, LinuxHoldsNothingAndSaysSoOnce) {
  auto log = std::make_shared<util::log::CaptureSink>();
  // The sink has to be in place before the activity is used, or its one message would be missed.
  util::log::install({log});
  platform::posix::LinuxLatencyActivity activity;
  activity.hold();
  activity.hold();
  EXPECT_EQ(log->messages(),
            std::vector<std::string>{"app-nap: this system does not throttle idle applications; no activity held"});
  util::log::install({});
}

}  // namespace
}  // namespace brindor::telemetry::memory_sampler
