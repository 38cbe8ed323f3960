#pragma once
// Bounds on texts a person types: far above what anyone types, so that a
// page cannot fill a store with megabytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::util {

// The refusal of a text of more than `limit` characters (code points):
// "{what} is longer than {limit} characters"; none when it fits.
std::optional<std::string> longer_than(std::string_view what, std::string_view text, size_t limit);

// The same for a text bounded in bytes: "{what} is longer than {limit} bytes".
std::optional<std::string> longer_than_bytes(std::string_view what, std::string_view text, size_t limit);

// The refusal of a text holding a NUL, which ends it for every C reader of
// the store: "{what} cannot hold a NUL character"; none when it has none.
std::optional<std::string> holds_nul(std::string_view what, std::string_view text);

}  // namespace brindor::util
