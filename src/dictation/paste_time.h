#pragma once
// Now and sleep for the paste layer, injectable so that tests step time
// instead of waiting for it. The real one is the steady clock and a thread
// sleep; one instance serves every thread.
#include <chrono>
#include <cstdint>

#include "util/time.h"

namespace brindor::dictation::paste {

class PasteTime {
 public:
  virtual ~PasteTime() = default;
  virtual util::Instant now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
};

const PasteTime& real_paste_time();

// Whole milliseconds, rounded down; negative durations count as 0.
uint64_t whole_ms(std::chrono::nanoseconds d);

}  // namespace brindor::dictation::paste
