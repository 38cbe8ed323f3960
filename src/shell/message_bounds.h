#pragma once
// What one message that carries a call may be when it arrives as text: its
// size and the depth of its JSON (the outermost value counts as 1). The page
// bridge and the scripted runs both hold to them, so that no depth of input
// reaches the recursive copies of the JSON behind a call.
#include <cstddef>

namespace brindor::shell {

inline constexpr size_t kMaxMessageBytes = size_t{4} << 20;
inline constexpr size_t kMaxMessageDepth = 256;

}  // namespace brindor::shell
