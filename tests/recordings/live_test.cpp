/*
 * Pins the JSON that live state, level and input replies turn into, and the exact words that stand
 * for enumeration values. Replies are compared as whole strings where key order matters, and as
 * parsed values where one field is of interest. The word tests cover both directions, from text to
 * value and back.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordings/model/codec.h"
#include "recordings/model/live.h"
#include "samples.h"

namespace brindor::recordings::model {
namespace {

using recordings::testing::sample_live_state;

TEST(LiveState, AbsentNoteIsWrittenAsNull) {
  auto s = sample_live_state();
  // The comparison is on the full text, so key order counts and a missing note must appear as
  // null, not be left out.
  EXPECT_EQ(reply_form(s).value(),
            R"({"id":"rec_0123456789abcdefghij","kind":"in_person","elapsed_ms":61000,"streams":[)"
            R"({"id":"input","running":true,"muted":false,"silent":true,"left":false,"never_connected":false},)"
            R"({"id":"output","running":false,"muted":true,"silent":false,"left":true,"never_connected":true}],)"
            R"("bookmarks":2,"note":null})");
  s.note = LiveNote{"bm_abc123", NoteState::Recording};
  EXPECT_NE(reply_form(s).value().find(R"("note":{"bookmark_id":"bm_abc123","state":"recording"})"), std::string::npos);
}

TEST(LiveState, ChangedEventCarriesTheEndedReasonOrNull) {
  LiveStateChanged running{sample_live_state(), std::nullopt};
  EXPECT_TRUE(value_form(running)["ended_reason"].is_null());
  LiveStateChanged ended{sample_live_state(), EndedReason::DiskFull};
  EXPECT_EQ(value_form(ended)["ended_reason"], "disk_full");
  // The state's six keys and ended_reason share one flat object: 6 + 1 = 7.
  EXPECT_EQ(value_form(ended).size(), 7u);
}

TEST(LiveState, LevelsOfALaneWithoutALiveFileAreNull) {
  const auto v = value_form(Levels{"r", std::nullopt, 0.5f});
  EXPECT_TRUE(v["input"].is_null());
  // 0.5 is exact in binary, so the float survives widening to double and can be compared for
  // equality.
  EXPECT_EQ(v["output"], 0.5);
}

TEST(LiveState, InputRowsLeaveTheDeviceIdOut) {
  // The device id 42 must not reach the reply, while the absent current device is still written as
  // null.
  LiveInputs inputs{{{"Built-in", 42, true, InputTransport::Continuity}}, std::nullopt, "Built-in"};
  EXPECT_EQ(reply_form(inputs).value(),
            R"({"devices":[{"name":"Built-in","transport":"continuity","is_default":true}],"current":null,"wanted":"Built-in"})");
}

// The command-argument words: exact, case counts, no word of a neighbouring list.
TEST(WordArguments, ExactWordsOnly) {
  EXPECT_EQ(parse_word<ExportFormat>("markdown"), ExportFormat::Markdown);
  EXPECT_EQ(parse_word<ExportFormat>("json"), ExportFormat::Json);
  EXPECT_EQ(parse_word<LiveStream>("output"), LiveStream::Output);
  EXPECT_EQ(parse_word<LiveKind>("mac_playback"), LiveKind::SystemPlayback);
  EXPECT_EQ(parse_word<LinkKind>("youtube_link"), LinkKind::YoutubeLink);
  // Parsing neither trims nor folds case, so a space on either side is enough to refuse a word.
  const std::vector<std::string> refused = {"Markdown", "JSON", " json", "json ", "", "md"};
  for (const auto& w : refused) EXPECT_FALSE(parse_word<ExportFormat>(w).has_value()) << w;
  EXPECT_FALSE(parse_word<LiveStream>("mic").has_value());
  EXPECT_FALSE(parse_word<LiveStream>("file").has_value());
  EXPECT_FALSE(parse_word<LiveKind>("file").has_value());
  EXPECT_FALSE(parse_word<LinkKind>("video_call").has_value());
}

TEST(Enumerations, WordsRoundTripInDeclarationOrder) {
  EXPECT_EQ(word(ErrorCode::TermsNotAgreed), "terms_not_agreed");
  EXPECT_EQ(word(OutputRoute::BuiltInSpeakers), "built_in_speakers");
  EXPECT_EQ(word(NoteState::WindowOpen), "window_open");
  for (size_t i = 0; i < Words<SourceKind>::list.size(); ++i) {
    // The cast relies on the enumerators being numbered from 0 in the same order as the word list.
    const auto e = static_cast<SourceKind>(i);
    EXPECT_EQ(parse_word<SourceKind>(word(e)), e);
  }
  // The live kinds are the first three source kinds.
  for (size_t i = 0; i < Words<LiveKind>::list.size(); ++i) EXPECT_EQ(Words<LiveKind>::list[i], Words<SourceKind>::list[i]);
}

}  // namespace
}  // namespace brindor::recordings::model
