// One record rewrite as the stream checks make it every 10 s under the
// session's lock: a 4 KiB manifest written whole, with the file and folder fsyncs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "recordings/store/store.h"

namespace brindor::recordings::store {
namespace {

void BM_WriteAtomic4KiBManifest(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "brindor-store-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = pattern;
  const std::string bytes(4096, 'm');
  for (auto _ : state) {
    if (!write_atomic(dir / "recording.json", bytes)) state.SkipWithError("the write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteAtomic4KiBManifest)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace brindor::recordings::store
BENCHMARK_MAIN();
