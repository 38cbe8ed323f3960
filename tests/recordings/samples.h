#pragma once
// Small sample records shared by the meeting record tests.
#include <string>

#include "recordings/model/bookmarks.h"
#include "recordings/model/chat.h"
#include "recordings/model/live.h"
#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"

namespace brindor::recordings::testing {

inline constexpr const char* kRecId = "rec_0123456789abcdefghij";

// A stopped two-stream recording; the title holds non-ASCII text and control characters.
model::Manifest sample_manifest();
// A running recording: state recording, no ended reason, one stream.
model::Manifest running_manifest();
model::LiveState sample_live_state();

// A word and a segment whose text is its words joined.
model::Word word_at(std::string t, uint64_t s, uint64_t e);
model::Segment segment_of(std::string id, model::StreamId stream, std::string speaker, uint64_t start, uint64_t end,
                          std::vector<model::Word> words);
// Two streams: spk_input on the microphone, two separated speakers on the output; one hidden echo segment.
model::Transcript sample_transcript();
model::TranscriptPart sample_part();
model::BookmarkFile sample_bookmarks();
model::ChatLine sample_chat_line();

// The file form of sample_manifest(), as a test edits it.
std::string sample_manifest_text();

// Replaces the first occurrence of from in text; fails the test when it is missing.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace brindor::recordings::testing
