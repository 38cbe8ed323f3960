/*
 * Chooses the name a greeting may use. A stored display name comes first and is checked only for
 * role words; when it is empty, the account's full name is read once and its first word must look
 * like a cased given name. Text is made valid UTF-8 and split into words of scalars before these
 * checks, and a refusal at any point gives no name instead of a guess.
 */
#include "app/settings/account_name.h"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/display_name.h"
#include "core/secrets.h"
#include "util/utf8.h"

namespace brindor::app::settings::account_name {

namespace {

// Entries are lower case because is_role_word lowers a word before it looks here. A new entry must
// be too, or it will never match.
constexpr std::array<std::string_view, 44> kRoleWords = {
    "admin",   "admins", "administrator", "default",   "demo",   "developer", "guest", "guests", "kiosk",
    "local",   "owner",  "root",          "shared",    "staff",  "student",   "support", "teacher", "temp",
    "test",    "user",   "users",         "desk",      "home",   "imac",      "lab",   "mac",    "macbook",
    "macintosh", "office", "studio",      "work",      "family", "my",        "our",   "the",    "dr",
    "miss",    "mr",     "mrs",           "ms",        "mx",     "prof",      "rev",   "sir"};

using core::display_name::Scalar;
using core::display_name::words_of;

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_combining_mark(UChar32 c) { return c >= 0x0300 && c <= 0x036F; }

// Roman numerals and number forms, enclosed alphanumerics: cased, but no name.
bool in_excluded_block(UChar32 c) { return (c >= 0x2150 && c <= 0x218F) || (c >= 0x2460 && c <= 0x24FF); }

// Full case mappings, so 'ß' (upper "SS") counts as changing.
bool lower_differs(UChar32 c) {
  // toLower and toUpper change their string in place, so a copy is compared with s. The root
  // locale keeps the answer the same on every machine, whatever its language.
  icu::UnicodeString s(c);
  return icu::UnicodeString(s).toLower(icu::Locale::getRoot()) != s;
}

bool upper_differs(UChar32 c) {
  icu::UnicodeString s(c);
  return icu::UnicodeString(s).toUpper(icu::Locale::getRoot()) != s;
}

// Scripts without case fail here, since their letters aren't uppercase.
bool opens_a_name(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_UPPERCASE) && lower_differs(c) && !in_excluded_block(c);
}

bool continues_a_name(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_LOWERCASE) && upper_differs(c) && !in_excluded_block(c);
}

std::string lower_case(const std::vector<Scalar>& word, size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += word[i].bytes;
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool is_role_word(const std::vector<Scalar>& word) {
  // Drops trailing punctuation, so "Admin." matches "admin". Digits are kept: "user1" stays whole
  // and doesn't match "user".
  size_t keep = word.size();
  while (keep > 0 && !is_alphanumeric(word[keep - 1].cp)) --keep;
  const std::string lowered = lower_case(word, keep);
  return std::ranges::find(kRoleWords, std::string_view(lowered)) != kRoleWords.end();
}

}  // namespace

std::string normalize_display_name(std::string_view text) { return core::display_name::normalize(text); }

bool names_a_role(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  // One role word anywhere is enough, not only in first place.
  return std::ranges::any_of(words_of(valid), is_role_word);
}

std::optional<std::string> first_name_from_full_name(std::string_view full_name) {
  const std::string valid = util::to_valid_utf8(full_name);
  const auto words = words_of(valid);
  if (words.empty()) return std::nullopt;
  const auto& word = words.front();
  if (!opens_a_name(word.front().cp)) return std::nullopt;
  size_t letters = 1;
  for (size_t i = 1; i < word.size(); ++i) {
    // A combining mark belongs to the letter before it: "e" followed by U+0301 counts as one
    // letter.
    if (is_combining_mark(word[i].cp)) continue;
    // Refuses the whole name at the first character that isn't a cased lowercase letter, so the
    // word "McKay" fails at "K".
    if (!continues_a_name(word[i].cp)) return std::nullopt;
    ++letters;
  }
  // Both limits are inclusive and count letters without their combining marks.
  if (letters < kMinFirstNameLetters || letters > kMaxFirstNameLetters) return std::nullopt;
  // Checks the full name, not just the first word: "Anna Office" is refused because of "Office".
  if (names_a_role(valid)) return std::nullopt;
  std::string out;
  // Joins the original bytes, so the marks skipped in the count are still in the result.
  for (const Scalar& s : word) out += s.bytes;
  return out;
}

AccountFirstName::AccountFirstName(ReadFullName read_full_name) : read_full_name_(std::move(read_full_name)) {}

const std::optional<std::string>& AccountFirstName::get() {
  // An empty result is remembered too, so the reader isn't asked again after finding no usable
  // name. call_once also makes the first call fit for several threads.
  std::call_once(once_, [this] { first_name_ = first_name_from_full_name(read_full_name_()); });
  return first_name_;
}

std::optional<std::string> greeting_name_from(std::string_view stored_display_name, AccountFirstName& account) {
  std::string name = normalize_display_name(stored_display_name);
  if (!name.empty()) {
    // A stored role name such as "Admin" ends the search with no name; the account isn't consulted
    // as a substitute.
    if (names_a_role(name)) return std::nullopt;
    return name;
  }
  return account.get();
}

std::string stored_display_name() { return core::secrets::load().profile.display_name; }

}  // namespace brindor::app::settings::account_name
