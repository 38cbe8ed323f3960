// One 1 MiB range reply from a 200 MB raw take, header included: what the
// audio element asks for on every seek.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kept_audio/reply.h"
#include "mirror/meta.h"

namespace {

namespace fs = std::filesystem;
using brindor::kept_audio::Layout;

constexpr uint64_t kTakeBytes = 200'000'000;

struct Take {
  fs::path root;
  Layout layout;

  Take() {
    root = fs::temp_directory_path() / ("kept-audio-bench-" + std::to_string(::getpid()));
    layout = Layout::in(root, "io.brindor");
    fs::create_directories(layout.cancelled);
    brindor::mirror::MirrorMeta meta;
    meta.recording_id = "take";
    meta.source_rate = 48000;
    meta.channels = 2;
    meta.frames = kTakeBytes / 8;
    meta.complete = true;
    meta.disposition = brindor::mirror::Disposition::Cancelled;
    if (!brindor::mirror::write_meta(layout.cancelled, meta)) std::abort();
    std::ofstream data(layout.cancelled / "take.f32", std::ios::binary);
    std::vector<char> chunk(1 << 20, '\x11');
    for (uint64_t left = kTakeBytes; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, chunk.size());
      data.write(chunk.data(), std::streamsize(n));
      left -= n;
    }
    data.close();
    // On disk, so that dropped pages come back from it.
    const int fd = ::open((layout.cancelled / "take.f32").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::abort();
    ::close(fd);
  }
  ~Take() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Take& shared_take() {
  static Take take;
  return take;
}

void BM_RangeReplyFromARawTake(benchmark::State& state) {
  Take& take = shared_take();
  // Seeks spread over the take, each answered with its 1 MiB; the first one includes the header.
  const std::vector<std::string> ranges = {"bytes=0-", "bytes=100000000-", "bytes=150000000-", "bytes=52428800-"};
  size_t i = 0;
  for (auto _ : state) {
    auto reply = brindor::kept_audio::respond(take.layout, "GET", "/mirror/take.wav", ranges[i++ % ranges.size()]);
    if (reply.status != 206 || reply.body.size() != 1'048'576) state.SkipWithError("unexpected reply");
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1'048'576);
}
BENCHMARK(BM_RangeReplyFromARawTake)->Unit(benchmark::kMillisecond);

// The same with the take's pages dropped from the cache before each reply,
// so the range comes from the disk.
void BM_RangeReplyFromARawTakeUncached(benchmark::State& state) {
  Take& take = shared_take();
  const fs::path data = take.layout.cancelled / "take.f32";
  const int fd = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the take");
    return;
  }
  const std::vector<std::string> ranges = {"bytes=0-", "bytes=100000000-", "bytes=150000000-", "bytes=52428800-"};
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    state.ResumeTiming();
    auto reply = brindor::kept_audio::respond(take.layout, "GET", "/mirror/take.wav", ranges[i++ % ranges.size()]);
    if (reply.status != 206 || reply.body.size() != 1'048'576) state.SkipWithError("unexpected reply");
    benchmark::DoNotOptimize(reply.body.data());
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1'048'576);
}
BENCHMARK(BM_RangeReplyFromARawTakeUncached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
