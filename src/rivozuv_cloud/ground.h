#pragma once
// Grounding a model reply: every proposed pair and term is checked against the
// transcripts it cites, a pair is narrowed to the words that differ, and what
// cannot be proved or would do harm is dropped and counted under its section
// and a reason word. The reply is untrusted: any shape of it reads as absent
// values and drops, never as an error.
//
// Characters are Unicode scalar values; positions and limits count them.
// Everything here is pure and may run on any thread.
//
// Grounded::drops counts each drop. Its text primitives (trim_edges, seed, the stopwords, find_term: whole
// word, per-character case folding) work on scalar values, each transcript converted once per reply. Pure:
// the lexicon is looked up before.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rivozuv_cloud/prompt.h"
#include "rivozuv_cloud/words.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud::ground {

inline constexpr size_t kMaxSideChars = 48;

// Section names of the reply.
inline constexpr std::string_view kPairs = "dictionary_pairs";
inline constexpr std::string_view kTerms = "dictionary_terms";
inline constexpr std::string_view kSnippets = "snippet_candidates";
inline constexpr std::string_view kFormatRules = "format_rules";
inline constexpr std::string_view kObservations = "other_observations";

inline constexpr std::string_view kDiffCandidate = "diff_candidate";

// id -> the transcript's text, as the request showed them.
using Transcripts = std::map<std::string, std::string>;
// Texts already turned into scalar values.
using Texts = std::vector<std::u32string_view>;

struct GroundedPair {
  std::string heard;
  std::string meant;
  std::string reason;
  std::vector<std::string> evidence;
  std::optional<std::string> source;
  std::optional<std::string> verdict;
  double confidence = 0;
  bool operator==(const GroundedPair&) const = default;
};

struct GroundedTerm {
  std::string term;
  std::vector<std::string> heard_forms;
  std::string reason;
  std::vector<std::string> evidence;
  double confidence = 0;
  bool operator==(const GroundedTerm&) const = default;
};

using DropCounts = std::map<std::string, std::map<std::string, uint32_t>>;

struct Grounded {
  std::vector<GroundedPair> kept_pairs;
  std::vector<GroundedTerm> kept_terms;
  DropCounts drops;

  void drop(std::string_view section, std::string_view reason);
  uint32_t dropped_total() const;
};

Grounded ground(const util::Json& reply, const Transcripts& transcripts, const VocabContext& context,
                const words::Lexicon& lexicon);

// The heard words of every pair and heard form, edge-trimmed, first-seen order, no repeats.
std::vector<std::string> reply_words(const util::Json& reply);

// --- Text primitives ---

// White space, then the edge punctuation, then white space off both ends.
std::u32string_view trim_edges(std::u32string_view s);
std::string trim_edges(std::string_view s);
// The comparison form of a word: edge-trimmed, lower-cased, U+2019 read as an apostrophe.
std::string seed(std::string_view s);
// The stopword list, English then French, as one white-space separated text.
std::string_view stopword_text();
bool is_stopword(std::string_view seeded);
bool all_stopwords(std::string_view s);
std::vector<std::string> strip_fillers(const std::vector<std::string>& words);
bool drops_real_word(std::string_view heard, std::string_view meant);

bool is_letter(char32_t c);
bool is_digit(char32_t c);
bool is_word(char32_t c);
bool word_boundary(std::u32string_view chars, size_t position);
// Whether the full lower-case mappings of two characters are equal.
bool same_lower(char32_t a, char32_t b);

using Span = std::pair<size_t, size_t>;  // [start, end) in characters
// A whole-word, case-insensitive occurrence at or after `from`; the needle is used untrimmed.
std::optional<Span> find_term(std::u32string_view haystack, std::u32string_view needle, size_t from);
std::optional<Span> find_term(std::string_view haystack, std::string_view needle, size_t from);

bool starts_sentence_everywhere(std::u32string_view term, const Texts& texts);
// The element's cited ids that are transcripts of the request, repeats left out.
std::vector<std::string> known_evidence(const util::Json& element, const Transcripts& transcripts);
// Equal leading, then trailing, words removed from both sides (loose: by seed; strict: edge-trimmed, exact).
std::pair<std::string, std::string> edge_trim(std::string_view heard, std::string_view meant, bool strict);
std::optional<std::string_view> pair_filter_reason(std::string_view heard, std::string_view meant, const Texts& texts);

// The white-space separated pieces of a text.
std::vector<std::string_view> white_pieces(std::string_view text);

}  // namespace brindor::rivozuv_cloud::ground
