#pragma once
// Standard Base64 (RFC 4648 alphabet, padded), without line breaks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::util {

std::string base64_encode(const uint8_t* data, size_t size);

// Strict: a length that is a multiple of 4, only the alphabet, "=" only as
// the last one or two characters. Anything else is none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace brindor::util
