// The pipeline's measures and verdicts, the codes of a failed transcription,
// the transcript payloads and the log filters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation/clip_pipeline.h"
#include "dictation/delivery.h"

namespace brindor::dictation {
namespace {

// Writes each sample low byte first. The cast to uint16_t makes the shift work on the plain bit
// pattern: -300 is 0xFED4 and becomes the bytes D4 FE.
std::vector<uint8_t> pcm_of(std::initializer_list<int16_t> samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

TEST(ClipMeasures, PeakCountsTheLoudestNegativeSampleInFull) {
  EXPECT_EQ(clip_peak(pcm_of({})), 0);
  EXPECT_EQ(clip_peak(pcm_of({0, 0, 0})), 0);
  // The magnitude of -32768 is 32768, one more than int16_t can hold, so the peak has to be
  // unsigned or wider.
  EXPECT_EQ(clip_peak(pcm_of({0, -32768, 0})), 32768);
  EXPECT_EQ(clip_peak(pcm_of({12, -300, 299})), 300);
  EXPECT_EQ(clip_peak(pcm_of({32767})), 32767);
}

TEST(ClipMeasures, PressClipsLastAsLongAsTheRecorderListenedSegmentsByTheirBytes) {
  // A press clip reports the elapsed time it was given and ignores its bytes, which here would
  // amount to 1 ms.
  EXPECT_EQ(clip_duration_ms(ClipRole::press(), 4321, 32), 4321u);
  // Segments are measured at 32 bytes per millisecond, that is 16 samples of two bytes, and the
  // remainder is discarded: 31 bytes give 0, 4800 give 150, and 4863 give 151. The 999 passed as
  // elapsed time has no effect.
  EXPECT_EQ(clip_duration_ms(ClipRole::cut("r", 2, std::nullopt), 999, 31), 0u);
  EXPECT_EQ(clip_duration_ms(ClipRole::cut("r", 2, std::nullopt), 999, 32 * 150), 150u);
  EXPECT_EQ(clip_duration_ms(ClipRole::final_clip("r", 3), 999, 32 * 151 + 31), 151u);
}

// One row of the drop table: the facts of a clip and the expected verdict. Without a word the clip
// must be kept, and the fields after it are not compared.
struct DropRow {
  const char* name;
  ClipFacts facts;
  std::optional<std::string_view> word;  // none: the clip goes on
  DropCue cue;
  std::optional<std::string_view> sound;
  bool empty_error;
};

// Sets the minimum duration to 150 ms for each row and leaves out the peak floor unless one is
// given, so a row names only what it is about.
ClipFacts facts(size_t bytes, uint64_t ms, uint16_t peak, bool silent = false, bool death = false,
                std::optional<uint16_t> floor = std::nullopt) {
  return ClipFacts{bytes, ms, peak, silent, death, 150, floor};
}

TEST(ClipChecks, DropsAtTheirBoundaries) {
  // Both limits are inclusive for the clip: 150 ms and a peak equal to the floor go on, 149 ms and
  // one below the floor don't. The word and the cue are chosen separately, so a short clip stays
  // "min_duration" while a dead microphone or silence sets its cue and sound. For an empty clip
  // the dead microphone wins over silence, and the empty-audio error is left for when neither
  // applies.
  const DropRow rows[] = {
      {"exactly the minimum", facts(4800, 150, 900), std::nullopt, DropCue::None, std::nullopt, false},
      {"a millisecond short", facts(4768, 149, 900), "cancelled:min_duration", DropCue::None, std::nullopt, false},
      {"short with a dead mic", facts(4768, 149, 900, false, true), "cancelled:min_duration",
       DropCue::MicDisconnected, "mic_stop", false},
      {"short and silent", facts(4768, 149, 900, true), "cancelled:min_duration", DropCue::Silent, "mic_stop", false},
      {"peak equal to the floor", facts(9600, 300, 1200, false, false, 1200), std::nullopt, DropCue::None,
       std::nullopt, false},
      {"peak one below the floor", facts(9600, 300, 1199, false, false, 1200), "cancelled:silence_floor",
       DropCue::None, "cancelled:silence_floor", false},
      {"below the floor, dead mic", facts(9600, 300, 1199, false, true, 1200), "cancelled:silence_floor",
       DropCue::MicDisconnected, "cancelled:silence_floor", false},
      {"all zeros", facts(9600, 300, 0), "cancelled:silent_audio", DropCue::Silent, "cancelled:silent_audio", false},
      {"silence verdict over sound", facts(9600, 300, 4000, true), "cancelled:silent_audio", DropCue::Silent,
       "cancelled:silent_audio", false},
      {"empty", facts(0, 300, 0), "cancelled:empty_audio", DropCue::None, "empty_audio", true},
      {"empty with a dead mic", facts(0, 300, 0, true, true), "cancelled:mic_disconnected", DropCue::MicDisconnected,
       "mic_stop", false},
      {"empty and silent", facts(0, 300, 0, true), "cancelled:silent_audio", DropCue::Silent,
       "cancelled:silent_audio", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto drop = drop_check(row.facts);
    // Whether there is a verdict is compared first, because the lines below dereference both
    // optionals.
    ASSERT_EQ(drop.has_value(), row.word.has_value());
    if (!drop) continue;
    EXPECT_EQ(drop->word, *row.word);
    EXPECT_EQ(drop->cue, row.cue);
    EXPECT_EQ(drop->sound, row.sound);
    EXPECT_EQ(drop->empty_audio_error, row.empty_error);
  }
}

TEST(ClipChecks, TheEarlyRescueCopyIsOnlyForClipsTheChecksKeep) {
  struct Row {
    const char* name;
    ClipFacts facts;
    bool due;
  };
  // A rescue copy needs a clip that passes all the checks: long enough, not below the floor, not
  // empty and not judged silent. The silence verdict rules out even a peak of 4000, while a dead
  // microphone alone doesn't.
  const Row rows[] = {
      {"a clip that goes on", facts(9600, 300, 900), true},
      {"exactly the floor", facts(9600, 300, 1200, false, false, 1200), true},
      {"the silence verdict alone", facts(9600, 300, 4000, true), false},
      {"a dead mic is no silence verdict", facts(9600, 300, 4000, false, true), true},
      {"too short", facts(4768, 149, 900), false},
      {"below the floor", facts(9600, 300, 1199, false, false, 1200), false},
      {"all zeros", facts(9600, 300, 0), false},
      {"empty", facts(0, 300, 0), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(early_rescue_due(row.facts), row.due);
    // Whatever gets a rescue copy early is never dropped afterwards.
    if (row.due) {
      // This ties the two functions together: if a new rule is added to drop_check alone, a clip
      // could get a rescue copy and then be dropped.
      EXPECT_FALSE(drop_check(row.facts).has_value());
    }
  }
}

TEST(FailureCodes, EachErrorVariantHasItsUserAndTelemetryCode) {
  using E = core::error::ClientError;
  // One error with the code shown to the user, the code for telemetry, and whether a sidecar exit
  // is suspected behind it. exited says whether the sidecar is already known to be gone.
  struct Row {
    const char* name;
    E error;
    bool exited;
    const char* voice;
    const char* telemetry;
    bool suspect;
  };
  // Telemetry separates cases that the user sees as one: transport and backend errors both show as
  // "transcribe_failed". For an engine that isn't running, a known exit changes only the telemetry
  // code, to "sidecar_exited", and ends the suspicion, since there is nothing left to find out.
  // The three guard causes each keep their own code on both sides.
  const Row rows[] = {
      {"transport", E::transport("reset"), false, "transcribe_failed", "transport_failed", true},
      {"backend", E::backend("500"), false, "transcribe_failed", "backend_error", false},
      {"cloud slow", E::cloud_slow("busy"), false, "cohere_unavailable", "cohere_unavailable", false},
      {"memory", E::on_device_stopped("x", std::nullopt, core::state::GuardCause::NotEnoughMemory), false,
       "not_enough_memory", "not_enough_memory", false},
      {"watchdog", E::on_device_stopped("x", "e", core::state::GuardCause::MemoryWatchdog), false, "memory_watchdog",
       "memory_watchdog", false},
      {"timeout", E::on_device_stopped("x", "e", core::state::GuardCause::Timeout), false, "timeout", "timeout", false},
      {"model missing", E::model_not_installed("k"), false, "model_not_installed", "model_not_installed", false},
      {"not running, sidecar alive", E::engine_not_running("x"), false, "inference_not_ready", "inference_not_ready",
       true},
      {"not running, sidecar gone", E::engine_not_running("x"), true, "inference_not_ready", "sidecar_exited", false},
      {"paste", E::paste("x"), false, "transcribe_failed", "transcribe_failed", false},
      {"other", E::other("x"), false, "transcribe_failed", "transcribe_failed", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(voice_error_code(row.error), row.voice);
    EXPECT_EQ(telemetry_error_code(row.error, row.exited), row.telemetry);
    EXPECT_EQ(exit_suspect(row.error, row.exited), row.suspect);
  }
}

TEST(Payloads, TranscriptAndRetryOfferKeepTheirKeyOrder) {
  // The latency is NaN, which JSON can't express, so it must come out as null rather than as a
  // broken number.
  inference::transport::TranscribeOutcome t{"", std::numeric_limits<double>::quiet_NaN(), "mlx_local", std::nullopt, {}, std::nullopt};
  // The dumped text is compared whole, so the order of the keys counts as well as their values.
  // Missing values stay in as null instead of dropping their key.
  EXPECT_EQ(TranscriptPayload::of(t, 1200).to_json().dump(),
            R"({"text":"","backend":"mlx_local","latency_ms":null,"duration_ms":1200,"word_count":0})");
  t.text = "two words";
  t.latency_ms = 81.5;
  EXPECT_EQ(TranscriptPayload::of(t, std::nullopt).to_json().dump(),
            R"({"text":"two words","backend":"mlx_local","latency_ms":81.5,"duration_ms":null,"word_count":2})");
  RetryOfferPayload offer;
  offer.message = "timeout";
  offer.paste_hotkey = "Control+Cmd+KeyV";
  // The offer's code is the same for each cause; the actual reason, here "timeout", travels in the
  // message.
  EXPECT_EQ(offer.to_json().dump(), R"({"code":"on_device_failed","message":"timeout","paste_hotkey":"Control+Cmd+KeyV"})");
}

TEST(LogFilters, OnlyTheFrontmostValueAndLateTranscriptsAreRedacted) {
  struct Row {
    const char* in;
    const char* out;
  };
  // The value runs up to the next whitespace, which may be a tab or a multi-byte Unicode space,
  // while the bytes of an accented letter belong to the value. An empty value is still marked as
  // redacted, and a second frontmost= in the same line stays as it is.
  const Row frontmost[] = {
      {"paste: ok frontmost=Mail len=4", "paste: ok frontmost=[redacted] len=4"},
      {"paste: ok len=4", "paste: ok len=4"},
      {"paste: ok frontmost=", "paste: ok frontmost=[redacted]"},
      {"a frontmost=Notes\tb frontmost=Other", "a frontmost=[redacted]\tb frontmost=Other"},
      {"x frontmost=Caf\xC3\xA9\xE2\x80\x83tail", "x frontmost=[redacted]\xE2\x80\x83tail"},
  };
  for (const auto& row : frontmost) EXPECT_EQ(redact_frontmost_field(row.in), row.out) << row.in;
  // A late completion that carries text= is replaced as a whole line. The form with only a
  // character count holds no transcript and passes unchanged.
  EXPECT_EQ(redact_transcript_line("inference: completed AFTER user release text=hello"),
            "[redacted: late-completion transcript text]");
  EXPECT_EQ(redact_transcript_line("inference: completed AFTER user release chars=5"),
            "inference: completed AFTER user release chars=5");
}

}  // namespace
}  // namespace brindor::dictation
