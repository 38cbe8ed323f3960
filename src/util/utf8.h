#pragma once
#include <string_view>

namespace brindor::util {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace brindor::util
