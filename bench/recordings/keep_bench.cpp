// Keeping one hour of a two-stream meeting: the CAF passes of both streams
// and the mix pass, with an encoder that answers at once, so what is
// measured is the module's own streaming (target under 2 s, resident memory
// growing by under 4 MiB). BM_KeepHourFfmpeg runs the same hour through
// ffmpeg itself, once (encode and decode-back of three files).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/process.h"
#include "recordings/encode/encode.h"
#include "recordings/store/store.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace brindor::recordings::encode {
namespace {

namespace fs = std::filesystem;
using namespace model;

// A smoke run keeps a minute.
uint64_t hour_samples() { return brindor::bench::amount<uint64_t>(16000ull * 3600, 16000ull * 60); }
constexpr const char* kId = "rec_0123456789abcdefghij";
const std::string kFtyp = std::string("\0\0\0\x18" "ftypM4A \0\0\0\0M4A isom", 24);

fs::path temp_folder() {
  std::string pattern = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-keep-bench-") + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Writes a box and the input's CAF head; the decode answers that head, so
// the length check passes without any audio being touched.
class InstantEncoder final : public Encoder {
 public:
  std::expected<void, EncodeError> encode(const fs::path& in, const fs::path& out) const override {
    std::array<char, kCafHeaderBytes> head{};
    std::ifstream(in, std::ios::binary).read(head.data(), head.size());
    std::ofstream(out, std::ios::binary) << kFtyp << std::string(head.begin(), head.end());
    return {};
  }
  std::expected<void, EncodeError> decode(const fs::path& in, const fs::path& out) const override {
    std::ifstream src(in, std::ios::binary);
    src.seekg(static_cast<std::streamoff>(kFtyp.size()));
    std::array<char, kCafHeaderBytes> head{};
    src.read(head.data(), head.size());
    std::ofstream(out, std::ios::binary).write(head.data(), head.size());
    return {};
  }
};

Manifest running_manifest() {
  Manifest m;
  m.id = kId;
  m.title = "One hour";
  m.created_at = "2026-03-01T09:05:07+01:00";
  m.state = RecordingState::Recording;
  m.source.kind = SourceKind::VideoCall;
  m.streams = {Stream{StreamId::Input, Origin::Mic, std::nullopt, 0, 0, {}, std::nullopt},
               Stream{StreamId::Output, Origin::System, std::nullopt, 0, 0, {}, std::vector<RouteSpan>{}}};
  m.made_with = {"1.4.0-dev", true};
  return m;
}

// Speech-like enough for an encoder: a tone that wanders, with some noise.
void write_live(const fs::path& file, double base_hz, uint64_t samples) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(16000 * 2);
  uint32_t noise = 12345;
  double phase = 0;
  for (uint64_t done = 0; done < samples;) {
    const uint64_t n = std::min<uint64_t>(16000, samples - done);
    const double hz = base_hz + 100 * std::sin(static_cast<double>(done) / 160000.0);
    for (uint64_t i = 0; i < n; ++i) {
      noise = noise * 1664525u + 1013904223u;
      phase += 2 * M_PI * hz / 16000.0;
      const auto v = static_cast<int16_t>(6000 * std::sin(phase) + static_cast<int16_t>(noise >> 16) / 16);
      block[2 * i] = static_cast<char>(static_cast<uint16_t>(v) & 0xff);
      block[2 * i + 1] = static_cast<char>(static_cast<uint16_t>(v) >> 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(n * 2));
    done += n;
  }
}

void prepare(const store::Store& store) {
  std::error_code ec;
  fs::remove_all(store.folder_of(kId), ec);
  (void)store.create(running_manifest());
  const fs::path folder = store.folder_of(kId);
  fs::create_directories(folder / "audio" / "live");
  write_live(live_pcm(folder, LiveStream::Input), 220, hour_samples());
  write_live(live_pcm(folder, LiveStream::Output), 330, hour_samples());
}

// Resets the peak so the keep's own high-water mark shows.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size()));
  }
  return 0;
}

void run_keep(benchmark::State& state, const Encoder& encoder) {
  const fs::path root = temp_folder();
  const store::Store store{root};
  double growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare(store);
    reset_peak();
    const uint64_t before = status_kib("VmRSS:");
    state.ResumeTiming();
    auto kept = keep_recording(store, encoder, kId, {hour_samples(), RecordingState::Stopped, EndedReason::Stopped});
    state.PauseTiming();
    if (!kept) state.SkipWithError(kept.error().detail.c_str());
    growth_kib = std::max(growth_kib, static_cast<double>(status_kib("VmHWM:")) - static_cast<double>(before));
    state.ResumeTiming();
  }
  state.counters["rss_growth_kib"] = growth_kib;
  std::error_code ec;
  fs::remove_all(root, ec);
}

void BM_KeepHourInstantEncoder(benchmark::State& state) { run_keep(state, InstantEncoder{}); }
BENCHMARK(BM_KeepHourInstantEncoder)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(3));

void BM_KeepHourFfmpeg(benchmark::State& state) {
  if (!fs::exists("/usr/bin/ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed");
    for (auto _ : state) {
    }
    return;
  }
  run_keep(state, *FfmpegEncoder::make_default());
}
BENCHMARK(BM_KeepHourFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace brindor::recordings::encode

BENCHMARK_MAIN();
