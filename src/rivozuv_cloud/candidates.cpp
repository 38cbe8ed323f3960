/*
 * Turns grounded pairs and terms into suggestion rows backed by dictations in which the heard text
 * is found. candidates_from flattens them with proposals_of, sorts by confidence, looks up the
 * evidence, may gate or promote a pair through replacement_test, then labels the row, adds context
 * and drops skipped or repeated keys. The sort must precede the duplicate check, because the first
 * row with a key wins. These steps share one RowTexts, so a row is converted at most once per
 * form. evidence_only_in and split_candidates work on finished rows.
 */
#include "rivozuv_cloud/candidates.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>

#include "rivozuv_cloud/suggestions.h"
#include "util/text.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::candidates {

namespace {

using ground::find_term;
using vocab_text::code_points_of;
using vocab_text::to_lower;
using vocab_text::utf8_of;

constexpr std::string_view kRowTerm = "term";
constexpr std::string_view kRowReplacement = "replacement";
constexpr std::string_view kRowCasing = "casing";
constexpr std::string_view kEllipsis = "...";

// The rows as scalar values, and whitespace-collapsed, each converted once when first asked for.
class RowTexts {
 public:
  // Keeps a reference, so the rows must outlive this object. The caches get their full size here
  // and never grow, so views from chars and collapsed stay valid as long as it does. Indexes are
  // not checked.
  explicit RowTexts(const std::vector<Row>& rows) : rows_(rows), chars_(rows.size()), collapsed_(rows.size()) {}

  std::u32string_view chars(size_t i) {
    if (!chars_[i]) chars_[i] = code_points_of(rows_[i].text);
    return *chars_[i];
  }
  std::u32string_view collapsed(size_t i) {
    if (!collapsed_[i]) collapsed_[i] = code_points_of(replacement::collapse(rows_[i].text));
    return *collapsed_[i];
  }
  size_t size() const { return rows_.size(); }
  const Row& row(size_t i) const { return rows_[i]; }

 private:
  const std::vector<Row>& rows_;
  std::vector<std::optional<std::u32string>> chars_;
  std::vector<std::optional<std::u32string>> collapsed_;
};

struct Found {
  std::vector<int64_t> timestamps;
  std::optional<size_t> first_row;
};

Found dictations_of(const Proposal& proposal, std::u32string_view heard, const IdMap& id_map, RowTexts& texts) {
  Found found;
  std::unordered_set<int64_t> seen;
  for (const auto& id : proposal.evidence) {
    auto it = id_map.find(id);
    if (it == id_map.end() || it->second >= texts.size()) continue;
    if (!find_term(texts.chars(it->second), heard, 0)) continue;
    const int64_t ts = texts.row(it->second).ts;
    // Rows sharing a timestamp count as one dictation, which matters to the threshold of two in
    // row_kind.
    if (seen.insert(ts).second) found.timestamps.push_back(ts);
    if (!found.first_row) found.first_row = it->second;
  }
  return found;
}

bool has_upper(std::string_view text) {
  for (char32_t c : code_points_of(text)) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE)) return true;
  }
  return false;
}

enum class Test { Pass, Gate, Term };

// Whether a pair of everyday words would be a harmful rewrite rule, a word to learn, or a correction as proposed.
Test replacement_test(const Proposal& proposal, const Options& options, const replacement::Dictionary& dictionary,
                      RowTexts& texts) {
  // A known term, or a capital letter anywhere in meant, settles the matter before the word lists
  // are consulted.
  if (dictionary.has_term(proposal.meant) || has_upper(proposal.meant)) return Test::Pass;
  const auto listed = [&](const std::string& word) {
    // With no word list every word counts as listed, so a pair that gets this far is gated.
    const bool in_list = !options.word_list || options.word_list->has(word);
    return in_list || dictionary.has_word(to_lower(word));
  };
  const auto heard_words = replacement::words_of_text(proposal.heard);
  const auto meant_words = replacement::words_of_text(proposal.meant);
  // When every heard word is listed, the meant words decide: all listed gives Gate, a single
  // unlisted one gives Term.
  if (std::all_of(heard_words.begin(), heard_words.end(), listed)) {
    return std::all_of(meant_words.begin(), meant_words.end(), listed) ? Test::Gate : Test::Term;
  }
  const auto heard = code_points_of(replacement::collapse(proposal.heard));
  size_t showing = 0;
  // Counts over all rows, not just the cited evidence, and stops at two because the test below
  // only asks whether there is more than one.
  for (size_t i = 0; i < texts.size() && showing < 2; ++i) {
    if (find_term(texts.collapsed(i), heard, 0)) ++showing;
  }
  // Unlike listed, this ignores the dictionary: a meant word found only there is not ordinary.
  const bool ordinary_meant = std::all_of(meant_words.begin(), meant_words.end(), [&](const std::string& word) {
    return !options.word_list || options.word_list->has(word);
  });
  if (options.single_dictation && showing <= 1 && ordinary_meant) return Test::Gate;
  return Test::Pass;
}

std::string_view row_kind(const Proposal& proposal, size_t evidence_count, const words::Lexicon& lexicon) {
  if (vocab_text::norm_vocab_part(proposal.heard) == vocab_text::norm_vocab_part(proposal.meant)) return kRowCasing;
  // One content word unknown to the lexicon makes the row a replacement. When all are real words,
  // or only stopwords are present, the evidence decides: one dictation gives "term", two give
  // "replacement".
  for (auto piece : ground::white_pieces(proposal.heard)) {
    const auto word = ground::trim_edges(piece);
    if (word.empty() || ground::is_stopword(ground::seed(word))) continue;
    if (!lexicon.is_real(word)) return kRowReplacement;
  }
  return evidence_count < 2 ? kRowTerm : kRowReplacement;
}

util::Json row_object(const Proposal& proposal, const std::vector<int64_t>& timestamps, std::string_view kind,
                      std::string context) {
  util::Json row = util::Json::object();
  row["heard"] = proposal.heard;
  row["meant"] = proposal.meant;
  row["from"] = proposal.heard;
  row["term"] = proposal.meant;
  row["why"] = proposal.reason;
  row["evidence_ts"] = timestamps;
  // This member has just two values, while "row_kind" may also be "term"; a promoted pair can
  // therefore carry "replacement" here and "term" there.
  row["kind"] = vocab_text::norm_vocab_part(proposal.heard) == vocab_text::norm_vocab_part(proposal.meant)
                    ? kRowCasing
                    : kRowReplacement;
  row["row_kind"] = kind;
  row["context"] = std::move(context);
  row["confidence"] = proposal.confidence;
  return row;
}

}  // namespace

std::vector<Proposal> proposals_of(const ground::Grounded& grounded) {
  std::vector<Proposal> out;
  for (const auto& pair : grounded.kept_pairs) {
    if (pair.source == ground::kDiffCandidate) continue;
    if (pair.verdict && *pair.verdict != "add") continue;
    out.push_back(Proposal{pair.heard, pair.meant, pair.reason, pair.evidence, pair.confidence, true});
  }
  for (const auto& term : grounded.kept_terms) {
    // One proposal per heard form, so a term with no heard forms yields none.
    for (const auto& form : term.heard_forms) {
      out.push_back(Proposal{form, term.term, term.reason, term.evidence, term.confidence, false});
    }
  }
  return out;
}

std::string context_window(std::u32string_view text, size_t start, size_t end) {
  const size_t n = text.size();
  const size_t width = end - start;
  // Offsets count code points, with start <= end <= n. Room left by the match is split between
  // both sides: if kContextChars were 100, a 20-character match would get 40 on each, unless
  // kMinContextPad is larger.
  size_t pad = width <= kContextChars ? (kContextChars - width) / 2 : 0;
  pad = std::max(pad, kMinContextPad);
  const size_t from = start > pad ? start - pad : 0;
  const size_t to = std::min(n, end + pad);
  std::string out;
  // With a pad of 40, a match at 50 puts the window's start at 10 and earns leading dots; at 40
  // the window reaches the start of the text and needs none.
  if (start > pad) out += kEllipsis;
  out += replacement::collapse(utf8_of(text.substr(from, to - from)));
  if (end + pad < n) out += kEllipsis;
  // The dots and the minimum pad can push the result past the limit, so the excess is cut from the
  // end. Trimming comes last because the cut may leave a space there.
  auto chars = code_points_of(out);
  if (chars.size() > kContextChars) chars.resize(kContextChars);
  return std::string(util::trim(utf8_of(chars)));
}

Candidates candidates_from(const ground::Grounded& grounded, const std::vector<Row>& rows, const IdMap& id_map,
                           const std::vector<std::string>& skip_keys, const words::Lexicon& lexicon,
                           const Options& options, const replacement::Dictionary& dictionary) {
  Candidates out;
  auto proposals = proposals_of(grounded);
  // Stable, so at equal confidence pairs stay ahead of terms, as proposals_of lists them.
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const Proposal& a, const Proposal& b) { return a.confidence > b.confidence; });
  RowTexts texts(rows);
  const std::unordered_set<std::string> skip(skip_keys.begin(), skip_keys.end());
  std::unordered_set<std::string> seen;
  for (const auto& proposal : proposals) {
    const auto heard = code_points_of(proposal.heard);
    const auto found = dictations_of(proposal, heard, id_map, texts);
    if (!found.first_row) continue;
    bool made_term = false;
    if (proposal.is_pair && options.replacement_test) {
      const auto test = replacement_test(proposal, options, dictionary, texts);
      if (test == Test::Gate) {
        // Counted before the key check, so a pair gated twice counts twice; promoted counts only
        // rows that are kept.
        ++out.gated;
        continue;
      }
      made_term = test == Test::Term;
    }
    const auto kind = made_term ? kRowTerm : row_kind(proposal, found.timestamps.size(), lexicon);
    const auto first = texts.chars(*found.first_row);
    const auto match = find_term(first, heard, 0);
    auto context = match ? context_window(first, match->first, match->second) : std::string();
    auto row = row_object(proposal, found.timestamps, kind, std::move(context));
    auto key = suggestion_value_pair_key(row);
    if (!key || skip.count(*key) || !seen.insert(*key).second) continue;
    if (made_term) {
      ++out.promoted;
      out.promoted_keys.push_back(*key);
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

bool evidence_only_in(const util::Json& row, const std::set<int64_t>& timestamps) {
  if (!row.is_object() || timestamps.empty()) return false;
  auto it = row.find("evidence_ts");
  if (it == row.end() || !it->is_array()) return false;
  bool any = false;
  for (const auto& value : *it) {
    if (!value.is_number_integer()) continue;
    // A larger value would wrap when read as signed: 18446744073709551615 would become -1 and
    // might match.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    any = true;
    if (!timestamps.count(value.get<int64_t>())) return false;
  }
  // An array with no integers gives false. For the set {5}, [5, "x"] gives true and [5, 6] gives
  // false.
  return any;
}

std::optional<std::pair<util::Json, util::Json>> split_candidates(const util::Json& document,
                                                                  const std::vector<std::string>& keys) {
  if (!document.is_object()) return std::nullopt;
  auto it = document.find("candidates");
  if (it == document.end() || !it->is_array()) return std::nullopt;
  const std::unordered_set<std::string> listed(keys.begin(), keys.end());
  util::Json matching = util::Json::array();
  util::Json rest = util::Json::array();
  for (const auto& row : *it) {
    // Rows without a key go to rest, and both lists keep the document's order.
    auto key = suggestion_value_pair_key(row);
    (key && listed.count(*key) ? matching : rest).push_back(row);
  }
  if (matching.empty()) return std::nullopt;
  // Both halves start as full copies, so the document's other members appear in each; rest may be
  // an empty array.
  std::pair<util::Json, util::Json> out{document, document};
  out.first["candidates"] = std::move(matching);
  out.second["candidates"] = std::move(rest);
  return out;
}

uint64_t words_of(const std::vector<Row>& rows) {
  uint64_t total = 0;
  for (const auto& row : rows) total += ground::white_pieces(row.text).size();
  return total;
}

}  // namespace brindor::rivozuv_cloud::candidates
