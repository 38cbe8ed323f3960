#pragma once
// A programming error: write the message to standard error and abort.
#include <string_view>

namespace brindor::util {

[[noreturn]] void fatal(std::string_view message);

}  // namespace brindor::util
