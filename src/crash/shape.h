#pragma once
// The message shape: the normal form that repeat detection and the identity's
// shaped needles share.
#include <cstddef>
#include <string>
#include <string_view>

namespace brindor::crash::logtap {

inline constexpr size_t kShapeChars = 160;

// At most the first 160 characters, every run of ASCII digits made one '#'.
std::string shape(std::string_view text);

}  // namespace brindor::crash::logtap
