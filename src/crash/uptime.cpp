/*
 * Measures elapsed time from a steady origin that wall clock changes cannot move.
 */
#include "crash/uptime.h"

namespace brindor::crash {

util::Instant start() {
  static const util::Instant origin = std::chrono::steady_clock::now();
  return origin;
}

std::chrono::nanoseconds uptime() { return std::chrono::steady_clock::now() - start(); }

}  // namespace brindor::crash
