#pragma once
// The crash subsystem's uptime clock, started at launch.
#include <chrono>

#include "util/time.h"

namespace brindor::crash {

// The uptime origin: fixed the first time anything asks for it. The crash
// steps at launch ask first, so uptime counts from the start of the launch.
util::Instant start();
// Time elapsed since start().
std::chrono::nanoseconds uptime();

}  // namespace brindor::crash
