#pragma once
// The name the home screen greets the user by: the display name the user
// typed, else the account's first name when it looks like a given name (an
// account called Admin, Mac Studio or The Office is not used). Every stored
// or typed name passes normalize_display_name.
//
// Also the once-only AccountFirstName the greeting rows and the launch share
// (commands::Services::account_first_name, LaunchParts::account_first_name).
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/display_name.h"

namespace brindor::app::settings::account_name {

inline constexpr std::string_view kTarget = "brindor::app::account_name";
inline constexpr size_t kMaxDisplayNameChars = core::display_name::kMaxChars;
inline constexpr size_t kMinFirstNameLetters = 2;
inline constexpr size_t kMaxFirstNameLetters = 20;
inline constexpr std::string_view kSaveFailed = "the name could not be saved";
inline constexpr std::string_view kLaunchReadLine = "greeting: account name read at launch in {} ms";
inline constexpr std::string_view kLookupLine = "greeting: name lookup replied in {} ms, asked {} ms after the page loaded";
inline constexpr std::string_view kLookupLateSuffix = ", after the deadline";

// core::display_name::normalize, the one form the setter stores and the
// settings file is read in.
std::string normalize_display_name(std::string_view text);

// Whether any word, trailing non-alphanumerics removed and lower-cased, is one
// of the role words ("admin", "mac", "the", "mr", ...).
bool names_a_role(std::string_view text);

// The first word when it reads as a given name: an upper-case letter, then
// lower-case letters (combining marks U+0300..U+036F allowed, not counted),
// 2 to 20 letters in all, no Roman-numeral or enclosed forms, and the whole
// name naming no role. The word unchanged, else none.
std::optional<std::string> first_name_from_full_name(std::string_view full_name);

// The account's first name, worked out once per run on first use (several
// racing callers wait for the one lookup), then kept.
class AccountFirstName {
 public:
  using ReadFullName = std::function<std::string()>;
  explicit AccountFirstName(ReadFullName read_full_name);

  const std::optional<std::string>& get();

 private:
  ReadFullName read_full_name_;
  std::once_flag once_;
  std::optional<std::string> first_name_;
};

// The normalised stored name, or none when it names a role; an empty one
// falls back to the account's first name.
std::optional<std::string> greeting_name_from(std::string_view stored_display_name, AccountFirstName& account);

// `display_name` of [profile] as stored, read anew.
std::string stored_display_name();

// Runs `work` (already on the blocking pool) and answers its result, or
// `fallback` when it throws.
template <class T, class F>
T off_main(T fallback, F&& work) {
  try {
    return work();
  } catch (...) {
    return fallback;
  }
}

}  // namespace brindor::app::settings::account_name
