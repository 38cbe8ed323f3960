#pragma once
#include <string>
#include <string_view>

namespace brindor::util {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each ill-formed sequence (its longest broken prefix, or one
// stray byte) replaced by U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace brindor::util
