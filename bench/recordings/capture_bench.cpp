// One block into the session's live file, steady or while correcting, and
// one checkpoint held under the session's lock, on local disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "recordings/capture/session.h"
#include "recordings/store/store.h"

namespace brindor::recordings::capture {
namespace {

namespace fs = std::filesystem;
// Drives a capture Session directly with constant samples and made-up timestamps, without any
// audio device. Both benchmarks first build a Folder, whose store already holds the recording's
// manifest and live directory, and then open a Session on that store; the Folder has to be
// declared first so that it is destroyed last. Time moves on by the length of the samples fed, so
// steady blocks follow each other without a gap.
const std::string kId = "rec_0000000001aaaaaaaaaaaaaa";
constexpr uint64_t kStart = 1'000'000'000'000;

// The store is built from root, so root has to stay the first member. The name depends only on the
// process id, so two Folders alive at once would share a directory.
struct Folder {
  fs::path root = fs::temp_directory_path() / fmt_name();
  store::Store store{root};
  static std::string fmt_name() { return "brindor-capture-bench-" + std::to_string(::getpid()); }
  Folder() {
    model::Manifest m;
    m.id = kId;
    m.title = "bench";
    m.created_at = "2026-12-27T10:00:00+00:00";
    model::Stream in;
    model::Stream out;
    out.id = model::StreamId::Output;
    out.origin = model::Origin::System;
    m.streams = {in, out};
    (void)store.create(m);
    fs::create_directories(store.folder_of(kId) / "audio" / "live");
  }
  ~Folder() { fs::remove_all(root); }
};

void on_pcm(benchmark::State& state) {
  Folder folder;
  const auto block = static_cast<size_t>(state.range(0));
  const bool correcting = state.range(1) != 0;
  Session session(folder.store, kId, model::LiveKind::VideoCall, true, kStart, model::OutputRoute::Headphones);
  (void)session.begin_stream(model::LiveStream::Input, kStart);
  std::vector<int16_t> samples(block, 300);
  uint64_t t = kStart;
  for (auto _ : state) {
    // While correcting each block claims to belong 200 samples past the file's end.
    const uint64_t at = correcting ? (session.lane(model::LiveStream::Input).position + 200) * kNsPerSample + kStart : t;
    session.on_pcm(model::LiveStream::Input, at, samples);
    t += block * kNsPerSample;
    benchmark::DoNotOptimize(session.take_signals());
  }
}
// The first number is the block length in samples, the second picks steady (0) or correcting (1).
BENCHMARK(on_pcm)->Args({160, 0})->Args({512, 0})->Args({160, 1})->Args({512, 1});

// Each pass also feeds a block of 1600 samples, so the figure covers that write as well as the
// checkpoint. The output stream is begun but gets no samples.
void checkpoint(benchmark::State& state) {
  Folder folder;
  Session session(folder.store, kId, model::LiveKind::VideoCall, true, kStart, model::OutputRoute::Headphones);
  (void)session.begin_stream(model::LiveStream::Input, kStart);
  (void)session.begin_stream(model::LiveStream::Output, kStart);
  std::vector<int16_t> samples(1600, 300);
  uint64_t t = kStart;
  for (auto _ : state) {
    session.on_pcm(model::LiveStream::Input, t, samples);
    // Moved on before the checkpoint, which is thus taken at the end of the block just fed.
    t += 1600 * kNsPerSample;
    benchmark::DoNotOptimize(session.checkpoint(t));
  }
}
BENCHMARK(checkpoint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brindor::recordings::capture
BENCHMARK_MAIN();
