// The final job of a meeting recording: one hour of two streams with a
// recogniser that answers at once (our share: reading, cutting, placing,
// numbering, echo marking, the write), and a shorter recording through the
// real stand-in sidecar for its real-time factor (the counter "rtf").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "recordings/engine_local/session.h"
#include "smoke.h"
#include "support/temp_home.h"
#ifdef BRINDOR_BENCH_REAL_SIDECAR
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"
#endif

namespace brindor::recordings {
namespace {

namespace fs = std::filesystem;
using namespace engine_local;

// Shared by the manifest, the audio paths and claim_final, so all three must keep using this one
// id to meet in the same folder.
constexpr const char* kId = "rec_0123456789abcdefghij";

// Speech-like bursts of 3.4 s and pauses of 0.6 s.
std::vector<int16_t> talk(size_t seconds, uint32_t seed) {
  std::vector<int16_t> out(seconds * 16'000);
  uint32_t state = seed;
  for (size_t i = 0; i < out.size(); ++i) {
    // Unsigned arithmetic wraps by definition, so a given seed yields the same samples on every
    // run.
    state = state * 1664525u + 1013904223u;
    // At 16,000 samples a second a cycle is 64,000 samples, or 4 s; the first 54,400 are speech
    // and the last 9,600 are silence.
    const bool pause = (i % 64'000) >= 54'400;
    // The loudness steps every 1,600 samples (0.1 s) through 2000 to 8000. Sample 4,800, for
    // example, is in step 3 and gets 5000.
    const int envelope = pause ? 0 : 2000 + static_cast<int>((i / 1600) % 7) * 1000;
    // The shift leaves 0 to 65,535, and the modulo and subtraction bring that into -envelope to
    // +envelope, which fits 16 bits. In a pause the modulus is 1, so the sample is exactly 0 and
    // no division by zero can occur.
    out[i] = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % (2 * envelope + 1) - envelope);
  }
  return out;
}

// Creates missing parent folders and truncates a file that is already there, which lets the
// sidecar benchmark replace the audio written by the Recording constructor.
void write(const fs::path& p, std::span<const int16_t> s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
}

model::Manifest manifest(uint64_t ms) {
  model::Manifest m;
  m.id = kId;
  m.title = "Bench";
  m.created_at = "2026-03-01T09:05:07-05:00";
  m.duration_ms = ms;
  m.state = model::RecordingState::Stopped;
  m.ended_reason = model::EndedReason::Stopped;
  model::Stream in;
  in.id = model::StreamId::Input;
  in.origin = model::Origin::Mic;
  in.duration_ms = ms;
  in.opened_at_ms = 0;
  // Copied only after the duration and opening time are set, so both streams span the same time;
  // just the id and origin differ.
  model::Stream out = in;
  out.id = model::StreamId::Output;
  out.origin = model::Origin::System;
  m.streams = {in, out};
  m.made_with = {"0.9.1-dev", true};
  return m;
}

// Eight words a second of audio, at once.
class Instant final : public Recognizer {
 public:
  // Word times are relative to the start of the span passed in, not to the recording.
  Hearing recognize(std::span<const int16_t> audio, std::string_view) override {
    Heard h;
    // 16 samples make one millisecond at 16 kHz.
    const uint64_t ms = audio.size() / 16;
    // A word starts every 125 ms and lasts 100 ms, and is added only if it ends within the audio.
    // 4,000 samples are 250 ms and give words at 0 and 125; anything under 100 ms gives none.
    for (uint64_t s = 0; s + 100 <= ms; s += 125) h.words.push_back({words_[(s / 125) % 6], s, s + 100});
    h.engine = "instant";
    return h;
  }

 private:
  // The modulo in recognize is tied to this array's six entries, so change both together.
  const char* words_[6] = {"we", "ship", "the", "release", "tomorrow", "okay."};
};

// The folder is declared before the session, so it is destroyed after it and the session never
// outlives its files.
struct Recording {
  brindor::testing::TempDir dir;
  Session session;
  explicit Recording(size_t seconds, std::shared_ptr<Recognizer> recognizer) {
    // The session and its engine must work on the same store, so it is set here before it is
    // handed on.
    session.store = store::Store{dir.path() / "recordings"};
    session.engine.store = session.store;
    session.engine.recognizer = std::move(recognizer);
    session.emit = [](events::Event) {};
    (void)session.store.create(manifest(seconds * 1000));
    // The seeds differ, so the noise of the two streams differs, but loudness and pauses depend
    // only on the sample index and therefore line up.
    write(session.store.root / kId / "audio/live/input.pcm", talk(seconds, 7));
    write(session.store.root / kId / "audio/live/output.pcm", talk(seconds, 11));
  }
  bool run() {
    // Each call claims the job afresh, so one Recording can serve several iterations. A failed
    // claim returns false without running anything.
    auto job = session.claim_final(kId);
    return job && session.run_final_between(*job, {}).has_value();
  }
};

void BM_FinalJobOneHourInstantRecognizer(benchmark::State& state) {
  // A smoke run: one minute.
  const size_t seconds = brindor::bench::amount<size_t>(3'600, 60);
  // Built before the loop, so generating and writing the audio stays out of the measured time.
  Recording rec(seconds, std::make_shared<Instant>());
  for (auto _ : state) {
    if (!rec.run()) state.SkipWithError("the final job failed");
  }
  // Counts both streams: 7,200 s in a full run and 120 s in a smoke run.
  state.counters["audio_s"] = double(2 * seconds);
}
BENCHMARK(BM_FinalJobOneHourInstantRecognizer)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(3));

#ifdef BRINDOR_BENCH_REAL_SIDECAR
// Flite sentences, one voice per stream, with pauses; Arg: seconds per stream.
void BM_FinalJobRealSidecar(benchmark::State& state) {
  // Declared first so that it is removed last, after the server that logs and keeps its home in it
  // has gone.
  brindor::testing::TempDir work;
  voice_server::testkit::ServerOptions options;
  options.log_file = work.path() / "inference.log";
  options.env = {{"HOME", work.path().string()},
                 {"MERLOW_BACKEND", "mlx_local"},
                 {"MERLOW_MLX_TIER", "balanced"},
                 {"MERLOW_MODELS_DIR", (work.path() / "models").string()},
                 {"MERLOW_BIASING_PATH", (work.path() / "vocab.json").string()}};
  auto server = voice_server::testkit::ServerProcess::start(options);
  if (!server) {
    state.SkipWithError("voice-server did not start");
    return;
  }
  // The file is named after the voice, so two calls need different voices or the second would
  // overwrite the first. An empty result means no speech was made.
  auto spoken = [&](const char* text, const char* voice) {
    auto wav = voice_server::testkit::speak_to_wav(text, work.path() / fmt::format("{}.wav", voice), voice);
    std::vector<int16_t> s;
    if (!wav) return s;
    const std::string pcm = voice_server::testkit::pcm_of_wav(*wav);
    // Halving rounds down, so a stray odd byte at the end is left out of the copy below.
    s.resize(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    s.resize(s.size() + 16'000, 0);  // a second's pause after each sentence
    return s;
  };
  const auto a = spoken("please send the report to the team by friday morning", "slt");
  const auto b = spoken("the budget meeting moves to the afternoon", "awb");
  // This check must come before repeat, whose loop would never end on an empty clip.
  if (a.empty() || b.empty()) {
    state.SkipWithError("flite and sox are needed");
    return;
  }
  const size_t seconds = static_cast<size_t>(state.range(0));
  auto repeat = [&](const std::vector<int16_t>& one) {
    std::vector<int16_t> out;
    while (out.size() < seconds * 16'000) out.insert(out.end(), one.begin(), one.end());
    // Whole clips are appended until there is enough, then the surplus is cut, so the last
    // sentence may break off midway.
    out.resize(seconds * 16'000);
    return out;
  };
  auto sidecar = std::make_shared<SidecarRecognizer>(fmt::format("ws://127.0.0.1:{}/ws/transcribe", server->port()),
                                                     server->token(), SidecarRecognizer::kLimit, true);
  // One second is enough to create the folder and manifest; the durations and both audio files are
  // replaced below with the real length.
  Recording rec(1, sidecar);
  (void)rec.session.store.update_manifest(kId, [&](model::Manifest& m) {
    m.duration_ms = seconds * 1000;
    for (auto& s : m.streams) s.duration_ms = seconds * 1000;
  });
  write(rec.session.store.root / kId / "audio/live/input.pcm", repeat(a));
  write(rec.session.store.root / kId / "audio/live/output.pcm", repeat(b));
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!rec.run()) state.SkipWithError("the final job failed");
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Seconds of work per second of audio, over both streams. One iteration taking 60 s on 120 s per
  // stream gives 60 / 240 = 0.25.
  state.counters["rtf"] = wall / double(state.iterations()) / double(2 * seconds);
}
BENCHMARK(BM_FinalJobRealSidecar)->Arg(brindor::bench::amount(120, 10))->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace
}  // namespace brindor::recordings

BENCHMARK_MAIN();
