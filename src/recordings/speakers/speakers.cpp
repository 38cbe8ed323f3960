/*
 * Groups a stream's timed words into segments and builds the speaker records and numbers that go
 * with them. lines feeds the words one by one to Grouping, which holds the current run and closes
 * it at a change of speaker, after a sentence end, or when the next word would make it too long;
 * segment_of turns each closed run into a segment. renumber works on labels alone and shares no
 * state with the grouping.
 */
#include "recordings/speakers/speakers.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace brindor::recordings::speakers {

namespace {

using model::Segment;
using model::StreamId;
using model::Word;

// Titles whose full stop ends no sentence, as written.
constexpr std::array<std::string_view, 4> kTitles = {"Mrs.", "Mr.", "Ms.", "Dr."};
// Closing marks that may follow a sentence's last mark: " ' ) ] ” ’
constexpr std::array<std::string_view, 6> kClosers = {"\"", "'", ")", "]", "\u201D", "\u2019"};
// . ? ! …
constexpr std::array<std::string_view, 4> kSentenceEnds = {".", "?", "!", "\u2026"};

// Overlapping words count as a gap of 0; the unsigned subtraction would otherwise wrap to a huge
// one.
uint64_t gap_between(const Word& before, const Word& after) { return after.s > before.e ? after.s - before.e : 0; }

// The run's words up to the largest gap (the later one of equals), the gap
// before `next` counting as the last.
size_t split_point(const std::vector<Word>& run, const Word& next) {
  // Scans backwards with a strict comparison, so the later of equal gaps stays. For four words
  // with gaps 200, 500, 500 and then 300 before `next`, the answer is 3. It is at least 1 for a
  // non-empty run, so each split shortens the run and the loop in add ends.
  size_t best = run.size();
  uint64_t widest = gap_between(run.back(), next);
  for (size_t i = run.size() - 1; i > 0; --i) {
    const uint64_t gap = gap_between(run[i - 1], run[i]);
    if (gap > widest) {
      widest = gap;
      best = i;
    }
  }
  return best;
}

class Grouping {
 public:
  explicit Grouping(StreamId stream) : stream_(stream) {}

  // The change of speaker is handled first, so a split only ever cuts words of one speaker. The
  // split repeats because the words left over may still span too much together with the new one.
  void add(const Word& word, const std::string& speaker) {
    if (!run_.empty() && speaker != speaker_) flush();
    while (!run_.empty() && span_with(word) > kMaxSegmentMs) split_before(word);
    if (run_.empty()) speaker_ = speaker;
    run_.push_back(word);
    if (ends_sentence(word.t)) flush();
  }

  std::vector<Segment> finish() {
    flush();
    return std::move(segments_);
  }

 private:
  // With a run starting at 1000, a word ending at 31500 gives 30500 and forces a split; exactly
  // 30000 still fits.
  uint64_t span_with(const Word& word) const { return word.e > run_.front().s ? word.e - run_.front().s : 0; }

  void split_before(const Word& next) {
    const size_t at = split_point(run_, next);
    segments_.push_back(segment_of(stream_, std::span<const Word>(run_.data(), at), speaker_));
    // The words after the cut stay as the start of the next segment, under the same speaker_.
    run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void flush() {
    if (run_.empty()) return;
    segments_.push_back(segment_of(stream_, run_, speaker_));
    run_.clear();
  }

  StreamId stream_;
  std::vector<Word> run_;
  std::string speaker_;
  std::vector<Segment> segments_;
};

}  // namespace

model::Speaker stream_speaker(StreamId stream) {
  model::Speaker s;
  s.id = model::stream_speaker_id(stream);
  s.stream = stream;
  s.kind = model::SpeakerKind::Stream;
  return s;
}

model::Speaker separated_speaker(StreamId stream, uint32_t number) {
  model::Speaker s;
  s.id = fmt::format("{}_{}", model::stream_speaker_id(stream), number);
  s.stream = stream;
  s.kind = model::SpeakerKind::Separated;
  s.index = number;
  return s;
}

Renumbered renumber(std::span<const std::optional<uint32_t>> labels) {
  Renumbered out;
  std::vector<uint32_t> seen;
  out.numbers.reserve(labels.size());
  for (const auto& label : labels) {
    if (!label) {
      out.numbers.emplace_back();
      continue;
    }
    // A label's number is its position in `seen` plus one: labels 7, none, 3, 7 become 1, none, 2,
    // 1, with 2 distinct.
    auto it = std::find(seen.begin(), seen.end(), *label);
    if (it == seen.end()) it = seen.insert(seen.end(), *label);
    out.numbers.emplace_back(static_cast<uint32_t>(it - seen.begin()) + 1);
  }
  out.distinct = static_cast<uint32_t>(seen.size());
  return out;
}

bool ends_sentence(std::string_view text) {
  if (text.empty()) return false;
  if (std::find(kTitles.begin(), kTitles.end(), text) != kTitles.end()) return false;
  // Repeats until a pass removes nothing, because closers can be stacked in any order: done.")
  // loses the bracket in the first pass and the quote in the second. A word made only of closers
  // ends up empty and ends no sentence.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (auto closer : kClosers) {
      if (text.ends_with(closer)) {
        text.remove_suffix(closer.size());
        trimmed = true;
      }
    }
  }
  return std::any_of(kSentenceEnds.begin(), kSentenceEnds.end(), [&](auto end) { return text.ends_with(end); });
}

Segment segment_of(StreamId stream, std::span<const Word> words, const std::string& speaker) {
  Segment s;
  s.stream = stream;
  s.speaker = speaker;
  s.start_ms = words.front().s;
  for (const auto& w : words) {
    // The latest end of all the words, since an earlier word may outlast the last one.
    s.end_ms = std::max(s.end_ms, w.e);
    if (!s.text.empty()) s.text += ' ';
    s.text += w.t;
  }
  s.words.assign(words.begin(), words.end());
  return s;
}

std::vector<Segment> lines(StreamId stream, std::span<const Word> words, std::span<const std::string> speaker_ids) {
  Grouping grouping(stream);
  const size_t n = std::min(words.size(), speaker_ids.size());
  for (size_t i = 0; i < n; ++i) grouping.add(words[i], speaker_ids[i]);
  return grouping.finish();
}

}  // namespace brindor::recordings::speakers
