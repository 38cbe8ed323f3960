// The page bridge in a real web view: the round trip of a small command
// (page -> dispatcher -> page), a burst of events to one window, and the
// reply of a two-hour meeting transcript loaded again and again.
//
// Round trip: the page calls "ping" again as soon as the previous call has
// resolved, so the time between two arrivals at the dispatcher is one full
// round trip. Reported as median_ms and p99_ms over kCalls calls.
// Burst: kBurst events emitted at once to one window; the page checks their
// order and reports when the last arrived (in_order is 1 when all came in order).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gtk_harness.h"
#include "smoke.h"

namespace brindor::shell::gtk::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 2000;
constexpr int kBurst = 1000;

constexpr std::string_view kIndex =
    R"(<!doctype html><html><head><script src="bench.js"></script></head><body>bench</body></html>)";
constexpr std::string_view kScript = R"js(
const bridge = window.__brindor;
bridge.listen('run', async (e) => {
  for (let i = 0; i < e.count; i++) await bridge.invoke('ping', {i});
  bridge.invoke('run_done', {});
});
let expected = 0, inOrder = true;
bridge.listen('tick', (e) => {
  if (e.n !== expected) inOrder = false;
  expected++;
  if (expected === e.of) {
    bridge.invoke('burst_done', {count: expected, in_order: inOrder});
    expected = 0; inOrder = true;
  }
});
bridge.listen('load_transcript', async () => {
  const asked = performance.now();
  const transcript = await bridge.invoke('transcript', {});
  const reply_ms = performance.now() - asked;
  // The peer: the page's own JSON.parse of the same text.
  const text = JSON.stringify(transcript);
  const t0 = performance.now();
  JSON.parse(text);
  const parse_ms = performance.now() - t0;
  bridge.invoke('transcript_done', {segments: transcript.segments.length, reply_ms, parse_ms});
});
bridge.invoke('ready', {});
)js";

// The timed words of a segment.
util::Json words(int start_ms) {
  util::Json out = util::Json::array();
  for (int w = 0; w < 12; ++w) out.push_back({{"w", "word"}, {"s", start_ms + w * 240}, {"e", start_ms + w * 240 + 200}});
  return out;
}

// A meeting transcript of two hours: one segment every three seconds, as the
// transcript command answers it (about 2.4 MB of JSON).
std::string two_hour_transcript() {
  util::Json segments = util::Json::array();
  for (int i = 0; i < 2400; ++i) {
    segments.push_back({{"start_ms", i * 3000},
                        {"end_ms", i * 3000 + 2900},
                        {"speaker", fmt::format("Speaker {}", i % 4 + 1)},
                        {"text", fmt::format("segment {} of the meeting, where we went over the plan for the quarter "
                                             "again and agreed on who does what next week, it\u2019s caf\u00e9 "
                                             "and a few more words to reach the length of a real one here",
                                             i)},
                        {"words", words(i * 3000)}});
  }
  return util::Json{{"segments", std::move(segments)}, {"speakers", {"Speaker 1", "Speaker 2", "Speaker 3", "Speaker 4"}}}
      .dump();
}

// The resident set of this process, the one that answers the page's calls.
double rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

class TimingCommands final : public CommandHandler {
 public:
  void handle(InvokeCall call, AppHandle) override {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mu_);
      if (call.command == "ping") arrivals_.push_back(now);
      if (call.command == "burst_done" && call.args()) last_burst_ = *call.args();
      if (call.command == "transcript_done" && call.args()) last_transcript_ = *call.args();
      done_[call.command]++;
    }
    cv_.notify_all();
    if (call.command == "transcript") {
      static const std::string transcript = two_hour_transcript();
      call.responder.resolve(Payload::from_serialised(transcript));
      return;
    }
    call.responder.resolve(nullptr);
  }
  util::Json last_transcript() {
    std::lock_guard lock(mu_);
    return last_transcript_;
  }
  void wait_for(const std::string& command, int count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_[command] >= count; });
  }
  std::vector<Clock::time_point> take_arrivals() {
    std::lock_guard lock(mu_);
    return std::exchange(arrivals_, {});
  }
  util::Json last_burst() {
    std::lock_guard lock(mu_);
    return last_burst_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> arrivals_;
  std::map<std::string, int> done_;
  util::Json last_burst_;
  util::Json last_transcript_;
};

struct Bench {
  std::shared_ptr<TimingCommands> commands = std::make_shared<TimingCommands>();
  std::unique_ptr<GtkShell> shell;
};

Bench* built = nullptr;

Bench* bench() {
  static Bench* made = [] () -> Bench* {
    auto* desktop = GtkDesktop::get();
    if (!desktop) return nullptr;
    auto* b = new Bench;
    GtkShellOptions options;
    options.handler = b->commands;
    b->shell = std::make_unique<GtkShell>(
        *desktop,
        Pages{{"/index.html", {"text/html", std::string(kIndex)}}, {"/bench.js", {"text/javascript", std::string(kScript)}}},
        std::move(options));
    WindowConfig config;
    config.label = "manage";
    config.url = "index.html?window=manage";
    config.size = {600, 400};
    (void)b->shell->handle().create_window(config);
    b->commands->wait_for("ready", 1);
    built = b;
    return b;
  }();
  return made;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_InvokeRoundTrip(benchmark::State& state) {
  Bench* b = bench();
  if (!b) {
    state.SkipWithError("Xvfb or GTK cannot start here");
    return;
  }
  int runs = 0;
  std::vector<double> trips;
  for (auto _ : state) {
    b->commands->take_arrivals();
    (void)b->shell->handle().emit_to("manage", "run", util::Json{{"count", kCalls}});
    b->commands->wait_for("run_done", ++runs);
    auto arrivals = b->commands->take_arrivals();
    for (size_t i = 1; i < arrivals.size(); ++i) trips.push_back(ms(arrivals[i] - arrivals[i - 1]));
  }
  std::sort(trips.begin(), trips.end());
  if (trips.empty()) return;
  state.counters["median_ms"] = trips[trips.size() / 2];
  state.counters["p99_ms"] = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
  state.counters["calls"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(brindor::bench::iterations(3))->Unit(benchmark::kMillisecond);

void BM_EventBurst(benchmark::State& state) {
  Bench* b = bench();
  if (!b) {
    state.SkipWithError("Xvfb or GTK cannot start here");
    return;
  }
  static int bursts = 0;
  bool all_in_order = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int n = 0; n < kBurst; ++n) {
      (void)b->shell->handle().emit_to("manage", "tick", util::Json{{"n", n}, {"of", kBurst}});
    }
    b->commands->wait_for("burst_done", ++bursts);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    auto report = b->commands->last_burst();
    all_in_order = all_in_order && report.value("in_order", false) && report.value("count", 0) == kBurst;
  }
  state.counters["in_order"] = all_in_order ? 1 : 0;
  state.counters["events"] = kBurst;
}
BENCHMARK(BM_EventBurst)->Iterations(brindor::bench::iterations(20))->UseManualTime()->Unit(benchmark::kMillisecond);

// Ask to data, timed in the page: the page asks for the transcript and has
// it parsed (median_ms), beside the page's own JSON.parse of the same text
// (page_parse_median_ms). After the first load, the process must not grow
// with each further load.
void BM_TranscriptReply(benchmark::State& state) {
  Bench* b = bench();
  if (!b) {
    state.SkipWithError("Xvfb or GTK cannot start here");
    return;
  }
  static int loads = 0;
  std::vector<double> trips;
  std::vector<double> parses;
  std::vector<double> rss;
  for (auto _ : state) {
    (void)b->shell->handle().emit_to("manage", "load_transcript", util::Json::object());
    b->commands->wait_for("transcript_done", ++loads);
    rss.push_back(rss_mib());
    trips.push_back(b->commands->last_transcript().value("reply_ms", 0.0));
    parses.push_back(b->commands->last_transcript().value("parse_ms", 0.0));
  }
  if (b->commands->last_transcript().value("segments", 0) != 2400) {
    state.SkipWithError("the page did not get the whole transcript");
    return;
  }
  std::vector<double> sorted = trips;
  std::sort(sorted.begin(), sorted.end());
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  std::sort(parses.begin(), parses.end());
  state.counters["page_parse_median_ms"] = parses[parses.size() / 2];
  state.counters["reply_bytes"] = static_cast<double>(two_hour_transcript().size());
  state.counters["rss_first_mib"] = rss.front();
  state.counters["rss_last_mib"] = rss.back();
  state.counters["rss_growth_per_load_mib"] =
      rss.size() > 1 ? (rss.back() - rss.front()) / static_cast<double>(rss.size() - 1) : 0;
}
BENCHMARK(BM_TranscriptReply)->Iterations(brindor::bench::iterations(10))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brindor::shell::gtk::testing

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The shell's loop ends before the display goes at exit: GDK ends a
  // program whose display goes away under a running loop with status 1.
  if (auto* b = brindor::shell::gtk::testing::built) b->shell.reset();
  return 0;
}
