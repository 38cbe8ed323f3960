/*
 * Follows one capture's zero_state from Watching through Waiting to Silent, and to Heard once a
 * block holds a nonzero sample. Two paths move that shared state: observe counts the zeros in
 * delivered blocks, and tick measures time since the start, so a device that delivers no blocks is
 * noticed too. Whichever path crosses a threshold first sends the notice, and the other then finds
 * the state already moved. start_clock runs tick on its own thread, at most twice.
 */
#include "audio/silence_watch.h"

#include <algorithm>
#include <thread>

#include "util/thread.h"

namespace brindor::audio {

namespace {

constexpr std::string_view kClockThread = "merlow-silence-clock";
constexpr auto kWaitingAfter = std::chrono::milliseconds(audio::mic_rule::kWaitingAfterMs);

class SteadySleeper final : public Sleeper {
 public:
  void sleep_until(util::Instant deadline) override { std::this_thread::sleep_until(deadline); }
};

// A later `from` gives 0; cast to unsigned, a negative span would become a huge number and pass
// every threshold.
uint64_t whole_ms(util::Instant from, util::Instant to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

std::shared_ptr<Sleeper> real_sleeper() { return std::make_shared<SteadySleeper>(); }

// Zero channels or rate count as 1, which avoids a division by zero. 38,400 samples over 2
// channels at 48,000 Hz are 19,200 frames, so 400 ms.
uint64_t zero_ms(uint64_t zero_samples, uint64_t channels, uint64_t rate) {
  return zero_samples / std::max<uint64_t>(channels, 1) * 1000 / std::max<uint64_t>(rate, 1);
}

DeviceSilenceWatch::DeviceSilenceWatch(audio::mic_rule::NoticeSender notices, const util::Clock& clock,
                                       std::shared_ptr<Sleeper> sleeper)
    : notices_(std::move(notices)), clock_(clock), sleeper_(std::move(sleeper)) {}

void DeviceSilenceWatch::report(CaptureBuf& buf, Kind kind) const {
  if (!buf.facts) return;
  if (kind == Kind::Waiting) {
    (void)notices_.try_send(audio::mic_rule::Waiting{buf.facts});
    return;
  }
  (void)notices_.try_send(audio::mic_rule::Silent{buf.facts});
  buf.went_silent = true;
  (void)buf.silent.try_send(std::monostate{});
}

void DeviceSilenceWatch::report_sound(CaptureBuf& buf, uint64_t after_ms, bool shown) const {
  if (!buf.facts) return;
  (void)notices_.try_send(audio::mic_rule::Sound{after_ms, shown, buf.facts});
}

// Takes no lock itself, whereas tick changes the same fields under buf.mu.
void DeviceSilenceWatch::observe(CaptureBuf& buf, bool all_zero, uint64_t n) {
  if (buf.zero_state == ZeroState::Heard) return;
  if (all_zero) {
    if (buf.zero_state == ZeroState::Silent) return;
    buf.zero_samples += n;
    const uint64_t z = zero_ms(buf.zero_samples, buf.channels, buf.rate);
    // Silent is tested first, so a limit of 400 ms or less goes straight there without a Waiting
    // notice.
    if (z >= buf.silent_after_ms) {
      buf.zero_state = ZeroState::Silent;
      report(buf, Kind::Silent);
    } else if (buf.zero_state == ZeroState::Watching && z >= audio::mic_rule::kWaitingAfterMs) {
      buf.zero_state = ZeroState::Waiting;
      report(buf, Kind::Waiting);
    }
    return;
  }
  // Must be worked out before zero_state becomes Heard below. Sound after Silent gives false.
  const bool shown = buf.zero_state == ZeroState::Waiting || (buf.zero_state == ZeroState::Watching && buf.wireless);
  const uint64_t m = buf.watch_started_at ? whole_ms(*buf.watch_started_at, clock_.monotonic()) : 0;
  const uint64_t z = zero_ms(buf.zero_samples, buf.channels, buf.rate);
  buf.zero_state = ZeroState::Heard;
  // Elapsed time covers stretches without blocks; the zero count still gives a figure when no
  // start time was set.
  report_sound(buf, std::max(m, z), shown);
}

void DeviceSilenceWatch::tick(CaptureBuf& buf, util::Instant started) {
  std::lock_guard lock(buf.mu);
  if (buf.zero_state == ZeroState::Silent || buf.zero_state == ZeroState::Heard || buf.finished) return;
  const uint64_t e = whole_ms(started, clock_.monotonic());
  if (e >= buf.silent_after_ms) {
    buf.zero_state = ZeroState::Silent;
    report(buf, Kind::Silent);
  } else if (e >= audio::mic_rule::kWaitingAfterMs && buf.zero_state == ZeroState::Watching) {
    buf.zero_state = ZeroState::Waiting;
    report(buf, Kind::Waiting);
  }
}

std::optional<std::string> DeviceSilenceWatch::start_clock(std::weak_ptr<CaptureBuf> weak, util::Instant started,
                                                           uint64_t silent_after_ms) {
  auto self = shared_from_this();
  // The thread keeps the watch alive through `self` but holds the capture weakly, so an abandoned
  // buffer can go and the clock then stops.
  auto body = [self, weak = std::move(weak), started, silent_after_ms] {
    auto tick_once = [&] {
      auto buf = weak.lock();
      if (!buf) return false;
      self->tick(*buf, started);
      // tick has released its lock by now. Declared after `buf`, this one unlocks before what may
      // be the last reference is dropped.
      std::lock_guard lock(buf->mu);
      return buf->zero_state != ZeroState::Silent && buf->zero_state != ZeroState::Heard && !buf->finished;
    };
    // Both deadlines count from `started`, so a slow thread start does not push them back.
    self->sleeper_->sleep_until(started + kWaitingAfter);
    if (!tick_once()) return;
    self->sleeper_->sleep_until(started + std::chrono::milliseconds(silent_after_ms));
    (void)tick_once();
  };
  auto thread = util::spawn_named(std::string(kClockThread), std::move(body));
  if (!thread) return thread.error().message;
  thread->detach();
  return std::nullopt;
}

}  // namespace brindor::audio
