/*
 * Reads vocabulary terms, snippets and replacements out of JSON, and cleans terms and snippets.
 * The readers are lenient: a missing file or a body of the wrong shape comes out as an empty
 * object or list, so no error reaches the caller. Cleaning differs by kind: clean_vocab_terms()
 * silently drops unusable terms, while clean_snippets() rejects the whole list at the first
 * invalid snippet. Both find duplicates by a lower-cased key and keep the first spelling. Text is
 * measured in code points through next_code_point(), never in bytes.
 */
#include "vocab_text/vocab_text.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

#include "core/paths.h"
#include "util/text.h"

namespace brindor::vocab_text {

namespace {

constexpr std::string_view kPhraseEmpty = "snippet phrase is empty";
constexpr std::string_view kPhraseTooLong = "snippet phrase is longer than {} characters";
constexpr std::string_view kPhraseNoWords = "snippet phrase has no words";
constexpr std::string_view kPhraseTooManyWords = "snippet phrase is longer than {} words";
constexpr std::string_view kTextEmpty = "snippet text is empty";
constexpr std::string_view kTextTooLong = "snippet text is longer than {} characters";
constexpr std::string_view kHoldsNul = "snippet phrase, text and label cannot hold a NUL character";

constexpr std::string_view kVocabFile = "vocab.json";

// One code point of UTF-8 at offset i; an ill-formed sequence reads as one
// negative value and advances by at least one byte.
UChar32 next_code_point(std::string_view text, size_t& i) {
  UChar32 c = 0;
  const auto length = static_cast<int32_t>(text.size());
  auto offset = static_cast<int32_t>(i);
  // The macro updates offset and c in place and works with 32-bit offsets, hence the conversions
  // before and after it.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, c);
  i = static_cast<size_t>(offset);
  return c;
}

// The sign test comes first because an ill-formed sequence is negative and would turn into a huge
// char32_t.
bool is_white_space(UChar32 c) { return c >= 0 && util::is_white_space(static_cast<char32_t>(c)); }

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Combining marks U+0300 to U+036F count as word characters, so a letter followed by a separate
// accent does not break its word.
bool is_word_char(UChar32 c) {
  if (c < 0) return false;
  if (c == '_' || (c >= 0x300 && c <= 0x36F)) return true;
  return is_alphanumeric(static_cast<char32_t>(c));
}

// These hold a word together only between two word characters, which trigger_word_count() checks.
// 0x2019 is the typographic apostrophe.
bool is_joiner(UChar32 c) { return c == '\'' || c == '-' || c == '.' || c == '@' || c == 0x2019; }

std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

SnippetError snippet_error(SnippetProblem problem, std::string message) { return {problem, std::move(message)}; }

}  // namespace

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }


std::string to_lower(std::string_view text) {
  // Pure ASCII needs no trip through UTF-16, and the root locale would give the same result.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The root locale gives the full default mapping, final sigma included.
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // The alphabetic property covers letters but not digits; the switch adds the numeric categories,
  // so "7" and "½" count as well.
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(u)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::u32string code_points_of(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const UChar32 c = next_code_point(text, i);
    // One replacement character stands for each ill-formed sequence, so the length equals
    // scalar_count() of the same text.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string utf8_of(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    char bytes[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(bytes), length, 4, static_cast<UChar32>(c), error);
    // Surrogates and values past U+10FFFF set the error flag and are left out, so the result can
    // hold fewer code points than the input.
    if (!error) out.append(bytes, static_cast<size_t>(length));
  }
  return out;
}

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  // The decoder moves i; the loop header only counts. An ill-formed sequence counts as one.
  for (size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

size_t trigger_word_count(std::string_view text) {
  const auto chars = code_points(text);
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < chars.size(); ++i) {
    const UChar32 c = chars[i];
    if (is_word_char(c)) {
      if (!in_word) ++words;
      // The look-ahead demands a word character right after the joiner: "a-b" is one word, but
      // "a--b" is two, because the first hyphen is followed by another and ends the word.
      in_word = true;
    } else if (in_word && is_joiner(c) && i + 1 < chars.size() && is_word_char(chars[i + 1])) {
      // "e-mail", "don’t" and "first.last" stay one word.
    } else {
      in_word = false;
    }
  }
  return words;
}

// Makes the key by which snippet phrases are compared: white space is trimmed, inner runs shrink
// to one space, and the rest is lower-cased. "  Foo \t Bar" becomes "foo bar".
std::string norm_vocab_part(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  size_t piece_start = std::string_view::npos;
  auto flush = [&](size_t end) {
    // With no piece open there is nothing to add, so leading and repeated white space leaves no
    // extra spaces.
    if (piece_start == std::string_view::npos) return;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text.substr(piece_start, end - piece_start));
    piece_start = std::string_view::npos;
  };
  for (size_t i = 0; i < text.size();) {
    // The decoder moves i past the character, so its start is saved: a piece must end before the
    // white space, not after it.
    const size_t at = i;
    if (is_white_space(next_code_point(text, i))) {
      flush(at);
    } else if (piece_start == std::string_view::npos) {
      piece_start = at;
    }
  }
  // Text that does not end in white space still has its last piece open here.
  flush(text.size());
  return to_lower(joined);
}

std::vector<std::string> clean_vocab_terms(std::vector<std::string> terms) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (auto& term : terms) {
    const auto trimmed = util::trim(term);
    if (trimmed.empty() || holds_nul(trimmed)) continue;
    // The key is only trimmed and lower-cased; unlike norm_vocab_part() it keeps inner spacing, so
    // terms that differ in the number of spaces between words are both kept.
    if (!seen.insert(to_lower(trimmed)).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::expected<std::vector<UserSnippet>, SnippetError> clean_snippets(std::vector<UserSnippet> snippets) {
  std::vector<UserSnippet> kept;
  std::set<std::string> keys;
  for (auto& snippet : snippets) {
    // Checked on the raw fields, before trimming or measuring, and the label is covered too.
    if (holds_nul(snippet.trigger) || holds_nul(snippet.expansion) || holds_nul(snippet.label)) {
      return std::unexpected(snippet_error(SnippetProblem::HoldsNul, std::string(kHoldsNul)));
    }
    const auto trigger = util::trim(snippet.trigger);
    if (trigger.empty()) return std::unexpected(snippet_error(SnippetProblem::PhraseEmpty, std::string(kPhraseEmpty)));
    if (scalar_count(trigger) > kMaxTriggerChars) {
      return std::unexpected(
          snippet_error(SnippetProblem::PhraseTooLong, fmt::format(fmt::runtime(kPhraseTooLong), kMaxTriggerChars)));
    }
    const size_t words = trigger_word_count(trigger);
    if (words == 0) return std::unexpected(snippet_error(SnippetProblem::PhraseNoWords, std::string(kPhraseNoWords)));
    if (words > kMaxTriggerWords) {
      return std::unexpected(snippet_error(SnippetProblem::PhraseTooManyWords,
                                           fmt::format(fmt::runtime(kPhraseTooManyWords), kMaxTriggerWords)));
    }
    // Trimming serves this test alone. The expansion is stored with its outer white space, and
    // that white space counts towards the length limit below.
    if (util::trim(snippet.expansion).empty()) {
      return std::unexpected(snippet_error(SnippetProblem::TextEmpty, std::string(kTextEmpty)));
    }
    if (scalar_count(snippet.expansion) > kMaxExpansionChars) {
      return std::unexpected(
          snippet_error(SnippetProblem::TextTooLong, fmt::format(fmt::runtime(kTextTooLong), kMaxExpansionChars)));
    }
    // A repeated phrase is skipped without an error and the first one wins. This stands after the
    // checks, so an invalid duplicate still fails the list.
    if (!keys.insert(norm_vocab_part(trigger)).second) continue;
    // The trigger is a view into snippet.trigger, so that string must stay untouched until this
    // copy; only the expansion is moved out.
    UserSnippet clean{std::string(trigger), std::move(snippet.expansion), std::string(util::trim(snippet.label))};
    kept.push_back(std::move(clean));
  }
  return kept;
}

std::vector<std::string> vocab_from_body(const util::Json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("global_terms");
  if (it == body.end() || !it->is_array()) return {};
  std::vector<std::string> terms;
  terms.reserve(it->size());
  for (const auto& element : *it) {
    // One element that is not a string voids the whole list, whereas the snippet and replacement
    // readers skip just the bad entry.
    if (!element.is_string()) return {};
    terms.push_back(element.get<std::string>());
  }
  return terms;
}

std::vector<UserSnippet> snippets_from_body(const util::Json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("snippets");
  if (it == body.end()) return {};
  std::vector<UserSnippet> out;
  // Two shapes are accepted: an array of objects with trigger, expansion and an optional label, or
  // an object that maps triggers to expansions, so {"brb": "be right back"} gives one snippet
  // without a label.
  if (it->is_array()) {
    for (const auto& element : *it) {
      if (!element.is_object()) continue;
      auto trigger = element.find("trigger");
      auto expansion = element.find("expansion");
      if (trigger == element.end() || !trigger->is_string()) continue;
      if (expansion == element.end() || !expansion->is_string()) continue;
      // A label that is absent or not a string reads as empty and does not cost the snippet.
      auto label = element.find("label");
      out.push_back({trigger->get<std::string>(), expansion->get<std::string>(),
                     label != element.end() && label->is_string() ? label->get<std::string>() : std::string()});
    }
  } else if (it->is_object()) {
    // util::Json keeps object members sorted by name in byte order.
    for (const auto& [trigger, expansion] : it->items()) {
      if (!expansion.is_string()) continue;
      out.push_back({trigger, expansion.get<std::string>(), {}});
    }
  }
  return out;
}

std::vector<CorrectionPair> replacements_from_body(const util::Json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("replacements");
  if (it == body.end() || !it->is_object()) return {};
  std::vector<CorrectionPair> out;
  for (const auto& [heard, written] : it->items()) {
    if (!written.is_string()) continue;
    out.emplace_back(heard, written.get<std::string>());
  }
  return out;
}

std::optional<CorrectionPair> suggestion_heard_meant(const util::Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto meant_it = row.find("meant");
  // "term" is consulted only when "meant" is absent; a "meant" that is blank or not a string
  // yields no pair.
  if (meant_it == row.end()) meant_it = row.find("term");
  if (meant_it == row.end() || !meant_it->is_string()) return std::nullopt;
  std::string meant(util::trim(meant_it->get_ref<const std::string&>()));
  if (meant.empty()) return std::nullopt;
  for (std::string_view name : {"heard", "from", "misheard"}) {
    auto heard_it = row.find(name);
    if (heard_it == row.end()) continue;
    if (heard_it->is_string()) {
      std::string heard(util::trim(heard_it->get_ref<const std::string&>()));
      if (!heard.empty()) return CorrectionPair{std::move(heard), std::move(meant)};
    }
    // The first of these names that is present decides, even if its value is unusable: with
    // "heard" blank and "from" filled, "from" is not tried.
    break;
  }
  // With no usable heard form the pair holds the same text twice. The copy must be made before
  // meant is moved.
  std::string heard = meant;
  return CorrectionPair{std::move(heard), std::move(meant)};
}

util::Json parse_body(std::string_view text) {
  auto parsed = util::parse_lenient(text);
  // Any other result, such as a top-level array, becomes an empty object, so callers always get an
  // object to search.
  if (!parsed || !parsed->is_object()) return util::Json::object();
  return std::move(*parsed);
}

util::Json read_vocab_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return util::Json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error partway through discards what was read, so a truncated text is not parsed.
  if (in.bad()) return util::Json::object();
  return parse_body(text);
}

util::Json read_user_vocab_file() { return read_vocab_file(core::paths::app_data_dir() / kVocabFile); }

util::OrderedJson snippet_to_json(const UserSnippet& snippet) {
  util::OrderedJson out = util::OrderedJson::object();
  out["trigger"] = snippet.trigger;
  out["expansion"] = snippet.expansion;
  // An empty label is left out; snippets_from_body() reads the missing member back as empty, so
  // nothing is lost.
  if (!snippet.label.empty()) out["label"] = snippet.label;
  return out;
}

}  // namespace brindor::vocab_text
