/*
 * Brings a display name to its normal form in two passes: the text is cut into words of scalar
 * values, then the words are cleaned, joined and shortened. Scalars are views into the repaired
 * text, so that text has to outlive them.
 */
#include "core/display_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/utf8.h"

namespace brindor::core::display_name {

namespace {

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// Tab and newline match here and are white space too; words_of splits first, so "a\tb" becomes "a
// b", not "ab".
bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::vector<Scalar> scalars(std::string_view valid) {
  std::vector<Scalar> out;
  const auto* s = reinterpret_cast<const uint8_t*>(valid.data());
  const auto length = static_cast<int32_t>(valid.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out.push_back({c, valid.substr(static_cast<size_t>(start), static_cast<size_t>(i - start))});
  }
  return out;
}

std::vector<std::vector<Scalar>> words_of(std::string_view valid) {
  std::vector<std::vector<Scalar>> words(1);
  for (const Scalar& s : scalars(valid)) {
    if (is_white_space(s.cp)) {
      // A new word opens only after a non-empty one, so a run of blanks makes a single break.
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    words.back().push_back(s);
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

std::string normalize(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  std::string joined;
  size_t count = 0;
  for (const auto& word : words_of(valid)) {
    std::string kept;
    size_t kept_count = 0;
    for (const Scalar& s : word) {
      if (is_control(s.cp)) continue;
      kept += s.bytes;
      ++kept_count;
    }
    if (kept.empty()) continue;
    if (!joined.empty()) {
      joined.push_back(' ');
      ++count;
    }
    joined += kept;
    count += kept_count;
  }
  if (count > kMaxChars) {
    auto all = scalars(joined);
    // The view points into joined, so the pointer difference is the byte length of the first 40
    // scalars and no character is split. If the 40th is a joining space, the loop below drops it
    // and 39 remain.
    const auto& last = all[kMaxChars - 1].bytes;
    joined.resize(static_cast<size_t>(last.data() + last.size() - joined.data()));
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

}  // namespace brindor::core::display_name
