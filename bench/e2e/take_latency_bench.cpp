// Twenty takes of a five-second sentence through the whole running program
// (developer build, fake microphone, the real stand-in recogniser). For each
// take: the time from the stop to the paste into the front application (the
// take's trace summary), split into the recogniser's own time (latency_ms of
// the transcript) and everything else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "smoke.h"
#include "support/temp_home.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
namespace posix = brindor::platform::posix;

// A smoke run makes do with kSmokeTakes, enough to show that the whole chain works.
constexpr int kTakes = 20;
constexpr int kSmokeTakes = 2;
constexpr const char* kSentence =
    "please send the quarterly report to the whole team before friday morning and copy everyone on the thread";

// A file that cannot be opened gives an empty string, so a missing log yields no takes and is
// reported at the end.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks up the first element as the program and passes the rest as its arguments, so argv must not
// be empty. True only if the program started and exited with code 0.
bool run(const std::vector<std::string>& argv) {
  auto program = posix::find_program(argv.front());
  if (!program) return false;
  posix::SpawnSpec spec{*program, {argv.begin() + 1, argv.end()}, posix::current_environment()};
  auto child = posix::spawn(spec);
  return child && child->wait().code == 0;
}

// Takes its vector by value, because sorting the caller's would break the pairing of totals and
// transcripts by position. With an even count it returns the upper middle value: of 20, the
// eleventh smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StopToPaste(benchmark::State& state) {
  const int takes = brindor::bench::smoke_run() ? kSmokeTakes : kTakes;
  std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-take-bench-") + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no folder for the run");
    return;
  }
  const fs::path work = tmpl;
  const fs::path home = work / "home";
  const fs::path wav = work / "speech.wav";
  if (!run({"flite", "-voice", "slt", "-t", kSentence, "-o", wav.string()})) {
    state.SkipWithError("flite failed");
    return;
  }
  const auto data = brindor::core::paths::app_data_dir_in(home, brindor::core::bundle::kDeveloperId);
  const auto logs = brindor::core::paths::app_log_dir_in(home, brindor::core::bundle::kDeveloperId);
  // The folder must exist first, as a file stream does not create directories.
  fs::create_directories(data);
  std::ofstream(data / "secrets.toml") << "[onboarding]\ncompleted = true\n";
  // A take is refused until the terms are accepted.
  brindor::testing::write_accepted_terms(data);
  // Takes off a 44-byte header and divides by 32,000 bytes per second: a file of 160,044 bytes
  // lasts 5 s.
  const double seconds = static_cast<double>(fs::file_size(wav) - 44) / 32000.0;
  std::ostringstream script;
  script << "sleep 1500\n";
  for (int i = 0; i < takes; ++i) {
    // A 5 s file gives a sleep of 5200, so the stop comes just after the sentence has ended.
    // Waiting for the transcript keeps one take from running into the next.
    script << "invoke start_recording {}\nsleep " << static_cast<int>(seconds * 1000) + 200
           << "\ninvoke stop_recording {}\nwait_event transcript 60000\nsleep 700\n";
  }
  script << "quit 0\n";
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before the program starts.
  std::ofstream(work / "script.txt") << script.str();

  // The sound library keeps its runtime files in XDG_RUNTIME_DIR, or else under /tmp.
  const fs::path runtime = work / "runtime";
  fs::create_directories(runtime);
  // The runtime directory is expected to be open to its owner alone.
  fs::permissions(runtime, fs::perms::owner_all);
  for (auto _ : state) {
    posix::SpawnSpec spec;
    spec.program = fs::path(BRINDOR_BIN_DIR) / "brindor-dev";
    // HOME points into the work folder, the same home from which data and logs were derived above;
    // otherwise the program would not find the prepared files, nor this code its log.
    spec.env = {{"HOME", home.string()},
                {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                {"BRINDOR_SIM_SCRIPT", (work / "script.txt").string()},
                {"BRINDOR_SIM_REPORT", (work / "report").string()},
                {"BRINDOR_SIM_FRONT_APP_OUT", (work / "report" / "front_app.txt").string()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"TMPDIR", fs::temp_directory_path().string()}};
    spec.output_append = work / "stderr.txt";
    auto child = posix::spawn(spec);
    if (!child) {
      state.SkipWithError("spawn failed");
      break;
    }
    // The script's closing quit lets this wait end; log and events are read only afterwards.
    child->wait();
  }

  std::vector<double> total, recogniser, ours;
  // The captured digits are the take's total: "total_stop_ms=900" gives 900.
  const std::regex stop_line(R"(trace_summary .* total_stop_ms=(\d+))");
  std::istringstream log(slurp(logs / "client.log"));
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (std::regex_search(line, m, stop_line)) total.push_back(std::stod(m[1]));
  }
  std::istringstream events(slurp(work / "report" / "events.jsonl"));
  for (std::string line; std::getline(events, line);) {
    // Parsing without exceptions marks a broken line as discarded. That has to be tested first,
    // since value() may only be called on an object.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("event", "") != "transcript") continue;
    recogniser.push_back(j["payload"].value("latency_ms", 0.0));
  }
  // The n-th total belongs to the n-th transcript, as far as the shorter list goes: 900 ms with
  // 650 ms in the recogniser leaves 250 ms.
  for (size_t i = 0; i < std::min(total.size(), recogniser.size()); ++i) ours.push_back(total[i] - recogniser[i]);
  state.counters["takes"] = static_cast<double>(total.size());
  state.counters["stop_to_paste_median_ms"] = median(total);
  // An empty list has no largest element to dereference, so it counts as 0.
  state.counters["stop_to_paste_worst_ms"] = total.empty() ? 0 : *std::max_element(total.begin(), total.end());
  state.counters["recogniser_median_ms"] = median(recogniser);
  state.counters["ours_median_ms"] = median(ours);
  state.counters["ours_worst_ms"] = ours.empty() ? 0 : *std::max_element(ours.begin(), ours.end());
  // Has to be read before the work folder is removed, for the message below.
  const std::string stderr_tail = slurp(work / "stderr.txt");
  fs::remove_all(work);
  if (total.empty() || recogniser.empty()) {
    // Quotes at most the last 400 bytes of the error output: of 1,000 it starts at 600, and a
    // shorter one is quoted whole.
    const std::string why = "measured no take of " + std::to_string(takes) + " (" + std::to_string(total.size()) +
                            " stops, " + std::to_string(recogniser.size()) + " transcripts): " +
                            stderr_tail.substr(stderr_tail.size() > 400 ? stderr_tail.size() - 400 : 0);
    state.SkipWithError(why.c_str());
  }
}

// One iteration is one run of the program with all its takes. The reported time covers that whole
// run; the latencies are in the counters.
BENCHMARK(BM_StopToPaste)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
