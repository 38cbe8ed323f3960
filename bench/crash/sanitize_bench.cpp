// Sanitizing 10 MB of log text, one line at a time, in both modes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "crash/sanitize.h"
#include "smoke.h"

namespace {

using brindor::crash::sanitize::Identity;
using brindor::crash::sanitize::IdentitySources;
using brindor::crash::sanitize::Sanitizer;

// Measures the throughput of Sanitizer::text and Sanitizer::diagnostics over one shared set of
// generated log lines. make_lines builds the set, lines() keeps it for the whole process, and
// total_bytes() gives the size behind the bytes-per-second figure. Both benchmarks make their
// Sanitizer from the same invented identity before the loop, so that setup is not timed.
constexpr size_t kTargetBytes = 10 * 1024 * 1024;

// These values recur in the templates: the home folder in the recordings path, the name from the
// gecos field in the window title, the host without its .local in the crash line. Change them
// together, or the lines no longer contain this identity.
Identity bench_identity() {
  IdentitySources s;
  s.login = "jdoe";
  s.gecos = "Jo Doe,,,";
  s.home = "/home/jdoe";
  s.host = "Jos-Laptop-2.local";
  Identity id = Identity::from_sources(s);
  id.add_host("Jo's Laptop");
  return id;
}

// A realistic mix: plain messages, paths, addresses, quoted names, fields, ids and times.
std::vector<std::string> make_lines() {
  // Argument 0 is the seconds value, argument 1 the running index. A template that uses the
  // seconds twice numbers all its fields, because fmt does not allow automatic and numbered fields
  // in one string.
  const std::vector<std::string> templates = {
      "2025-03-04T10:11:{:02}.345Z[INFO][brindor::audio] audio: capture started device=\"MacBook Pro Microphone\" "
      "rate=48000 channels=1 take={}",
      "2025-03-04T10:11:{0:02}.120Z[INFO][brindor::history] history: saved entry for session 20250304-1011{0:02}.345Z "
      "(words={1}) in 12 ms",
      "2025-03-04T10:12:{:02}.001Z[WARN][brindor::recordings] recordings: opened /home/jdoe/Library/Application "
      "Support/io.brindor/recordings/rec_{:08}",
      "2025-03-04T10:12:{:02}.002Z[INFO][brindor::inference] inference: ready on http://127.0.0.1:8765 after {} ms",
      "2025-03-04T10:13:{:02}.010Z[INFO][brindor::telemetry] telemetry: batch of {} sent to "
      "https://events.example-analytics.com/v1/batch status=200",
      "2025-03-04T10:13:{:02}.500Z[INFO][brindor::hotkey] hotkey: front app=Safari window_title=\"Inbox ({}) - Jo "
      "Doe\"",
      "2025-03-04T10:14:{:02}.777Z[INFO][brindor::hud] hud: peer 192.168.1.{}:5353 via en0 mac aa:bb:cc:dd:ee:ff",
      "2025-03-04T10:14:{:02}.778Z[ERROR][brindor::crash] crash: report 123e4567-e89b-12d3-a456-4266141740{:02} from "
      "Jos-Laptop-2",
      "2025-03-04T10:15:{:02}.900Z[INFO][brindor::dictation] dictation: pasted transcript=\"we moved the meeting to {} "
      "pm, tell Jo\" into app=Notes",
      "2025-03-04T10:15:{:02}.901Z[DEBUG][brindor::mirror] mirror: wrote {} samples at 12:34:56.789 to "
      "~/Library/Caches/take.raw",
      "2025-03-04T10:16:{:02}.000Z[INFO][brindor::dictionary] dictionary: synced vocab to api.vocab-relay.io in {} ms",
      "2025-03-04T10:16:{:02}.100Z[INFO][brindor::webui] webui: served index.html?window=manage to the view in {} us, "
      "nothing else to report for this request",
  };
  std::vector<std::string> lines;
  size_t bytes = 0;
  // Stops once the target is reached, so the set exceeds 10,485,760 bytes by less than one line.
  for (size_t i = 0; bytes < kTargetBytes; ++i) {
    const auto& t = templates[i % templates.size()];
    // With 12 templates and i % 60, a template sees five seconds values (the first gets 0, 12, 24,
    // 36, 48); i itself keeps the lines distinct. The template is picked at run time, hence
    // fmt::runtime: a malformed one throws here instead of failing the build.
    std::string line = fmt::format(fmt::runtime(t), i % 60, i);
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

const std::vector<std::string>& lines() {
  static const std::vector<std::string> all = make_lines();
  return all;
}

size_t total_bytes() {
  size_t n = 0;
  // Counts one byte for a newline that is not stored, as make_lines does; the two sums have to
  // agree.
  for (const auto& l : lines()) n += l.size() + 1;
  return n;
}

void BM_SanitizeText10MB(benchmark::State& state) {
  Sanitizer s(bench_identity());
  for (auto _ : state) {
    for (const auto& line : lines()) benchmark::DoNotOptimize(s.text(line));
  }
  // Total over all passes, which the library divides by time: a pass of 50 ms reads as about 200
  // MiB/s.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_SanitizeText10MB)->Unit(benchmark::kMillisecond)->MinTime(brindor::bench::min_time(2.0));

void BM_SanitizeDiagnostics10MB(benchmark::State& state) {
  const Sanitizer s(bench_identity());
  for (auto _ : state) {
    for (const auto& line : lines()) benchmark::DoNotOptimize(s.diagnostics(line));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_SanitizeDiagnostics10MB)->Unit(benchmark::kMillisecond)->MinTime(brindor::bench::min_time(2.0));

}  // namespace

BENCHMARK_MAIN();
