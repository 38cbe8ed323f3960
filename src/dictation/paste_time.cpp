/*
 * Backs the paste layer's clock with the steady clock and a real thread sleep, and turns durations
 * into whole milliseconds.
 */
#include "dictation/paste_time.h"

#include <thread>

namespace brindor::dictation::paste {

namespace {

class RealPasteTime final : public PasteTime {
 public:
  util::Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) const override {
    if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

const PasteTime& real_paste_time() {
  static const RealPasteTime time;
  return time;
}

uint64_t whole_ms(std::chrono::nanoseconds d) {
  // Returning early keeps -5 ms from wrapping to a huge unsigned value; 1.9 ms gives 1.
  if (d <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace brindor::dictation::paste
