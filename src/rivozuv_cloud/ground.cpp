/*
 * Turns a parsed model reply into kept pairs, kept terms and drop counts. ground converts the
 * transcripts and the known vocabulary once, then hands each element to ground_pair or
 * ground_term, which run their checks in a fixed order and stop at the first failure, so a dropped
 * element is counted under one reason only. The evidence ids are settled before any text is
 * compared, because the later checks look only at the transcripts an element cites. Those are
 * passed around as views into CitedTexts, which has to outlive them. Text comparison rests on two
 * primitives: seed for single words and find_term for occurrences in a transcript.
 */
#include "rivozuv_cloud/ground.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>

#include "util/text.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::ground {

namespace {

using vocab_text::code_points_of;
using vocab_text::to_lower;
using vocab_text::utf8_of;

// Entries must be in the form seed produces, lower case with straight apostrophes, or is_stopword
// can't match them. Both languages end up in one set, so French "car" and "son" count as stopwords
// in English text too.
constexpr std::string_view kStopwords =
    "a about after all also am an and any are aren't as at be been before being but buy by bye can can't could "
    "did do does don't for fore four from had has have he hear her here hers him his hour how i i'm if in into "
    "is isn't it it's its just knew know let's may me might mine must my new no nor not now of off on one or our "
    "ours out over shall she should so some than that that's the their theirs them then there there's these they "
    "they're this those through to too two under up us was we we're were what when where which while who who's "
    "whom whose why will with won would you you're your yours "
    "\u00e0 ai au aux avec c'est \u00e7a \u00e7\u00e0 car ce ces cet cette d'un d'une dans de des donc dont du "
    "elle elles en es est et \u00e9t\u00e9 \u00eatre eu il ils j'ai je l'a la l\u00e0 le les leur leurs lui ma "
    "mais me mes mon n'est ne ni nos notre nous on ont or ou o\u00f9 par pas peu peut peux plus pour qu'il "
    "qu'elle quand que quel quelle quelles quels qui quoi s'est sa sais sait sans se ses si son sont sur ta te "
    "tes toi ton tu un une vos votre vous y";

// Reason words.
constexpr std::string_view kMalformed = "malformed";
constexpr std::string_view kBadConfidence = "bad_confidence";
// No cited id names a transcript of the request.
constexpr std::string_view kUnknownEvidence = "unknown_evidence";
// For a term this means that neither the term nor one of its heard forms occurs in the cited
// transcripts.
constexpr std::string_view kHeardNotFound = "heard_not_found";
constexpr std::string_view kNoop = "noop";
constexpr std::string_view kPunctOnly = "punct_only";
constexpr std::string_view kSentenceCase = "sentence_case";
constexpr std::string_view kNoLetter = "no_letter";
constexpr std::string_view kTooLongSide = "too_long_side";
constexpr std::string_view kStopword = "stopword";
constexpr std::string_view kDropsWord = "drops_word";
// For a pair, the heard side already has a rule; for a term, the term is known or was rejected
// before.
constexpr std::string_view kAlreadyKnown = "already_known";
// Pairs only: the same heard and meant sides were rejected before.
constexpr std::string_view kDismissed = "dismissed";
// Terms only: no usable heard form is left, and the list was empty or held the term itself.
constexpr std::string_view kNoMishearing = "no_mishearing";
constexpr std::string_view kNotSurfaced = "not_surfaced";

constexpr std::string_view kRightSingleQuote = "\u2019";

// Apostrophes and hyphens are not edges, so "dogs'" keeps its last character when trimmed.
bool is_edge(char32_t c) {
  switch (c) {
    case U'.': case U',': case U';': case U':': case U'!': case U'?': case U'"': case U'(': case U')':
    case U'[': case U']': case U'\u2026': case U'\u00AB': case U'\u00BB': case U'\u2039': case U'\u203A':
    case U'\u00BF': case U'\u00A1':
      return true;
    default:
      return false;
  }
}

// The ASCII shortcut needs both characters below 0x80: the Kelvin sign U+212A lower-cases to a
// plain k, so a mixed pair has to go on to u_tolower.
inline bool lower_equal(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    const auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; };
    return lower(a) == lower(b);
  }
  // Of the single characters, only U+0130 has a full lower-case mapping
  // longer than its simple one (i and a combining dot), so it equals no other.
  if (a == 0x130 || b == 0x130) return false;
  return u_tolower(static_cast<UChar32>(a)) == u_tolower(static_cast<UChar32>(b));
}

std::u32string_view trim_white(std::u32string_view s) {
  while (!s.empty() && util::is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && util::is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

bool has_letter(std::u32string_view s) { return std::any_of(s.begin(), s.end(), is_letter); }

// Pieces made up of edge punctuation alone vanish: "go ... home" gives go and home.
std::vector<std::string> seed_words(std::string_view s) {
  std::vector<std::string> out;
  for (auto piece : white_pieces(s)) {
    auto word = seed(piece);
    if (!word.empty()) out.push_back(std::move(word));
  }
  return out;
}

std::string trimmed_string(const util::Json& obj, std::string_view key) {
  auto value = util::get_string(obj, key);
  return value ? std::string(util::trim(*value)) : std::string();
}

// Blank text reads as absent, so a verdict of spaces is treated like a missing one.
std::optional<std::string> optional_trimmed(const util::Json& obj, std::string_view key) {
  auto value = trimmed_string(obj, key);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<double> confidence_of(const util::Json& element) {
  auto value = util::get_number(element, "confidence");
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!value || !(*value >= 0.0 && *value <= 1.0)) return std::nullopt;
  return value;
}

// Null covers a reply that is no object, a missing section and one that is not an array. The
// pointer leads into the reply, so it lives no longer than that.
const util::Json* section(const util::Json& reply, std::string_view name) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(name);
  if (it == reply.end() || !it->is_array()) return nullptr;
  return &*it;
}

// The transcripts of a request as scalar values, converted once.
class CitedTexts {
 public:
  explicit CitedTexts(const Transcripts& transcripts) {
    for (const auto& [id, text] : transcripts) chars_.emplace(id, code_points_of(text));
  }
  // at throws on an unknown id, so pass only ids that known_evidence let through for the same
  // transcripts. The view points into chars_.
  std::u32string_view of(const std::string& id) const { return chars_.at(id); }
  Texts of(const std::vector<std::string>& ids) const {
    Texts out;
    for (const auto& id : ids) out.push_back(of(id));
    return out;
  }
  // Keeps the order of ids, so evidence stays in the order the reply cited it.
  std::vector<std::string> containing(const std::vector<std::string>& ids, std::u32string_view needle) const {
    std::vector<std::string> out;
    for (const auto& id : ids) {
      if (find_term(of(id), needle, 0)) out.push_back(id);
    }
    return out;
  }

 private:
  std::unordered_map<std::string, std::u32string> chars_;
};

// The vocabulary lower-cased for lookup. Whoever queries these sets must apply to_lower first.
// Accepted and rejected terms share one set, which is why a rejected term is reported as already
// known.
struct Known {
  std::unordered_set<std::string> heard;
  std::set<std::pair<std::string, std::string>> dismissed_pairs;
  std::unordered_set<std::string> terms;

  explicit Known(const VocabContext& context) {
    for (const auto& [h, w] : context.rules) heard.insert(to_lower(h));
    for (const auto& [h, m] : context.rejected_pairs) dismissed_pairs.emplace(to_lower(h), to_lower(m));
    for (const auto& t : context.terms) terms.insert(to_lower(t));
    for (const auto& t : context.rejected_terms) terms.insert(to_lower(t));
  }
};

bool single_word(std::string_view s) { return white_pieces(s).size() == 1; }

// Whether narrowing to this one word would make a rule that rewrites an ordinary word.
bool keeps_ordinary_word(std::string_view word_text, const Texts& texts, const words::Lexicon& lexicon) {
  // Stopwords are settled first; other words are judged by their casing below.
  const auto w = trim_edges(word_text);
  if (is_stopword(seed(w))) return true;
  const auto chars = code_points_of(w);
  std::u32string bare;
  // Apostrophes are ignored in the letters-only test, but a digit or hyphen inside the word makes
  // the answer false: "x-ray" is not held to be ordinary.
  for (char32_t c : chars) {
    if (c != U'\'' && c != U'\u2019') bare.push_back(c);
  }
  if (bare.empty() || !std::all_of(bare.begin(), bare.end(), is_letter)) return false;
  const bool any_lower = std::any_of(chars.begin(), chars.end(), is_lower);
  const bool any_upper = std::any_of(chars.begin(), chars.end(), is_upper);
  // All lower case: the lexicon decides.
  if (any_lower && !any_upper) return lexicon.is_real(w);
  // chars can't be empty here, since bare took its characters from it and is not empty.
  const std::u32string_view rest = std::u32string_view(chars).substr(1);
  const bool rest_lower = std::any_of(rest.begin(), rest.end(), is_lower);
  const bool rest_upper = std::any_of(rest.begin(), rest.end(), is_upper);
  // A capitalised word such as "Cloud" is taken as ordinary only if each occurrence in the cited
  // texts opens a sentence, where the capital proves nothing. Words in capitals or mixed case,
  // like "iPhone", fall through to false.
  if (rest_lower && !rest_upper) return starts_sentence_everywhere(chars, texts);
  return false;
}

struct PairSides {
  std::string heard;
  std::string meant;
  std::vector<std::string> evidence;
};

// Cuts the pair down to the words that differ, or leaves it wholly untouched. Heard "run cube
// cuddle now" with meant "run kubectl now" becomes "cube cuddle" and "kubectl".
void narrow(PairSides& pair, const Texts& texts, const CitedTexts& cited, const std::vector<std::string>& ids,
            const words::Lexicon& lexicon) {
  // The loose comparison ignores case, so "open github" against "open GitHub" loses every word;
  // the strict one then keeps "github" and "GitHub". If a side is still empty, one text merely has
  // extra words, and the pair stays whole.
  auto [h, m] = edge_trim(pair.heard, pair.meant, false);
  if (h.empty() || m.empty()) {
    std::tie(h, m) = edge_trim(pair.heard, pair.meant, true);
    if (h.empty() || m.empty()) return;
  }
  // Nothing but edge punctuation would go, so the pair keeps its own text and evidence.
  if (h == trim_edges(pair.heard) && m == trim_edges(pair.meant)) return;
  // The longer phrase is kept as context when the heard side would shrink to one ordinary word,
  // since a rule on that word alone would fire far too widely.
  if (single_word(h) && keeps_ordinary_word(h, texts, lexicon)) return;
  // Narrowing must not turn an acceptable pair into one that the filter in ground_pair drops.
  if (pair_filter_reason(h, m, texts) && !pair_filter_reason(pair.heard, pair.meant, texts)) return;
  // The shorter heard text can occur in cited transcripts that the full one did not, so evidence
  // is searched again over all ids. This must come before h is moved from.
  pair.evidence = cited.containing(ids, code_points_of(h));
  pair.heard = std::move(h);
  pair.meant = std::move(m);
}

void ground_pair(const util::Json& element, const CitedTexts& cited, const Transcripts& transcripts,
                 const Known& known, const words::Lexicon& lexicon, Grounded& out) {
  PairSides pair{trimmed_string(element, "heard"), trimmed_string(element, "meant"), {}};
  if (pair.heard.empty() || pair.meant.empty()) return out.drop(kPairs, kMalformed);
  const auto confidence = confidence_of(element);
  if (!confidence) return out.drop(kPairs, kBadConfidence);
  const auto ids = known_evidence(element, transcripts);
  if (ids.empty()) return out.drop(kPairs, kUnknownEvidence);
  const Texts texts = cited.of(ids);
  auto source = optional_trimmed(element, "source");
  auto verdict = optional_trimmed(element, "verdict");
  // Judged on the heard text as proposed, before narrowing, so the whole phrase has to occur in a
  // cited transcript.
  pair.evidence = cited.containing(ids, code_points_of(pair.heard));
  if (pair.evidence.empty()) return out.drop(kPairs, kHeardNotFound);

  // Source and verdict choose the treatment. A missing verdict counts as "add"; the words are
  // compared exactly, case included.
  const bool diff = source == kDiffCandidate;
  const bool add = !verdict || verdict == "add";
  const bool keep_or_reword = verdict == "keep" || verdict == "reword";
  bool filter = true;
  bool checks = true;
  if (diff && (add || keep_or_reword)) {
    // Diff candidates are filtered but not narrowed, nor checked against known rules and
    // dismissals.
    checks = false;
  } else if (!diff && add) {
    // A new proposal gets the full treatment: narrowing, filter and known checks. A "keep" or
    // "reword" from another source gets the last two without narrowing.
    narrow(pair, texts, cited, ids, lexicon);
  } else if (!keep_or_reword) {
    // With any other verdict the pair is kept once it is grounded, whatever its wording, and the
    // verdict is passed on for the caller to act on.
    filter = false;
  }
  if (filter) {
    if (auto reason = pair_filter_reason(pair.heard, pair.meant, texts)) return out.drop(kPairs, *reason);
    if (checks) {
      const auto heard_lower = to_lower(pair.heard);
      // Looked up after narrowing, so it is the final heard text that is compared with the
      // existing rules.
      if (known.heard.count(heard_lower)) return out.drop(kPairs, kAlreadyKnown);
      if (known.dismissed_pairs.count({heard_lower, to_lower(pair.meant)})) return out.drop(kPairs, kDismissed);
    }
  }
  out.kept_pairs.push_back(GroundedPair{std::move(pair.heard), std::move(pair.meant), trimmed_string(element, "reason"),
                                        std::move(pair.evidence), std::move(source), std::move(verdict), *confidence});
}

// A whitespace piece lower-cased with everything but letters and digits left out.
std::vector<std::string> bare_words(std::string_view s) {
  // Unlike seed, this also removes characters inside a word, so "Acme-Co." and "acmeco" compare
  // equal, while the split into words still counts.
  std::vector<std::string> out;
  for (auto piece : white_pieces(s)) {
    std::u32string kept;
    for (char32_t c : code_points_of(to_lower(piece))) {
      if (is_letter(c) || is_digit(c)) kept.push_back(c);
    }
    if (!kept.empty()) out.push_back(utf8_of(kept));
  }
  return out;
}

std::vector<std::string> heard_forms_of(const util::Json& element) {
  // The element is an object by now: ground_term calls this only after known_evidence found ids in
  // it.
  std::vector<std::string> forms;
  auto it = element.find("heard_forms");
  if (it == element.end() || !it->is_array()) return forms;
  for (const auto& form : *it) {
    // Forms that are not strings or are blank are skipped without a drop; the others stay
    // untrimmed.
    if (form.is_string() && !util::is_blank(form.get_ref<const std::string&>())) {
      forms.push_back(form.get<std::string>());
    }
  }
  return forms;
}

bool any_found(const Texts& texts, const std::vector<std::u32string>& needles) {
  for (auto text : texts) {
    for (const auto& needle : needles) {
      if (find_term(text, needle, 0)) return true;
    }
  }
  return false;
}

void ground_term(const util::Json& element, const CitedTexts& cited, const Transcripts& transcripts,
                 const Known& known, Grounded& out) {
  auto term = trimmed_string(element, "term");
  if (term.empty()) return out.drop(kTerms, kMalformed);
  const auto confidence = confidence_of(element);
  if (!confidence) return out.drop(kTerms, kBadConfidence);
  const auto ids = known_evidence(element, transcripts);
  if (ids.empty()) return out.drop(kTerms, kUnknownEvidence);
  const auto forms = heard_forms_of(element);
  const Texts texts = cited.of(ids);
  const auto term_chars = code_points_of(term);
  // Runs parallel to forms, with the term itself last; the survivor loop below relies on
  // needles[i] belonging to forms[i].
  std::vector<std::u32string> needles;
  for (const auto& form : forms) needles.push_back(code_points_of(form));
  needles.push_back(term_chars);
  // One hit is enough: the term or any one of its forms in any cited transcript.
  if (!any_found(texts, needles)) return out.drop(kTerms, kHeardNotFound);
  if (!has_letter(term_chars)) return out.drop(kTerms, kNoLetter);
  if (term_chars.size() > kMaxSideChars) return out.drop(kTerms, kTooLongSide);
  if (all_stopwords(term)) return out.drop(kTerms, kStopword);
  if (known.terms.count(to_lower(term))) return out.drop(kTerms, kAlreadyKnown);

  const auto term_words = bare_words(term);
  std::vector<std::string> survivors;
  std::vector<std::u32string> survivor_needles;
  bool same_as_term = false;
  for (size_t i = 0; i < forms.size(); ++i) {
    // A form that differs from the term only in case or punctuation is no mishearing, and one that
    // drops_real_word flags would lose speech if replaced. Neither survives.
    if (bare_words(forms[i]) == term_words) {
      same_as_term = true;
    } else if (!drops_real_word(forms[i], term)) {
      survivors.push_back(forms[i]);
      survivor_needles.push_back(needles[i]);
    }
  }
  // For the term "Acme", the lone form "the Acme team" gives drops_word, while "acme," or no forms
  // at all gives no_mishearing.
  if (survivors.empty()) return out.drop(kTerms, !forms.empty() && !same_as_term ? kDropsWord : kNoMishearing);
  survivor_needles.push_back(term_chars);
  // Searched again with the surviving forms and the term, so a transcript matched only by a
  // discarded form is not cited.
  std::vector<std::string> evidence;
  for (const auto& id : ids) {
    if (any_found({cited.of(id)}, survivor_needles)) evidence.push_back(id);
  }
  out.kept_terms.push_back(GroundedTerm{std::move(term), std::move(survivors), trimmed_string(element, "reason"),
                                        std::move(evidence), *confidence});
}

}  // namespace

void Grounded::drop(std::string_view section_name, std::string_view reason) {
  ++drops[std::string(section_name)][std::string(reason)];
}

uint32_t Grounded::dropped_total() const {
  uint32_t total = 0;
  for (const auto& [name, reasons] : drops) {
    for (const auto& [reason, count] : reasons) total += count;
  }
  return total;
}

// The pieces are views into text, so the text must outlive them. Indexes are bytes; leading,
// trailing and repeated white space yields no empty pieces.
std::vector<std::string_view> white_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t start = 0;
  while (i < text.size()) {
    const size_t space = util::white_space_length_at(text, i);
    if (space == 0) {
      ++i;
      continue;
    }
    if (i > start) out.push_back(text.substr(start, i - start));
    i += space;
    start = i;
  }
  if (text.size() > start) out.push_back(text.substr(start));
  return out;
}

// One round only: " (foo) " becomes "foo", but punctuation that stands behind inner white space
// stays.
std::u32string_view trim_edges(std::u32string_view s) {
  s = trim_white(s);
  while (!s.empty() && is_edge(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_edge(s.back())) s.remove_suffix(1);
  return trim_white(s);
}

std::string trim_edges(std::string_view s) {
  const auto chars = code_points_of(s);
  return utf8_of(trim_edges(std::u32string_view(chars)));
}

// "Don’t," becomes "don't", which is how the stopword list spells it.
std::string seed(std::string_view s) {
  const auto lowered = to_lower(trim_edges(s));
  std::string out;
  out.reserve(lowered.size());
  const std::string_view text(lowered);
  for (size_t i = 0; i < text.size();) {
    // Going byte by byte is sound because in UTF-8 the three bytes of U+2019 can't begin in the
    // middle of another character.
    if (text.substr(i, kRightSingleQuote.size()) == kRightSingleQuote) {
      out += '\'';
      i += kRightSingleQuote.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string_view stopword_text() { return kStopwords; }

// Expects text already passed through seed; "The" would not be found. The set is built once, on
// the first call, and its views point into the constant list.
bool is_stopword(std::string_view seeded) {
  static const std::unordered_set<std::string_view> kSet = [] {
    std::unordered_set<std::string_view> set;
    for (auto word : white_pieces(kStopwords)) set.insert(word);
    return set;
  }();
  return kSet.count(seeded) > 0;
}

bool all_stopwords(std::string_view s) {
  const auto words = seed_words(s);
  // Text without any words is not all stopwords.
  return !words.empty() && std::all_of(words.begin(), words.end(), [](const auto& w) { return is_stopword(w); });
}

// Expects seeded words. "you" goes only together with a following "know", and "like" goes wherever
// it stands.
std::vector<std::string> strip_fillers(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    if (w == "uh" || w == "um" || w == "er" || w == "ah" || w == "like") continue;
    if (w == "you" && i + 1 < words.size() && words[i + 1] == "know") {
      ++i;
      continue;
    }
    out.push_back(w);
  }
  return out;
}

// True when meant is heard with words left out, in the same order, and more than fillers is lost.
// "really go home" to "go home" drops a word; "um go home" to "go home" does not.
bool drops_real_word(std::string_view heard, std::string_view meant) {
  const auto h = seed_words(heard);
  const auto m = seed_words(meant);
  // With no fewer words on the meant side nothing was merely left out, so "cube cuddle now" to
  // "kubectl later soon" is a replacement.
  if (m.empty() || m.size() >= h.size()) return false;
  size_t at = 0;
  for (const auto& word : m) {
    while (at < h.size() && h[at] != word) ++at;
    if (at == h.size()) return false;
    ++at;
  }
  return strip_fillers(h) != strip_fillers(m);
}

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Any numeric type counts, so superscript two and one half are digits here, not just 0 to 9.
bool is_digit(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The underscore is a word character though neither letter nor digit, so "foo" is not found inside
// "foo_bar".
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return is_letter(c) || is_digit(c);
}

// Both ends of the text count as non-word, so a word at the very start or end has its boundary
// there.
bool word_boundary(std::u32string_view chars, size_t position) {
  const bool before = position > 0 && position <= chars.size() && is_word(chars[position - 1]);
  const bool after = position < chars.size() && is_word(chars[position]);
  return before != after;
}

bool same_lower(char32_t a, char32_t b) { return lower_equal(a, b); }

// Tries each position and compares character by character. "art" is not found in "start", as no
// boundary precedes the a. Since a boundary is required at both ends, a needle that begins with
// punctuation matches only right after a word character.
std::optional<Span> find_term(std::u32string_view haystack, std::u32string_view needle, size_t from) {
  // A blank needle finds nothing; this also guarantees that needle[0] exists below.
  if (trim_white(needle).empty()) return std::nullopt;
  const size_t n = needle.size();
  if (n > haystack.size()) return std::nullopt;
  for (size_t p = from; p + n <= haystack.size(); ++p) {
    if (!lower_equal(haystack[p], needle[0]) || !word_boundary(haystack, p)) continue;
    size_t k = 1;
    while (k < n && lower_equal(haystack[p + k], needle[k])) ++k;
    if (k == n && word_boundary(haystack, p + n)) return Span{p, p + n};
  }
  return std::nullopt;
}

// The span counts characters, not bytes, so it can't be used to cut the UTF-8 input.
std::optional<Span> find_term(std::string_view haystack, std::string_view needle, size_t from) {
  return find_term(code_points_of(haystack), code_points_of(needle), from);
}

// False when the term never occurs. "ok. Cloud is up" passes, but a single "the cloud" in any text
// fails it, because find_term ignores case.
bool starts_sentence_everywhere(std::u32string_view term, const Texts& texts) {
  bool any = false;
  for (auto text : texts) {
    size_t from = 0;
    while (auto match = find_term(text, term, from)) {
      any = true;
      // Steps back over spaces and tabs only. The start of the text, a line break or one of . ! ?
      // : then counts as a sentence start; a quotation mark does not.
      size_t i = match->first;
      while (i > 0 && (text[i - 1] == U' ' || text[i - 1] == U'\t')) --i;
      if (i > 0) {
        const char32_t c = text[i - 1];
        if (c != U'.' && c != U'!' && c != U'?' && c != U':' && c != U'\n') return false;
      }
      from = std::max(match->second, match->first + 1);
    }
  }
  return any;
}

std::vector<std::string> known_evidence(const util::Json& element, const Transcripts& transcripts) {
  std::vector<std::string> ids;
  if (!element.is_object()) return ids;
  auto it = element.find("evidence_ids");
  if (it == element.end() || !it->is_array()) return ids;
  std::unordered_set<std::string_view> seen;
  for (const auto& id : *it) {
    if (!id.is_string()) continue;
    const auto& text = id.get_ref<const std::string&>();
    // The set holds views into the reply's own strings, which stay put while the loop runs.
    if (!seen.insert(text).second) continue;
    if (transcripts.count(text)) ids.push_back(text);
  }
  return ids;
}

std::pair<std::string, std::string> edge_trim(std::string_view heard, std::string_view meant, bool strict) {
  auto h = white_pieces(heard);
  auto m = white_pieces(meant);
  auto same = [strict](std::string_view a, std::string_view b) {
    return strict ? trim_edges(a) == trim_edges(b) : seed(a) == seed(b);
  };
  size_t front = 0;
  while (front < h.size() && front < m.size() && same(h[front], m[front])) ++front;
  size_t h_end = h.size();
  size_t m_end = m.size();
  // Stopping at front keeps a word from being removed twice: "a a" against "a" leaves "a" and an
  // empty side.
  while (h_end > front && m_end > front && same(h[h_end - 1], m[m_end - 1])) {
    --h_end;
    --m_end;
  }
  auto join = [](const std::vector<std::string_view>& words, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end; ++i) {
      if (!out.empty()) out += ' ';
      out += words[i];
    }
    // Removing the equal words can bare a comma or bracket at the new ends, so the joined text is
    // trimmed again.
    return trim_edges(out);
  };
  return {join(h, front, h_end), join(m, front, m_end)};
}

// The first matching reason wins, so the order decides what is counted. No value means the pair
// passes. The texts matter only to the sentence-case check.
std::optional<std::string_view> pair_filter_reason(std::string_view heard, std::string_view meant, const Texts& texts) {
  const auto h_text = code_points_of(heard);
  const auto m_text = code_points_of(meant);
  const auto h = trim_edges(std::u32string_view(h_text));
  const auto m = trim_edges(std::u32string_view(m_text));
  if (h == m) return kNoop;
  auto letters_digits = [](std::u32string_view s) {
    std::u32string out;
    for (char32_t c : s) {
      if (is_letter(c) || is_digit(c)) out.push_back(c);
    }
    return out;
  };
  // Spaces are left out too, so "black bird" to "blackbird" counts as punctuation only, as does
  // "e-mail" to "email". Case is kept, so "github" to "GitHub" gets past this.
  if (letters_digits(h) == letters_digits(m)) return kPunctOnly;
  // Only the case of the first letter differs. "Cloud" to "cloud" is dropped outright; "cloud" to
  // "Cloud" is dropped only if the word opens a sentence wherever the cited texts have it.
  if (!h.empty() && h.size() == m.size() && h[0] != m[0] && same_lower(h[0], m[0]) && h.substr(1) == m.substr(1)) {
    if (is_upper(h[0]) && is_lower(m[0])) return kSentenceCase;
    if (starts_sentence_everywhere(h, texts)) return kSentenceCase;
  }
  if (!has_letter(h) || !has_letter(m)) return kNoLetter;
  if (h.size() > kMaxSideChars || m.size() > kMaxSideChars) return kTooLongSide;
  const auto h8 = utf8_of(h);
  const auto m8 = utf8_of(m);
  // Both sides must be stopwords: "their" to "there" is dropped here, "cube" to "there" is not.
  if (all_stopwords(h8) && all_stopwords(m8)) return kStopword;
  if (drops_real_word(h8, m8)) return kDropsWord;
  return std::nullopt;
}

// Case is kept and trimming is the same as in keeps_ordinary_word, so the words have the form in
// which the lexicon is later asked about them.
std::vector<std::string> reply_words(const util::Json& reply) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view text) {
    for (auto piece : white_pieces(text)) {
      auto word = trim_edges(piece);
      if (!word.empty() && seen.insert(word).second) out.push_back(std::move(word));
    }
  };
  if (const auto* pairs = section(reply, kPairs)) {
    for (const auto& element : *pairs) {
      if (auto heard = util::get_string(element, "heard")) add(*heard);
    }
  }
  if (const auto* terms = section(reply, kTerms)) {
    for (const auto& element : *terms) {
      if (!element.is_object()) continue;
      auto it = element.find("heard_forms");
      if (it == element.end() || !it->is_array()) continue;
      for (const auto& form : *it) {
        if (form.is_string()) add(form.get_ref<const std::string&>());
      }
    }
  }
  return out;
}

Grounded ground(const util::Json& reply, const Transcripts& transcripts, const VocabContext& context,
                const words::Lexicon& lexicon) {
  Grounded out;
  const CitedTexts cited(transcripts);
  // Built from the context alone and not updated by what is kept, so two equal pairs in one reply
  // are both kept.
  const Known known(context);
  if (const auto* pairs = section(reply, kPairs)) {
    for (const auto& element : *pairs) ground_pair(element, cited, transcripts, known, lexicon, out);
  }
  if (const auto* terms = section(reply, kTerms)) {
    for (const auto& element : *terms) ground_term(element, cited, transcripts, known, out);
  }
  // Items of these sections are counted one by one without being read, whatever their shape.
  for (auto name : {kSnippets, kFormatRules, kObservations}) {
    if (const auto* items = section(reply, name)) {
      for (size_t i = 0; i < items->size(); ++i) out.drop(name, kNotSurfaced);
    }
  }
  return out;
}

}  // namespace brindor::rivozuv_cloud::ground
