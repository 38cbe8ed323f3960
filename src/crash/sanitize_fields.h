#pragma once
// The field and quote pass: free text inside quotes and in the values of
// known keys (device names, applications, titles, transcripts) is replaced by
// a placeholder before the text is cut into tokens. Pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crash/sanitize_chars.h"

namespace brindor::crash::sanitize {

enum class KeyClass { Device, App, Text, Other };

KeyClass key_class(std::string_view key);
// "[device]", "[app]", "[text]"; empty for Other.
std::string_view class_placeholder(KeyClass cls);

// The key a value written after `out` belongs to (possibly empty).
std::string_view preceding_key(std::string_view out);
// What a quoted value becomes in text mode.
std::string quoted_token(std::string_view out, std::string_view inner);
// What a quoted value becomes in either mode; `whole` includes the quotes.
std::string quote_out(std::string_view out, std::string_view inner, std::string_view whole, Mode mode);
// The byte position of the quote closing the single-quoted value opened at `open`.
std::optional<size_t> closing_single(std::string_view text, size_t open);

std::string redact_fields_and_quotes(std::string_view text, Mode mode);

}  // namespace brindor::crash::sanitize
