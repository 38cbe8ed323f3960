#pragma once
// The display name's normal form, one for the name the user types and the
// name the settings file holds: words split at Unicode white space, C0
// controls and U+007F..U+009F removed, empty words dropped, joined by single
// spaces, cut to 40 scalar values, the end trimmed. Broken UTF-8 is repaired
// first. Also the walk over a name's scalar values and words that the
// greeting's rules (app/settings/account_name.h) share.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::core::display_name {

inline constexpr size_t kMaxChars = 40;

// One scalar value of a valid UTF-8 text, with its bytes.
struct Scalar {
  int32_t cp;
  std::string_view bytes;
};

// `valid` must be valid UTF-8 (util::to_valid_utf8); the views point into it.
std::vector<Scalar> scalars(std::string_view valid);
// The words between runs of Unicode white space.
std::vector<std::vector<Scalar>> words_of(std::string_view valid);

std::string normalize(std::string_view text);

}  // namespace brindor::core::display_name
