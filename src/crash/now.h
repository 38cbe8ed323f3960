#pragma once
// The wall clock in whole seconds since the Unix epoch, as the crash records
// and other stamped records write it.
#include <cstdint>

namespace brindor::crash {

// Negative before 1970.
int64_t now_unix();

}  // namespace brindor::crash
