// The recovery of a cancelled take over a scripted host: each destination,
// the gate, the judge of every answer, the clips' fate, the mirror, the
// notices; and the reply's keys in order.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "dictation/recovery.h"

namespace brindor::dictation::recovery {
namespace {

// Segment audio: `ms` milliseconds of one sample value.
std::vector<uint8_t> pcm(uint64_t ms, int16_t value = 4000) {
  std::vector<uint8_t> out;
  // Sixteen samples a millisecond is 16 kHz. 400 ms give 6400 samples, or 12800 bytes, the size
  // seen in the expected "save" lines.
  for (uint64_t i = 0; i < ms * 16; ++i) {
    // Low byte first. The cast to unsigned comes before the shift, so -32768 becomes 0x8000 and is
    // written as 00 80 without sign extension.
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  }
  return out;
}

TranscribeOutcome said(std::string text) { return {.text = std::move(text), .latency_ms = 120, .backend = "ws"}; }

// An error in audio stands for a segment that cannot be read back; an error in answer stands for a
// failed transcription. Cases that never reach the transcriber can leave the answer at its
// default.
struct Segment {
  std::expected<std::vector<uint8_t>, std::string> audio;
  std::expected<TranscribeOutcome, ClientError> answer = said("words");
};

// Answers from the script and writes down every effect, in order.
class ScriptedHost final : public RecoveryHost {
 public:
  std::vector<Segment> segments;
  bool paste_works = true;
  bool copy_works = true;
  bool history_on = true;
  std::optional<uint16_t> floor;
  // The tests compare this list whole, so a reordered, extra or missing effect fails them. Queries
  // such as replay and the two limits are not written down.
  std::vector<std::string> calls;

  void mark_failed(const PendingClip& clip) override {
    calls.push_back(fmt::format("mark {} {}", clip.session_id, clip.error_code));
  }
  std::expected<void, std::string> release_pair(const PendingClip& clip,
                                                const std::optional<TranscribeOutcome>& transcript) override {
    // The transcript is logged as it was answered, spaces included, which is why a case expects
    // "release T1-r01 hello " with a trailing space. A missing transcript shows as "-".
    calls.push_back(fmt::format("release {} {}", clip.session_id, transcript ? transcript->text : "-"));
    return {};
  }
  size_t rows_present(const std::vector<std::string>& ids) override {
    // Logs the number of ids as passed, while the count below goes through a set and takes a
    // repeated id once.
    calls.push_back(fmt::format("rows {}", ids.size()));
    size_t n = 0;
    for (const auto& id : std::set<std::string>(ids.begin(), ids.end())) n += rows.contains(id) ? 1 : 0;
    return n;
  }
  void remove_mirror() override { calls.push_back("remove_mirror"); }
  bool paste(const std::string& text) override {
    calls.push_back(fmt::format("paste {}", text));
    // The call is logged before the scripted result is returned, so a failed paste still appears
    // in the list.
    return paste_works;
  }
  bool copy(const std::string& text) override {
    calls.push_back(fmt::format("copy {}", text));
    return copy_works;
  }
  void write_row(const PendingClip& clip, const TranscribeOutcome&, const RowLink& link, bool last,
                 uint32_t count) override {
    calls.push_back(fmt::format("row {} {} {}/{}{}", clip.session_id, link.recording, link.segment, count,
                                last ? " last" : ""));
    // With history off the row call is logged but nothing is inserted, so rows_present later
    // answers 0 and the recovery cannot count the text as stored.
    if (history_on) rows.insert(clip.session_id);
  }
  std::expected<TranscribeOutcome, ClientError> transcribe(const PendingClip& clip,
                                                           std::span<const uint8_t>) override {
    calls.push_back(fmt::format("transcribe {} {}ms peak={} {} {}", clip.session_id, clip.duration_ms, clip.peak,
                                clip.language, clip.error_code));
    // The clip carries no index, so the answer belongs to the segment replayed last. Replaying
    // every segment before transcribing the first would give them all the last one's answer.
    return segments.at(index_).answer;
  }
  std::expected<void, std::string> save_rescue(const PendingClip& clip, std::vector<uint8_t> audio) override {
    calls.push_back(fmt::format("save {} {}", clip.session_id, audio.size()));
    return {};
  }
  std::expected<std::vector<uint8_t>, std::string> replay(uint32_t index) override {
    index_ = index;
    return segments.at(index).audio;
  }
  void delete_clip(const std::string& id) override { calls.push_back(fmt::format("delete {}", id)); }
  // The shortest length let through: the 149 ms segment in AllGatedOut falls just below it.
  uint64_t min_recording_ms() override { return 150; }
  std::optional<uint16_t> silence_floor() override { return floor; }
  // Returning no stores leaves nothing to fold; the log entry only shows that the settle step was
  // reached, last in every case of the table.
  std::optional<dictation::long_recording::RecordingStores> recording_stores() override {
    calls.push_back("settle");
    return std::nullopt;
  }

 private:
  std::set<std::string> rows;
  uint32_t index_ = 0;
};

// The key already has its "-r" suffix, so segment 1 becomes T1-r01.
RunInput input(Destination::Kind kind, uint32_t segments) {
  return RunInput{.key = "T1-r", .segments = segments, .started_at = 1700000000, .language = "en",
                  .destination = Destination{kind}};
}

using K = Destination::Kind;

// The fields up to floor script the host and the rest are what run must produce. The table fills
// them by position, so a new field in the middle shifts every entry.
struct Case {
  std::string name;
  K destination;
  std::vector<Segment> segments;
  bool paste_works = true;
  bool history_on = true;
  std::optional<uint16_t> floor;
  // expected
  std::string text;
  uint32_t transcribed;
  bool pasted, copied, stored, removed;
  std::optional<std::string_view> notice;
  // The full log in order. It shows that each clip is saved before it is transcribed, and that no
  // clip is released before the text has been delivered or its rows counted.
  std::vector<std::string> calls;
};

std::vector<Case> cases() {
  // This error must show up as "inference_not_ready" on the clip, whereas an empty answer to a
  // long segment gives "transcribe_failed".
  const auto engine_down = std::unexpected(ClientError::engine_not_running(std::string(kNotReadyDetail)));
  // Three rules need care. AllGatedOut drops its segments for different reasons: no signal, 149 ms
  // against a minimum of 150, and a peak of 90 under a floor of 100. An empty answer counts as
  // silence up to 3000 ms, and its clip is deleted at the end; at 3001 ms it is a failure and the
  // clip stays. The mirror goes only when the text is stored, no segment was gated out or failed,
  // and the destination is not the clipboard.
  return {
      {"PasteOfTwoSegments", K::Paste, {{pcm(400), said("hello ")}, {pcm(500), said(" world")}}, true, true, {},
       "hello world", 2, true, false, true, true, std::nullopt,
       {"save T1-r01 12800", "transcribe T1-r01 400ms peak=4000 en in_flight", "row T1-r01 T1-r 1/2",
        "save T1-r02 16000", "transcribe T1-r02 500ms peak=4000 en in_flight", "row T1-r02 T1-r 2/2 last",
        "paste hello world", "rows 2", "release T1-r01 hello ", "release T1-r02  world", "remove_mirror", "settle"}},
      {"History", K::History, {{pcm(400), said("kept")}}, true, true, {},
       "kept", 1, false, false, true, true, std::nullopt,
       {"save T1-r01 12800", "transcribe T1-r01 400ms peak=4000 en in_flight", "row T1-r01 T1-r 1/1 last",
        "rows 1", "release T1-r01 kept", "remove_mirror", "settle"}},
      {"ClipboardNeverWritesRowsNorRemovesTheMirror", K::Clipboard, {{pcm(400), said("copied")}}, true, true, {},
       "copied", 1, false, true, true, false, std::nullopt,
       {"save T1-r01 12800", "transcribe T1-r01 400ms peak=4000 en in_flight", "copy copied", "delete T1-r01",
        "settle"}},
      {"ASegmentGatedOutKeepsTheMirror", K::Paste, {{pcm(400, 0)}, {pcm(400), said("second")}}, true, true, {},
       "second", 1, true, false, true, false, kPartialNotice,
       {"save T1-r02 12800", "transcribe T1-r02 400ms peak=4000 en in_flight", "row T1-r02 T1-r 2/2 last",
        "paste second", "rows 1", "release T1-r02 second", "settle"}},
      {"AllGatedOut", K::Paste, {{pcm(5000, 0)}, {pcm(149)}, {pcm(400, 90)}}, true, true, uint16_t{100},
       "", 0, false, false, false, false, kNoWordsNotice, {"settle"}},
      {"AnEmptyThreeSecondSegmentIsASilenceAndOneMillisecondMoreAFailure", K::Paste,
       {{pcm(3000), said("  ")}, {pcm(3001), said("")}, {pcm(400), said("end")}}, true, true, {},
       "end", 2, true, false, true, false, kPartialNotice,
       {"save T1-r01 96000", "transcribe T1-r01 3000ms peak=4000 en in_flight",
        "save T1-r02 96032", "transcribe T1-r02 3001ms peak=4000 en in_flight", "mark T1-r02 transcribe_failed",
        "save T1-r03 12800", "transcribe T1-r03 400ms peak=4000 en in_flight", "row T1-r03 T1-r 3/3 last",
        "paste end", "rows 1", "release T1-r03 end", "delete T1-r01", "settle"}},
      {"AFailedSegmentAndAnUnreadableOneKeepTheirClipsAndTheMirror", K::History,
       {{pcm(400), engine_down}, {std::unexpected(std::string("gone"))}, {pcm(400), said("ok")}}, true, true, {},
       "ok", 1, false, false, true, false, kPartialNotice,
       {"save T1-r01 12800", "transcribe T1-r01 400ms peak=4000 en in_flight", "mark T1-r01 inference_not_ready",
        "save T1-r03 12800", "transcribe T1-r03 400ms peak=4000 en in_flight", "row T1-r03 T1-r 3/3 last",
        "rows 1", "release T1-r03 ok", "settle"}},
      {"AFailedPasteWithItsRowsPresentIsStored", K::Paste, {{pcm(400), said("row")}}, false, true, {},
       "row", 1, false, false, true, true, std::nullopt,
       {"save T1-r01 12800", "transcribe T1-r01 400ms peak=4000 en in_flight", "row T1-r01 T1-r 1/1 last",
        "paste row", "rows 1", "release T1-r01 row", "remove_mirror", "settle"}},
      {"AFailedPasteWithHistoryOffMarksEveryPair", K::Paste, {{pcm(400), said("a")}, {pcm(400), said("b")}}, false,
       false, {},
       "a b", 2, false, false, false, false, std::nullopt,
       {"save T1-r01 12800", "transcribe T1-r01 400ms peak=4000 en in_flight", "row T1-r01 T1-r 1/2",
        "save T1-r02 12800", "transcribe T1-r02 400ms peak=4000 en in_flight", "row T1-r02 T1-r 2/2 last",
        "paste a b", "rows 2", "mark T1-r01 paste_failed", "mark T1-r02 paste_failed", "settle"}},
      {"HistoryWithHistoryOffIsNotStored", K::History, {{pcm(400), said("lost")}}, true, false, {},
       "lost", 1, false, false, false, false, std::nullopt,
       {"save T1-r01 12800", "transcribe T1-r01 400ms peak=4000 en in_flight", "row T1-r01 T1-r 1/1 last",
        "rows 1", "mark T1-r01 paste_failed", "settle"}},
  };
}

class RunTable : public ::testing::TestWithParam<Case> {};

TEST_P(RunTable, EffectsAndResult) {
  const auto& c = GetParam();
  ScriptedHost host;
  host.segments = c.segments;
  host.paste_works = c.paste_works;
  host.history_on = c.history_on;
  host.floor = c.floor;
  // The segment count comes from the script itself, so replay is not asked for an index past its
  // end.
  const auto result = run(host, input(c.destination, static_cast<uint32_t>(c.segments.size())));
  EXPECT_EQ(host.calls, c.calls);
  EXPECT_EQ(result.text, c.text);
  EXPECT_EQ(result.transcribed, c.transcribed);
  EXPECT_EQ(result.pasted, c.pasted);
  EXPECT_EQ(result.copied, c.copied);
  EXPECT_EQ(result.stored, c.stored);
  EXPECT_EQ(result.mirror_removed, c.removed);
  // The notice is turned from a view into an owned string so that both optionals have the same
  // type; a missing notice must stay missing, not become empty text.
  EXPECT_EQ(result.notice, c.notice ? std::optional<std::string>(std::string(*c.notice)) : std::nullopt);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Recovery, RunTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Recovery, AFailedCopyIsNotStoredAndMarksThePair) {
  ScriptedHost host;
  host.segments = {{pcm(400), said("x")}};
  host.copy_works = false;
  const auto result = run(host, input(K::Clipboard, 1));
  EXPECT_FALSE(result.stored);
  EXPECT_FALSE(result.copied);
  // The last entry is "settle", so the mark is the one before it. The clip is marked rather than
  // deleted, which keeps its audio in the store after the failed copy.
  EXPECT_EQ(host.calls.at(host.calls.size() - 2), "mark T1-r01 paste_failed");
}

TEST(Recovery, SessionIdsKeysDurationsAndPeaks) {
  EXPECT_EQ(recording_key("20260101-101010.000Z"), "20260101-101010.000Z-r");
  // Segment numbers are padded to two digits and simply grow beyond that: 1 gives 01, 100 stays
  // 100.
  EXPECT_EQ(segment_session_id("X-r", 1), "X-r01");
  EXPECT_EQ(segment_session_id("X-r", 11), "X-r11");
  EXPECT_EQ(segment_session_id("X-r", 100), "X-r100");
  EXPECT_EQ(pcm_duration_ms(pcm(0)), 0u);
  EXPECT_EQ(pcm_peak(pcm(0)), 0u);
  // 63 bytes hold 31 whole samples and one odd byte. At 16 samples a millisecond that is 1 ms,
  // rounded down.
  EXPECT_EQ(pcm_duration_ms(std::vector<uint8_t>(63)), 1u);
  // The magnitude of -32768 does not fit in int16_t, so the peak needs a wider or unsigned type;
  // negating in 16 bits would give a negative number again.
  EXPECT_EQ(pcm_peak(pcm(10, -32768)), 32768u);
  EXPECT_EQ(pcm_peak(pcm(10, 32767)), 32767u);
  EXPECT_EQ(pcm_peak(pcm(10, -5)), 5u);
}

TEST(Recovery, ThePeakOfAFullScaleNegativeSegmentPassesTheGateAsItsMagnitude) {
  ScriptedHost host;
  host.segments = {{pcm(400, -32768), said("loud")}};
  (void)run(host, input(K::History, 1));
  // Entry 0 is the save, so the transcribe call is entry 1. Its peak of 32768 shows that the gate
  // did not mistake the segment for silence.
  EXPECT_EQ(host.calls.at(1), "transcribe T1-r01 400ms peak=32768 en in_flight");
}

TEST(Recovery, TheReplyKeepsItsTenKeysInOrder) {
  Reply reply{.recording_id = "T1",
              .history_recording_id = "T1-r",
              .segments = 2,
              .transcribed = 1,
              .text_chars = 4,
              .pasted = true,
              .copied = false,
              .text = "café",
              .stored = true,
              .notice = std::string(kPartialNotice)};
  // Compares the serialized text, so the order of the keys counts as well as their values, and "é"
  // must come out as plain UTF-8, not as an escape.
  EXPECT_EQ(reply.to_json().dump(),
            R"({"recording_id":"T1","history_recording_id":"T1-r","segments":2,"transcribed":1,"text_chars":4,)"
            R"("pasted":true,"copied":false,"text":"café","stored":true,"notice":"Part of this recording could not )"
            R"(be transcribed, so its audio is kept. You can try again."})");
  // Without a notice the key stays in the reply as null, so a reader always finds the same ten
  // keys.
  reply.notice.reset();
  EXPECT_NE(reply.to_json().dump().find(R"("notice":null)"), std::string::npos);
}

}  // namespace
}  // namespace brindor::dictation::recovery
