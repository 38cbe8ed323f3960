#pragma once
// Ports on 127.0.0.1 for tests that start their own peers.
#include <cstdint>

namespace brindor::testing {

// A port nothing listens on at the moment of the call, never one of the
// developer ports 8765-8767 (a running copy of the application may hold them).
uint16_t free_port();

}  // namespace brindor::testing
