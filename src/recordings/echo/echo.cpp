/*
 * Decides which microphone segments repeat recent system playback and hides them. Words become
 * normalized tokens; visible output segments are collected as candidates first, and visible input
 * segments are then compared with those that started shortly before them. A match needs enough
 * text on both sides plus either a high word overlap or one token run lying whole inside the
 * other. The manifest's streams and route spans decide whether marking runs at all and which input
 * segments are passed over.
 */
#include "recordings/echo/echo.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "vocab_text/vocab_text.h"

namespace brindor::recordings::echo {

namespace {

using model::OutputRoute;
using model::Segment;
using model::StreamId;

constexpr double kSimilar = 0.78;
constexpr size_t kLongTokens = 3;
constexpr size_t kLongChars = 20;

bool alphanumeric(UChar32 c) {
  // ICU gives a negative value for ill-formed UTF-8; refusing it lets token_of trim broken bytes
  // at the ends of a word.
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

// The first code point at or after `i`, and where the next one starts.
UChar32 code_point_at(std::string_view text, size_t& i) {
  UChar32 c = 0;
  auto offset = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(offset);
  return c;
}

// The code point that ends before `i`, and where it starts.
UChar32 code_point_before(std::string_view text, size_t& i) {
  UChar32 c = 0;
  auto offset = static_cast<int32_t>(i);
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, c);
  i = static_cast<size_t>(offset);
  return c;
}

const model::Stream* stream_of(const model::Manifest& manifest, StreamId id) {
  for (const auto& s : manifest.streams) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Missing, empty or late-starting spans leave part of the route unknown and answer false, so
// marking still goes ahead.
bool headphones_throughout(const model::Stream& output) {
  if (!output.route_spans || output.route_spans->empty()) return false;
  if (output.route_spans->front().first != 0) return false;
  return std::all_of(output.route_spans->begin(), output.route_spans->end(),
                     [](const model::RouteSpan& span) { return span.second == OutputRoute::Headphones; });
}

// The route of the last span that starts at or before `at_ms`.
std::optional<OutputRoute> route_at(const model::Stream& output, uint64_t at_ms) {
  if (!output.route_spans) return std::nullopt;
  std::optional<OutputRoute> route;
  for (const auto& [start, r] : *output.route_spans) {
    // Stopping here relies on spans ordered by start. With spans at 0 and 5000, a time of 6000
    // takes the second route.
    if (start > at_ms) break;
    route = r;
  }
  return route;
}

// `part` occurs inside `whole` as a contiguous run.
bool runs_inside(const Tokens& part, const Tokens& whole) {
  if (part.empty() || part.size() > whole.size()) return false;
  return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// Shared distinct tokens divided by all distinct tokens, so order and repeats do not count. Two
// sets of 9 sharing 8 give 8 / 10 = 0.8 and pass kSimilar; sharing 7 gives 7 / 11, about 0.64, and
// does not.
double similarity(const Tokens& a, const Tokens& b) {
  const std::unordered_set<std::string_view> sa(a.begin(), a.end());
  const std::unordered_set<std::string_view> sb(b.begin(), b.end());
  size_t common = 0;
  for (const auto& t : sa) common += sb.count(t);
  const size_t either = sa.size() + sb.size() - common;
  return either == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(either);
}

bool repeats(const Tokens& mic, const Tokens& out) {
  if (!long_enough(mic) || !long_enough(out)) return false;
  if (similarity(mic, out) >= kSimilar) return true;
  // Catches what the overlap misses: 5 tokens lying whole inside 20 distinct ones score just 0.25.
  return runs_inside(out, mic) || runs_inside(mic, out);
}

struct Candidate {
  uint64_t start_ms;
  Tokens tokens;
};

}  // namespace

// Trims inward from both ends and leaves the middle alone: "(Don't!)" becomes "don't", and "--"
// becomes empty.
std::string token_of(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (alphanumeric(code_point_at(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t previous = end;
    if (alphanumeric(code_point_before(text, previous))) break;
    end = previous;
  }
  if (begin >= end) return {};
  return vocab_text::to_lower(text.substr(begin, end - begin));
}

Tokens tokens_of(const Segment& segment) {
  Tokens out;
  out.reserve(segment.words.size());
  for (const auto& w : segment.words) {
    auto token = token_of(w.t);
    if (!token.empty()) out.push_back(std::move(token));
  }
  return out;
}

bool long_enough(const Tokens& tokens) {
  if (tokens.size() > kLongTokens) return true;
  // Starts with the joining spaces: three 6-letter tokens count 2 + 18 = 20 and pass, two count 1
  // + 12 = 13 and fail.
  size_t chars = tokens.empty() ? 0 : tokens.size() - 1;
  for (const auto& t : tokens) chars += vocab_text::scalar_count(t);
  return chars >= kLongChars;
}

model::Transcript mark(model::Transcript transcript, const model::Manifest& manifest) {
  for (auto& segment : transcript.segments) {
    // Segments hidden for another reason stay hidden and take no part in the matching below.
    if (segment.hidden == kHiddenEcho) segment.hidden.reset();
  }
  const auto* input = stream_of(manifest, StreamId::Input);
  const auto* output = stream_of(manifest, StreamId::Output);
  if (!input || !input->opened_at_ms || !output || !output->opened_at_ms || headphones_throughout(*output)) {
    transcript.made_by.echo = std::string(kUnmarked);
    return transcript;
  }

  std::vector<Candidate> candidates;
  for (const auto& segment : transcript.segments) {
    if (segment.stream == StreamId::Output && !segment.hidden) {
      candidates.push_back({segment.start_ms, tokens_of(segment)});
    }
  }
  for (auto& segment : transcript.segments) {
    if (segment.stream != StreamId::Input || segment.hidden) continue;
    // An unknown route is not headphones, so such a segment is still compared.
    if (route_at(*output, segment.start_ms) == OutputRoute::Headphones) continue;
    const Tokens mic = tokens_of(segment);
    const bool echo = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& o) {
      // The first test keeps the unsigned subtraction in the second from wrapping. An output start
      // of 10000 can match microphone starts from 10000 through 11750.
      if (o.start_ms > segment.start_ms || segment.start_ms - o.start_ms > kEchoLagMs) return false;
      return repeats(mic, o.tokens);
    });
    if (echo) segment.hidden = std::string(kHiddenEcho);
  }
  transcript.made_by.echo = std::string(kMarked);
  return transcript;
}

}  // namespace brindor::recordings::echo
