/*
 * Floors the system clock, so half a second before 1970 gives -1.
 */
#include "crash/now.h"

#include <chrono>

namespace brindor::crash {

int64_t now_unix() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace brindor::crash
