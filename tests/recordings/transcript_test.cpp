#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordings/model/codec.h"
#include "recordings/model/transcript.h"
#include "recordings/model/transcript_writer.h"
#include "samples.h"

namespace brindor::recordings::model {
namespace {

using recordings::testing::kRecId;
using recordings::testing::sample_part;
using recordings::testing::sample_transcript;
using recordings::testing::segment_of;
using recordings::testing::word_at;

std::string word_of(const std::expected<void, Invalid>& r) { return r ? "" : std::string(r.error().word); }

struct TranscriptCase {
  const char* name;
  std::function<void(Transcript&)> change;
  std::string word;
};

Segment input_seg(std::string id, uint64_t start, uint64_t end, std::vector<Word> words) {
  return segment_of(std::move(id), StreamId::Input, "spk_input", start, end, std::move(words));
}

// Each case gives the first failing word.
TEST(ValidateTranscript, FirstFailingWord) {
  const std::vector<TranscriptCase> cases = {
      {"sample", [](Transcript&) {}, ""},
      {"revision 0", [](Transcript& t) { t.revision = 0; }, "revision"},
      {"schema 2", [](Transcript& t) { t.schema = 2; t.revision = 0; }, "schema"},
      {"short recording id", [](Transcript& t) { t.recording_id = "rec_0123456789"; }, "bad_id"},
      {"stream speaker with an index", [](Transcript& t) { t.speakers[0].index = 0; }, "speaker"},
      {"separated speaker without one", [](Transcript& t) { t.speakers[1].index.reset(); }, "speaker"},
      {"two speakers, one id", [](Transcript& t) { t.speakers[2].id = "spk_out_0"; }, "speaker"},
      {"empty speaker id", [](Transcript& t) { t.speakers[0].id = ""; }, "speaker"},
      {"order 100,100,50 before an empty id", [](Transcript& t) {
         t.segments = {input_seg("a", 100, 200, {word_at("x", 100, 110)}), input_seg("", 100, 200, {word_at("y", 120, 130)}),
                       input_seg("c", 50, 60, {word_at("z", 50, 60)})};
       }, "segment_order"},
      {"equal starts pass", [](Transcript& t) {
         t.segments = {input_seg("a", 100, 200, {word_at("x", 100, 110)}), input_seg("b", 100, 200, {word_at("y", 120, 130)})};
       }, ""},
      {"empty segment id", [](Transcript& t) { t.segments[1].id = ""; }, "segment_id"},
      {"repeated segment id", [](Transcript& t) { t.segments[2].id = "seg_1"; }, "segment_id"},
      {"unknown speaker", [](Transcript& t) { t.segments[0].speaker = "spk_x"; }, "speaker"},
      {"speaker of another stream", [](Transcript& t) { t.segments[1].speaker = "spk_input"; }, "speaker"},
      {"segment [200,100]", [](Transcript& t) {
         t.segments = {input_seg("a", 200, 100, {word_at("x", 200, 100)})};
       }, "segment_bounds"},
      {"segment [100,100] with a word [100,100]", [](Transcript& t) {
         t.segments = {input_seg("a", 100, 100, {word_at("x", 100, 100)})};
       }, ""},
      {"no words", [](Transcript& t) { t.segments[1].words.clear(); t.segments[1].text = ""; }, "words"},
      {"word with a space", [](Transcript& t) { t.segments[1].words[0].t = "a b"; t.segments[1].text = "a b"; }, "word_text"},
      {"word with a tab", [](Transcript& t) { t.segments[1].words[0].t = "a\tb"; t.segments[1].text = "a\tb"; }, "word_text"},
      {"word with U+00A0", [](Transcript& t) { t.segments[1].words[0].t = "a\u00A0b"; t.segments[1].text = "a\u00A0b"; },
       "word_text"},
      {"word with U+3000", [](Transcript& t) { t.segments[1].words[0].t = "会\u3000議"; t.segments[1].text = "会\u3000議"; },
       "word_text"},
      {"empty word", [](Transcript& t) { t.segments[1].words[0].t = ""; t.segments[1].text = ""; }, "word_text"},
      {"word ends before it starts", [](Transcript& t) { t.segments[1].words[0] = word_at("会議", 300, 200); },
       "word_order"},
      {"word overlap across segments of one stream", [](Transcript& t) {
         t.segments = {input_seg("a", 0, 500, {word_at("x", 0, 500)}), input_seg("b", 400, 600, {word_at("y", 400, 600)})};
       }, "word_order"},
      {"the same overlap on two streams passes", [](Transcript& t) {
         t.segments = {input_seg("a", 0, 500, {word_at("x", 0, 500)}),
                       segment_of("b", StreamId::Output, "spk_out_0", 400, 600, {word_at("y", 400, 600)})};
       }, ""},
      {"word outside its segment", [](Transcript& t) { t.segments[1].words[0] = word_at("会議", 100, 701); },
       "word_bounds"},
      {"two spaces between words", [](Transcript& t) { t.segments[0].text = "Bonjour  à-tous"; }, "text_mismatch"},
      {"trailing space", [](Transcript& t) { t.segments[0].text = "Bonjour à-tous "; }, "text_mismatch"},
      {"text of other words", [](Transcript& t) { t.segments[0].text = "Bonjour"; }, "text_mismatch"},
  };
  for (const auto& c : cases) {
    Transcript t = sample_transcript();
    c.change(t);
    EXPECT_EQ(word_of(validate_transcript(t)), c.word) << c.name;
    const auto parsed = parse_transcript(file_form(t).value());
    EXPECT_EQ(parsed ? "" : std::string(parsed.error().word), c.word) << c.name;
  }
}

TEST(ParseTranscript, ReadingFaultsAreShapeAndAbsentFieldsReadAsNull) {
  auto doc = util::OrderedJson::parse(file_form(sample_transcript()).value());
  auto without_hidden = doc;
  without_hidden["segments"][0].erase("hidden");
  without_hidden["speakers"][0].erase("index");
  without_hidden["colour"] = "ignored";
  const auto t = parse_transcript(without_hidden.dump());
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->segments[0].hidden.has_value());
  const auto back = util::OrderedJson::parse(file_form(*t).value());
  EXPECT_TRUE(back["segments"][0]["hidden"].is_null());
  EXPECT_TRUE(back["speakers"][0]["index"].is_null());  // a stream speaker's index is written null
  EXPECT_FALSE(back.contains("colour"));

  auto five = doc;
  five["segments"][0]["words"][0]["s"] = 5.0;
  auto unknown_state = doc;
  unknown_state["state"] = "Final";
  auto no_made_by = doc;
  no_made_by.erase("made_by");
  for (const auto& bad : {five.dump(), unknown_state.dump(), no_made_by.dump(), doc.dump() + "x"}) {
    EXPECT_EQ(parse_transcript(bad).error().word, "shape") << bad.substr(0, 80);
  }
}

TEST(Transcript, FileFormRoundTrips) {
  const auto t = sample_transcript();
  EXPECT_EQ(parse_transcript(file_form(t).value()).value(), t);
  const auto p = sample_part();
  EXPECT_EQ(parse_part(file_form(p).value()).value(), p);
}

struct PartCase {
  const char* name;
  std::function<void(TranscriptPart&)> change;
  std::string word;
};

TEST(ValidatePart, FirstFailingWord) {
  const std::vector<PartCase> cases = {
      {"sample", [](TranscriptPart&) {}, ""},
      {"schema 0", [](TranscriptPart& p) { p.schema = 0; p.job_id = ""; }, "schema"},
      {"bad recording id", [](TranscriptPart& p) { p.recording_id = "rec_X"; }, "bad_id"},
      {"job id of 5", [](TranscriptPart& p) { p.job_id = "job_abcde"; }, "bad_id"},
      {"job id of 41", [](TranscriptPart& p) { p.job_id = "job_" + std::string(41, 'a'); }, "bad_id"},
      {"range [500,500]", [](TranscriptPart& p) { p.range_ms = {500, 500}; }, "range"},
      {"output part naming spk_input", [](TranscriptPart& p) { p.segments[0].speaker = "spk_input"; }, "speaker"},
      {"segment of another stream", [](TranscriptPart& p) { p.segments[0].stream = StreamId::Input; }, "speaker"},
      {"segment ending after the range", [](TranscriptPart& p) {
         p.segments[1] = segment_of("p2", StreamId::Output, "spk_output", 2500, 5001, {word_at("bye", 2500, 5001)});
       }, "range"},
      {"segment starting before the range", [](TranscriptPart& p) { p.range_ms = {1001, 5000}; }, "range"},
      {"segment words checked before the range", [](TranscriptPart& p) {
         p.range_ms = {1001, 5000};
         p.segments[1].text = "x";
       }, "text_mismatch"},
  };
  for (const auto& c : cases) {
    TranscriptPart p = sample_part();
    c.change(p);
    EXPECT_EQ(word_of(validate_part(p)), c.word) << c.name;
    const auto parsed = parse_part(file_form(p).value());
    EXPECT_EQ(parsed ? "" : std::string(parsed.error().word), c.word) << c.name;
  }
}

TEST(Speakers, StreamSpeakerIdsAndShownSpeakers) {
  EXPECT_EQ(stream_speaker_id(StreamId::Input), "spk_input");
  EXPECT_EQ(stream_speaker_id(StreamId::Output), "spk_output");
  EXPECT_EQ(stream_speaker_id(StreamId::File), "spk_file");
  auto t = sample_transcript();
  EXPECT_EQ(shown_speakers(t), 3u);  // spk_input is shown through seg_1 though seg_4 is hidden
  t.segments[2].hidden = "echo";     // spk_out_1's only segment
  EXPECT_EQ(shown_speakers(t), 2u);
  t.segments.push_back(segment_of("seg_5", StreamId::Output, "spk_out_0", 2000, 2100, {word_at("a", 2000, 2100)}));
  EXPECT_EQ(shown_speakers(t), 2u);  // counted once however many segments
}

// The direct writer the store and the transcript command use gives the generic printer's bytes.
TEST(TranscriptWriter, WritesTheFileAndReplyFormsByteForByte) {
  std::vector<Transcript> cases;
  cases.push_back(sample_transcript());
  auto odd = sample_transcript();
  odd.language = "\x01\x1f\x7f \"q\" \\ \b\f\n\r\t é ✓ 会議";
  odd.made_by.separator.reset();
  odd.speakers[1].index = 4'294'967'295u;
  odd.segments[0].words.clear();
  odd.segments[1].hidden = "echo";
  cases.push_back(odd);
  auto empty = sample_transcript();
  empty.speakers.clear();
  empty.segments.clear();
  cases.push_back(empty);
  for (const auto& t : cases) {
    const auto direct = transcript_file_form(t);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, file_form(t).value());
    const auto compact = transcript_reply_form(t);
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(*compact, reply_form(t).value());
  }
  auto broken = sample_transcript();
  broken.segments[2].speaker = "spk_\xff";
  EXPECT_EQ(transcript_file_form(broken).error(), RecError::failed("encode"));
  EXPECT_EQ(file_form(broken).error(), RecError::failed("encode"));
  EXPECT_EQ(transcript_reply_form(broken).error(), RecError::failed("encode"));
}

TEST(Validators, LeaveTheirInputUnchanged) {
  const auto t = sample_transcript();
  auto copy = t;
  (void)validate_transcript(copy);
  EXPECT_EQ(copy, t);
}

}  // namespace
}  // namespace brindor::recordings::model
