#pragma once
// The recording key: the name under which the clips of one recording (the
// segments of a long dictation, the pieces of a recovered take) are kept
// together. "X-s01", "X-s123" and "X-r02" belong to "X"; "X-s7", "X-r" and
// "X-x12" are keys of their own.
#include <string>
#include <string_view>

namespace brindor::history::pending {

std::string recording_key(std::string_view id);

}  // namespace brindor::history::pending
