#pragma once
// Speakers of a stream and the grouping of its timed words into transcript
// segments: a new segment at each sentence end and each change of speaker,
// and no segment whose words span more than 30 s.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recordings/model/transcript.h"

namespace brindor::recordings::speakers {

inline constexpr uint64_t kMaxSegmentMs = 30'000;

// "spk_" and the stream word, kind stream, no index.
model::Speaker stream_speaker(model::StreamId stream);
// The stream speaker's id, "_" and `number` (1 or more), kind separated.
model::Speaker separated_speaker(model::StreamId stream, uint32_t number);

struct Renumbered {
  std::vector<std::optional<uint32_t>> numbers;  // 1 for the first label seen, 2 for the next new one, ...
  uint32_t distinct = 0;
};
// Each word's helper label (or nothing) replaced by its number in order of first appearance.
Renumbered renumber(std::span<const std::optional<uint32_t>> labels);

// Whether the word's text ends a sentence ("Mr." and the like do not).
bool ends_sentence(std::string_view text);

// One segment of a non-empty run of words of one speaker; its id is left empty.
model::Segment segment_of(model::StreamId stream, std::span<const model::Word> words, const std::string& speaker);

// The segments of a stream's words in time order, `speaker_ids[i]` being the
// speaker of `words[i]`; only the first min(words, ids) words are used.
std::vector<model::Segment> lines(model::StreamId stream, std::span<const model::Word> words,
                                  std::span<const std::string> speaker_ids);

}  // namespace brindor::recordings::speakers
