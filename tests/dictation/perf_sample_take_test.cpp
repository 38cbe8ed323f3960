// The performance sample of a real take through the clip pipeline, turned
// into the telemetry store's sample.
#include <gtest/gtest.h>

#include "core/secrets.h"
#include "take_rig.h"
#include "telemetry/perf_sample.h"
#include "telemetry/trace.h"

namespace brindor::dictation::test {
namespace {

// Always has figures for the window it is asked about.
class SteadyMemory final : public telemetry::MemorySampler {
 public:
  // The five figures are the app's peak and mean, the sidecar's peak and mean, and the sample
  // count, in the order the final expectations read them back.
  std::optional<telemetry::MemoryFigures> take_memory(telemetry::MemoryWindow window) override {
    windows.push_back(window.count());
    return telemetry::MemoryFigures{310, 300, 1600, 1550, 4};
  }
  // Keeps each requested window, so the test can prove that the sampler was asked once and for
  // which length.
  std::vector<uint64_t> windows;
};

// The take's spans in the order they came, ten milliseconds apart.
telemetry::trace::StopLatency latency_of(const std::vector<std::string>& names) {
  std::vector<telemetry::trace::Span> spans;
  // The index sets the time: the first name gets 0, the second 10, the third 20. Only the order of
  // the names matters, not how long the real take ran.
  for (size_t i = 0; i < names.size(); ++i) spans.push_back({names[i], i * 10});
  return telemetry::trace::stop_latency_from(spans);
}

// Carries neither the dictionary words nor the snippet expansions, so the test copies those two
// across itself.
telemetry::ClipFigures clip_figures(const PerfSample& s) {
  // The character count is clamped before it is narrowed; a count above UINT32_MAX becomes
  // UINT32_MAX instead of wrapping to a small number.
  return {s.duration_ms,
          static_cast<uint32_t>(std::min<uint64_t>(s.chars, UINT32_MAX)),
          s.model_state.has_value(),
          s.model_state,
          s.memory_pressure,
          s.latency_ms,
          s.language};
}

TEST(PerfSampleTake, ADeliveredTakeGivesASampleWithEveryField) {
  TakeRig rig;
  // The model key is not among the clip figures, so the expectation of "base.en" further down
  // rests on this stored setting.
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
    d.model.key = "base.en";
    d.client.language = "fr";
    return {};
  }));
  rig.telemetry->dictionary_word_count = 17;
  LadderOutcome answer;
  // The text is 14 characters but 15 bytes in UTF-8, because "à" takes two, so the later check on
  // chars tells characters from bytes. The single replacement is the one snippet expansion
  // expected.
  answer.result = inference::transport::TranscribeOutcome{
      "bonjour à tous", 212.5, "mlx_local", "resident", {{"brb", "snippet", "brb", "be right back", 0, 3}}, 0.9};
  rig.transcriber->queue(std::move(answer));
  rig.start();

  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  ASSERT_TRUE(rig.feed(tone(600)));
  ASSERT_TRUE(rig.invoke("stop_recording").has_value());
  // Waits for the sample as well as for the idle recorder, since front() on an empty list would be
  // undefined.
  ASSERT_TRUE(eventually([&] { return rig.idle() && !rig.telemetry->samples().empty(); }));
  const auto taken = rig.telemetry->samples().front();
  ASSERT_TRUE(taken.has_value());

  const auto latency = latency_of(rig.trace->spans());
  SteadyMemory memory;
  auto sample = telemetry::telemetry_perf_sample(latency, clip_figures(*taken), memory);
  sample.dictionary_words = taken->dictionary_words;
  sample.snippet_expansions = taken->snippet_expansions;

  EXPECT_EQ(sample.model_state, "resident");
  EXPECT_FALSE(sample.memory_pressure.empty());
  EXPECT_EQ(sample.model_key, "base.en");
  EXPECT_EQ(sample.language_setting, "fr");
  // 212.5 ms is rounded up to 213; truncation would give 212.
  EXPECT_EQ(sample.backend_ms, 213u);
  for (const auto& [name, interval] :
       {std::pair{"audio_stop_ms", sample.audio_stop_ms}, {"prepare_ms", sample.prepare_ms},
        {"ready_wait_ms", sample.ready_wait_ms}, {"transcribe_wall_ms", sample.transcribe_wall_ms},
        {"text_to_paste_ms", sample.text_to_paste_ms}, {"stop_to_outcome_ms", sample.stop_to_outcome_ms},
        {"stop_to_paste_ms", sample.stop_to_paste_ms}}) {
    EXPECT_TRUE(interval.has_value()) << name << " is missing; the take's spans were " << rig.trace->spans().size();
  }
  EXPECT_EQ(sample.app_footprint_peak_mb, 310u);
  EXPECT_EQ(sample.app_footprint_mean_mb, 300u);
  EXPECT_EQ(sample.sidecar_footprint_peak_mb, 1600u);
  EXPECT_EQ(sample.sidecar_footprint_mean_mb, 1550u);
  EXPECT_EQ(sample.footprint_samples, 4u);
  EXPECT_EQ(sample.dictionary_words, 17u);
  EXPECT_EQ(sample.snippet_expansions, 1u);
  // The take's length is its listening time.
  ASSERT_GT(taken->duration_ms, 0u);
  // Both sides do the same float division, so exact equality holds.
  EXPECT_EQ(sample.audio_s, static_cast<float>(taken->duration_ms) / 1000.0f);
  EXPECT_EQ(sample.chars, 14u);
  ASSERT_EQ(memory.windows.size(), 1u);
  // The memory window covers the listening time plus the wait from stop to outcome: 600 ms of
  // listening and a 40 ms wait would ask for 640.
  EXPECT_EQ(memory.windows[0], taken->duration_ms + *latency.stop_to_outcome_ms);
}

}  // namespace
}  // namespace brindor::dictation::test
