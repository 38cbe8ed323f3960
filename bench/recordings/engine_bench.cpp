// The meeting engine's hot paths: choosing a cut in a 30 s read, echo
// marking of a three-hour two-stream transcript, and one recogniser session
// against a scripted sidecar that answers at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "recordings/chunker/chunker.h"
#include "recordings/echo/echo.h"
#include "recordings/engine_local/recognizer.h"
#include "support/scripted_ws_server.h"

namespace brindor::recordings {
namespace {

// Runs three stages of the meeting engine on generated input: the chunker and the recogniser get
// noise whose level changes in steps, and the echo marker gets a transcript built from a small
// vocabulary. The generators start from fixed seeds, so each run measures the same data, and the
// input is made before the timed loops. The recogniser talks to a scripted server with a fixed
// reply, which leaves out any real recognition work.
std::vector<int16_t> speech_like(size_t n) {
  std::vector<int16_t> out(n);
  uint32_t state = 7;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const int envelope = 2000 + static_cast<int>((i / 1600) % 7) * 1000;  // syllable-like level changes
    // The remainder falls in 0..2*envelope, and subtracting envelope centres it: at level 2000 the
    // samples run from -2000 to 2000. The highest level is 8000, so the value fits 16 bits.
    out[i] = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % (2 * envelope + 1) - envelope);
  }
  return out;
}

// Arg: seconds read, more following. 30 s goes straight to the cut; a
// shorter read looks for a pause first.
void BM_NextCut(benchmark::State& state) {
  const auto input = speech_like(static_cast<size_t>(state.range(0)) * 16'000);
  for (auto _ : state) benchmark::DoNotOptimize(chunker::next_cut(input, true));
}
BENCHMARK(BM_NextCut)->Arg(30)->Arg(25)->Unit(benchmark::kMicrosecond);

// Words last 250 ms and start 300 ms apart. Twelve words from 0 put the last at 3300 to 3550 and
// end the segment at 3600; with no words it ends where it starts.
model::Segment segment(model::StreamId stream, uint64_t start_ms, const std::vector<std::string>& words) {
  model::Segment s;
  s.stream = stream;
  s.speaker = model::stream_speaker_id(stream);
  s.start_ms = start_ms;
  uint64_t at = start_ms;
  for (const auto& w : words) {
    s.words.push_back({w, at, at + 250});
    s.text += (s.text.empty() ? "" : " ") + w;
    at += 300;
  }
  s.end_ms = at;
  return s;
}

// Three hours, a segment of twelve words every 4 s on each stream; a third of
// the microphone's segments echo the output's.
model::Transcript three_hours() {
  static const std::vector<std::string> vocabulary = {"we",     "ship",  "the",   "release", "Tomorrow,", "after",
                                                      "review", "and",   "then",  "update",  "notes.",    "Okay?",
                                                      "team",   "plans", "ready", "budget",  "numbers",   "Thanks!"};
  model::Transcript t;
  uint32_t state = 3;
  // Holds the generator state by reference, so each call carries on the sequence instead of
  // repeating the same twelve words.
  auto words = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i) {
      state = state * 1664525u + 1013904223u;
      out.push_back(vocabulary[(state >> 16) % vocabulary.size()]);
    }
    return out;
  };
  // 10800000 ms in steps of 4000 makes 2700 rounds, so 5400 segments over the two streams.
  for (uint64_t at = 0; at < 3ull * 3600 * 1000; at += 4000) {
    const auto played = words();
    t.segments.push_back(segment(model::StreamId::Output, at, played));
    // True for rounds 0, 3, 6 and so on, 900 of the 2700. The echo has the output's exact words,
    // 400 ms later.
    const bool echo = (at / 4000) % 3 == 0;
    t.segments.push_back(segment(model::StreamId::Input, at + 400, echo ? played : words()));
  }
  return t;
}

void BM_EchoMark(benchmark::State& state) {
  const auto transcript = three_hours();
  model::Manifest manifest;
  model::Stream input;
  input.id = model::StreamId::Input;
  input.opened_at_ms = 0;
  model::Stream output;
  output.id = model::StreamId::Output;
  output.opened_at_ms = 0;
  // One span from time 0 puts the whole take on the built-in speakers, where the microphone can
  // pick up the output.
  output.route_spans = std::vector<model::RouteSpan>{{0, model::OutputRoute::BuiltInSpeakers}};
  manifest.streams = {input, output};
  for (auto _ : state) {
    auto marked = echo::mark(transcript, manifest);
    benchmark::DoNotOptimize(marked.segments.data());
  }
  state.counters["segments"] = static_cast<double>(transcript.segments.size());
}
BENCHMARK(BM_EchoMark)->Unit(benchmark::kMillisecond);

void BM_Recognize(benchmark::State& state) {
  testing::ScriptedWsServer server(
      {.steps = {testing::WsStep::text(
           R"({"type":"transcript","text":"hello there","words":[{"t":"hello","s":0,"e":400},{"t":"there","s":450,"e":900}],"engine":"bench"})")},
       .keep_audio = false});
  engine_local::SidecarRecognizer recognizer(server.url(), std::string(64, 'a'), engine_local::SidecarRecognizer::kLimit,
                                             true);
  // The reply is the same for 1 s and 30 s of audio, so the gap between the two results comes from
  // handling the audio.
  const auto piece = speech_like(static_cast<size_t>(state.range(0)) * 16'000);
  for (auto _ : state) {
    auto heard = recognizer.recognize(piece, "en");
    if (!heard) {
      state.SkipWithError(std::string(engine_local::code_word(heard.error().code)).c_str());
      // SkipWithError does not leave a range-for loop by itself.
      break;
    }
    benchmark::DoNotOptimize(heard->words.data());
  }
}
// Wall time, because waiting for the server's answer uses no CPU time on this thread.
BENCHMARK(BM_Recognize)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brindor::recordings

BENCHMARK_MAIN();
