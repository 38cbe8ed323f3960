#pragma once
// The silence watch of device captures: a microphone that opens and gives
// exact zeros or no buffers at all. The block half counts zero samples in the
// device callback (no waiting, no allocation); the clock half, a short-lived
// thread per capture ("merlow-silence-clock"), notices a device that delivers
// nothing. Waiting at 400 ms, Silent at the capture's limit, Heard is final.
//
//   auto listener = std::make_shared<audio::mic_rule::NoticeListener>();
//   hooks.silence = std::make_shared<DeviceSilenceWatch>(listener->sender());
#include <memory>
#include <optional>
#include <string>

#include "audio/capture_buf.h"
#include "audio/mic_notices.h"
#include "util/time.h"

namespace brindor::audio {

// How the clock waits; tests step it.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_until(util::Instant deadline) = 0;
};

// The real one: steady-clock sleeps.
std::shared_ptr<Sleeper> real_sleeper();

class DeviceSilenceWatch final : public SilenceWatch, public std::enable_shared_from_this<DeviceSilenceWatch> {
 public:
  // `clock` must outlive every clock thread (the system clock does).
  explicit DeviceSilenceWatch(audio::mic_rule::NoticeSender notices, const util::Clock& clock = util::system_clock(),
                              std::shared_ptr<Sleeper> sleeper = real_sleeper());

  void observe(CaptureBuf& buf, bool all_zero, uint64_t n) override;
  std::optional<std::string> start_clock(std::weak_ptr<CaptureBuf> buf, util::Instant started,
                                         uint64_t silent_after_ms) override;
  util::Instant now() const override { return clock_.monotonic(); }

  // One clock tick under the buffer's lock (the clock thread's step).
  void tick(CaptureBuf& buf, util::Instant started);

 private:
  enum class Kind { Waiting, Silent };
  void report(CaptureBuf& buf, Kind kind) const;
  void report_sound(CaptureBuf& buf, uint64_t after_ms, bool shown) const;

  audio::mic_rule::NoticeSender notices_;
  const util::Clock& clock_;
  std::shared_ptr<Sleeper> sleeper_;
};

// Whole milliseconds of zeros: (samples / channels) × 1000 / rate.
uint64_t zero_ms(uint64_t zero_samples, uint64_t channels, uint64_t rate);

}  // namespace brindor::audio
