// How fast voice-server recognises, and what it adds on top.
//
//   BM_RecognitionRealTimeFactor: decoding a 10 s spoken clip in process with
//     the balanced model; the counter rtf is decoding time over audio time.
//   BM_ServerOverhead: a real voice-server process and a dictation over the
//     WebSocket; the manual time of each iteration is the time from sending the
//     end frame to receiving the transcript, minus the decoding time the
//     server reports (decode_ms): what the server itself costs.
//   BM_StartToReady: from the spawn to the "listening on" line, which comes
//     once the model is loaded and the port accepts connections.
//   BM_SigtermToExit: from SIGTERM to the exit of an idle server.
// p50_ms is the median of the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "voice-server/recognizer.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"
#include "voice-server/wav.h"
#include "smoke.h"

namespace {

using namespace brindor::voice_server;
namespace fs = std::filesystem;

const char* const kPassage =
    "please send the report to the team by friday morning. the quick meeting about the budget will start at ten "
    "tomorrow, and the train leaves the station at half past eight.";

struct Clip {
  fs::path dir;
  std::string wav;
  std::string pcm;
  std::vector<int16_t> samples;
};

// About ten seconds of speech, cut to exactly ten.
const Clip& clip() {
  static const Clip c = [] {
    Clip out;
    out.dir = fs::temp_directory_path() / fmt::format("voice-server-bench-{}", ::getpid());
    fs::create_directories(out.dir);
    auto wav = testkit::speak_to_wav(kPassage, out.dir / "clip.wav");
    if (!wav) throw std::runtime_error(wav.error());
    auto samples = parse_wav(*wav);
    if (!samples) throw std::runtime_error(samples.error().message);
    samples->resize(10 * kSampleRate, 0);
    out.samples = *samples;
    out.wav = encode_wav(out.samples);
    out.pcm = testkit::pcm_of_wav(out.wav);
    return out;
  }();
  // The speech and the server's folders go when the program ends.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(c.dir, ec);
    }
  } cleanup;
  return c;
}

void BM_RecognitionRealTimeFactor(benchmark::State& state) {
  const fs::path model = fs::path("/usr/share/pocketsphinx/model/en-us");
  auto recognizer = Recognizer::load({model / "en-us", model / "en-us.lm.bin", model / "cmudict-en-us.dict", {}}, nullptr);
  if (!recognizer) {
    state.SkipWithError(recognizer.error().c_str());
    return;
  }
  const auto& samples = clip().samples;
  double decode_s = 0;
  for (auto _ : state) {
    auto heard = (*recognizer)->recognize(samples, DecodeControl{});
    if (!heard) {
      state.SkipWithError(heard.error().message.c_str());
      return;
    }
    decode_s += heard->decode_ms / 1000.0;
    benchmark::DoNotOptimize(heard->text);
  }
  const double audio_s = static_cast<double>(samples.size()) / kSampleRate;
  state.counters["rtf"] = decode_s / (audio_s * static_cast<double>(state.iterations()));
  state.counters["audio_s"] = audio_s;
}
BENCHMARK(BM_RecognitionRealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(5));

void BM_ServerOverhead(benchmark::State& state) {
  testkit::ServerOptions options;
  options.log_file = clip().dir / "inference.log";
  options.env = {{"MERLOW_MODELS_DIR", (clip().dir / "models").string()},
                 {"MERLOW_BIASING_PATH", (clip().dir / "vocab.json").string()}};
  auto server = testkit::ServerProcess::start(options);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  const auto& pcm = clip().pcm;
  double overhead_ms_total = 0;
  for (auto _ : state) {
    auto client = testkit::DictationClient::connect(server->port(), {server->token(), std::nullopt});
    if (!client || !client->send_text(testkit::start_frame("20260301-120000.000Z")) || !client->send_binary(pcm)) {
      state.SkipWithError("could not start a session");
      return;
    }
    const auto sent = std::chrono::steady_clock::now();
    if (!client->send_text(testkit::kEndFrame)) {
      state.SkipWithError("could not send the end frame");
      return;
    }
    std::optional<double> decode_ms;
    while (!decode_ms) {
      auto frame = client->read(std::chrono::seconds(60));
      if (!frame || !std::holds_alternative<testkit::DictationClient::Text>(*frame)) {
        state.SkipWithError("the session ended without a transcript");
        return;
      }
      auto j = nlohmann::json::parse(std::get<testkit::DictationClient::Text>(*frame).text);
      if (j["type"] == "transcript") decode_ms = j["decode_ms"].get<double>();
      if (j["type"] == "error") {
        state.SkipWithError(j.dump().c_str());
        return;
      }
    }
    const double round_trip_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    const double overhead_ms = round_trip_ms - *decode_ms;
    overhead_ms_total += overhead_ms;
    state.SetIterationTime(overhead_ms / 1000.0);
    client->close();
  }
  state.counters["overhead_ms"] = overhead_ms_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ServerOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(10));

testkit::ServerOptions idle_options() {
  testkit::ServerOptions options;
  options.log_file = clip().dir / "lifecycle.log";
  options.env = {{"MERLOW_MODELS_DIR", (clip().dir / "models").string()},
                 {"MERLOW_BIASING_PATH", (clip().dir / "vocab.json").string()}};
  return options;
}

void report_median(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
}

void BM_StartToReady(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto server = testkit::ServerProcess::start(idle_options());
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!server) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    state.SetIterationTime(took / 1000.0);
    ms.push_back(took);
    server->signal_and_wait(SIGTERM, std::chrono::seconds(10));
  }
  report_median(state, ms);
}
BENCHMARK(BM_StartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(10));

void BM_SigtermToExit(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto server = testkit::ServerProcess::start(idle_options());
    if (!server) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    // Idle: the network threads and the watchdog are all waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto status = server->signal_and_wait(SIGTERM, std::chrono::seconds(10));
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!status) {
      state.SkipWithError("still running after SIGTERM");
      return;
    }
    state.SetIterationTime(took / 1000.0);
    ms.push_back(took);
  }
  report_median(state, ms);
}
BENCHMARK(BM_SigtermToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(10));

}  // namespace

BENCHMARK_MAIN();
