// The page scheme's answer for the page script, from the embedded table: each
// request decompresses the stream anew, as the server keeps no cache.
#include <benchmark/benchmark.h>

#include <string>

#include "webui/assets.h"

namespace {

using brindor::webui::embedded_assets;

std::string script_uri() {
  for (const auto& e : embedded_assets().entries()) {
    if (e.key.starts_with("/assets/") && e.key.ends_with(".js")) return "brindor://localhost" + std::string(e.key);
  }
  return {};
}

void BM_AnswerPageScript(benchmark::State& state) {
  const std::string uri = script_uri();
  if (uri.empty()) {
    state.SkipWithError("no page bundle is embedded in this build");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = brindor::webui::answer_page_request(embedded_assets(), uri);
    bytes = response.body.size();
    benchmark::DoNotOptimize(response);
  }
  // The same URI is asked for each time, so the last body's size stands for every iteration: 10
  // iterations of 2,000 bytes count as 20,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["plain_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AnswerPageScript)->Unit(benchmark::kMicrosecond);

void BM_AnswerPageShell(benchmark::State& state) {
  const std::string uri = "brindor://localhost/index.html?window=setup";
  for (auto _ : state) benchmark::DoNotOptimize(brindor::webui::answer_page_request(embedded_assets(), uri));
}
BENCHMARK(BM_AnswerPageShell)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
