#pragma once
// The text rules every dictionary comparison uses: the key under which two
// dictionary texts are the same entry, the cleaning of word lists and of
// snippets, and the tolerant readers of the vocab.json snapshot.
//
// White space is the Unicode White_Space property, lower-casing is the full
// Unicode mapping (final sigma included), and lengths count Unicode scalar
// values. Everything here is pure or read-only and may run on any thread.
//
// vocab_text/ sits below both dictionary/ and rivozuv_cloud/, so the cloud half may use the dictionary and
// the history without a cycle.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace brindor::vocab_text {

struct UserSnippet {
  std::string trigger;    // the phrase the user says
  std::string expansion;  // what is inserted
  std::string label;      // optional caption; empty means none

  bool operator==(const UserSnippet&) const = default;
};

// (heard, written)
using CorrectionPair = std::pair<std::string, std::string>;

inline constexpr size_t kMaxTriggerChars = 80;
inline constexpr size_t kMaxTriggerWords = 12;
inline constexpr size_t kMaxExpansionChars = 1'000'000;

enum class SnippetProblem {
  PhraseEmpty,
  PhraseTooLong,
  PhraseNoWords,
  PhraseTooManyWords,
  TextEmpty,
  TextTooLong,
  HoldsNul,
};

struct SnippetError {
  SnippetProblem problem;
  std::string message;  // the sentence shown to the user
};

// Unicode helpers shared by the dictionary keys.
std::string to_lower(std::string_view text);
size_t scalar_count(std::string_view text);
size_t trigger_word_count(std::string_view text);
// Alphabetic or a number (decimal digit, letter number, other number).
bool is_alphanumeric(char32_t c);
// The code points of UTF-8 text; an ill-formed sequence reads as U+FFFD.
std::u32string code_points_of(std::string_view text);
std::string utf8_of(std::u32string_view text);

// Whether a text holds a NUL character: no dictionary text may (SQLite's
// length() stops at one, so the tables' length rules misread it, and no paste
// carries one).
bool holds_nul(std::string_view text);

// The dictionary key: white-space runs collapsed to one space, ends dropped, lower-cased.
std::string norm_vocab_part(std::string_view text);

// Trimmed, blanks and texts holding a NUL dropped, case-insensitive repeats
// dropped; first spelling and order kept.
std::vector<std::string> clean_vocab_terms(std::vector<std::string> terms);

// Trimmed triggers and labels, repeats by key dropped; the first invalid
// snippet fails the call (a NUL anywhere in it is invalid).
std::expected<std::vector<UserSnippet>, SnippetError> clean_snippets(std::vector<UserSnippet> snippets);

// Readers of a parsed vocab.json body; damaged parts read as empty.
std::vector<std::string> vocab_from_body(const util::Json& body);
std::vector<UserSnippet> snippets_from_body(const util::Json& body);
std::vector<CorrectionPair> replacements_from_body(const util::Json& body);

// The (heard, meant) pair of one vocabulary suggestion: meant from "meant"
// (from "term" only when "meant" is absent), heard from the first present of
// "heard", "from", "misheard"; both trimmed. A blank or absent heard is meant;
// no pair without a usable meant.
std::optional<CorrectionPair> suggestion_heard_meant(const util::Json& row);

// A text parsed as a snapshot body: an object, or an empty object for anything else.
util::Json parse_body(std::string_view text);
// The file parsed as a snapshot body; missing, unreadable or damaged gives an empty object.
util::Json read_vocab_file(const std::filesystem::path& file);
// vocab.json in the application data folder.
util::Json read_user_vocab_file();

// {"trigger", "expansion"[, "label"]}; the label is left out when empty.
util::OrderedJson snippet_to_json(const UserSnippet& snippet);

}  // namespace brindor::vocab_text
