/*
 * Splits text into words and keeps a dictionary's words and whole terms in lower case for lookup.
 * Everything starts from the pieces between white space: words_of_text trims each piece, while
 * collapse keeps them whole and joins them again. Dictionary fills both sets once, at
 * construction.
 */
#include "rivozuv_cloud/replacement.h"

#include "util/text.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::replacement {

namespace {

std::vector<std::u32string> white_space_pieces(std::string_view text) {
  std::vector<std::u32string> pieces;
  std::u32string piece;
  for (char32_t c : vocab_text::code_points_of(text)) {
    if (util::is_white_space(c)) {
      // A moved-from string has no specified content, so the clear after it is needed before the
      // next piece starts.
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// A piece without the characters that are not letters or digits at either end.
std::u32string_view trim_non_alphanumeric(std::u32string_view piece) {
  while (!piece.empty() && !vocab_text::is_alphanumeric(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && !vocab_text::is_alphanumeric(piece.back())) piece.remove_suffix(1);
  return piece;
}

void add_words(std::unordered_set<std::string>& words, std::string_view text) {
  for (const auto& word : words_of_text(text)) words.insert(vocab_text::to_lower(word));
}

}  // namespace

// Only the ends are trimmed: "(don't) -- stop!" gives "don't" and "stop", and "--" vanishes.
std::vector<std::string> words_of_text(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : white_space_pieces(text)) {
    auto word = trim_non_alphanumeric(piece);
    if (!word.empty()) out.push_back(vocab_text::utf8_of(word));
  }
  return out;
}

std::string collapse(std::string_view text) {
  std::string out;
  for (const auto& piece : white_space_pieces(text)) {
    if (!out.empty()) out += ' ';
    out += vocab_text::utf8_of(piece);
  }
  return out;
}

// Written forms add single words but no terms, and heard forms add nothing.
Dictionary::Dictionary(const std::vector<std::string>& terms,
                       const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& term : terms) add_words(words_, term);
  for (const auto& [heard, written] : pairs) add_words(words_, written);
  for (const auto& term : terms) terms_.insert(vocab_text::to_lower(collapse(term)));
}

// Folds the text just as the constructor does: with the term "New York", " NEW  york" is found but
// "york" is not.
bool Dictionary::has_term(std::string_view text) const {
  return terms_.count(vocab_text::to_lower(collapse(text))) > 0;
}

}  // namespace brindor::rivozuv_cloud::replacement
