#pragma once
// The tap guard's live pass: on each wake of the guard thread it decides,
// for each registered tap, whether to switch it on, leave it, take it off
// the event path or tear it down, from five kinds of evidence (Accessibility
// trust, the live probe, whether a posted enable ran and left the port on,
// the system's disable notices, a callback that runs too long), publishes
// the tap's bars in its slot and writes the lines an engineer reads back.
//
// A pass belongs to the guard thread; everything here is its own state.
// Time comes from the injected clock's monotonic reading.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkey/tap_guard.h"
#include "util/time.h"

namespace brindor::hotkey::tap_passes {

enum class TapState : uint8_t { Pending, Arming, Armed, NoTrust, ProbeFailed, Stuck, Dropped, Parked, Removed };
std::string_view name(TapState s);
std::string_view description(TapState s);
std::string debug_string(const std::optional<TapState>& s);  // the name, or "none"

enum class HoldReason : uint8_t { Accessibility, Starting, Callback, Probe, Parked, Removed };
inline constexpr size_t kHoldReasons = 6;
std::string_view short_name(HoldReason r);
std::string_view description(HoldReason r);

using util::Instant;

struct TapRecord {
  TapState state = TapState::Pending;
  std::optional<Instant> struck_at;
  std::optional<Instant> probed_at;
  std::optional<Instant> disabled_at;
  std::optional<Instant> probe_failed_since;
  std::optional<Instant> posted_at;
  std::optional<Instant> park_until;
  uint32_t probe_failures = 0;
  uint32_t refused_switch_ons = 0;
  bool failed_while_trusted = false;
  bool struck = false;
  bool late = false;
  bool refused = false;
};

struct HoldRecord {
  std::optional<HoldReason> reason;
  std::optional<Instant> since;
  bool bar_shown = false;
  std::optional<HoldReason> reported;
  std::optional<HoldReason> short_hold;
};

// What a pass reads beside the slots.
class PassReads {
 public:
  virtual ~PassReads() = default;
  virtual bool trusted() = 0;
  virtual bool port_enabled(size_t index) = 0;  // no port reads as disabled
  virtual bool secure_input() = 0;
  virtual bool listen_access() = 0;  // may this process listen to input events
};

// One tap as the pass sees it: its slot and whether a tap is registered there.
struct PassSlots {
  std::array<tap_guard::TapSlot*, 2> slots{};
  Instant stamp_epoch;  // callback_entry stamps count nanoseconds (plus one) from here
  std::atomic<bool>* state_changed = nullptr;
  // The hotkey callback's counts, read and reset by the developer diagnostics.
  std::atomic<uint64_t>* key_downs = nullptr;
  std::atomic<uint64_t>* flags_changed = nullptr;
};

class LivePass final : public tap_guard::GuardPass {
 public:
  // `developer`: also write the diagnostics line every 2 s.
  LivePass(const util::Clock& clock, std::chrono::milliseconds probe_interval, bool developer = false);

  // The guard thread's pass over the guard's own slots and reads.
  void run(tap_guard::TapGuard& guard, tap_guard::GuardIo& io) override;
  // One pass over `slots`, reading through `reads` and acting through `io`.
  void pass(const PassSlots& slots, PassReads& reads, tap_guard::GuardIo& io);

  const TapRecord& record(size_t index) const { return taps_[index].record; }
  const HoldRecord& hold(size_t index) const { return taps_[index].hold; }

 private:
  enum class Notice : uint8_t { None, Timeout, User };
  enum class Action : uint8_t { Nothing, SwitchOn, SwitchOff, Remove };
  struct Window {
    std::optional<Instant> start;
    uint32_t timeouts = 0;
    uint32_t users = 0;
  };
  // One refused switch-on as the park line reports it.
  struct Snapshot {
    std::optional<int64_t> post_ms;
    std::optional<uint32_t> notice_bits;  // of the pass after the refusal; unset until it came
    bool port = false;
    bool ax = false;
    bool listen = false;
    bool secure = false;
    std::optional<TapState> from;
  };
  struct ParkRecord {
    Instant at;
    std::optional<Instant> regrant;
    std::optional<Instant> armed;
    uint32_t refused = 0;
    std::optional<bool> reread;
    bool written = false;
  };
  // What the park line needs, gathered over the whole run.
  struct Evidence {
    std::optional<Snapshot> older;
    std::optional<Snapshot> newer;
    bool open = false;
    uint32_t timeouts = 0;
    uint32_t users = 0;
    uint32_t silent_drops = 0;
    std::optional<Instant> last_armed;
    std::optional<TapState> arming_from;
    std::optional<ParkRecord> park;
  };
  struct Tap {
    TapRecord record;
    Evidence evidence;
    HoldRecord hold;
    Window notices;
    Window enables;  // counts in `timeouts`
    std::array<uint32_t, kHoldReasons> short_counts{};
  };
  // What one pass gathered for one tap.
  struct Seen {
    bool registered = false;
    Notice notice = Notice::None;
    uint32_t bits = 0;  // the raw disable notices
    std::optional<std::chrono::nanoseconds> running;
    bool served = false;
    bool hung = false;
    std::optional<bool> port;  // read this pass
  };
  struct Probe {
    std::optional<bool> result;
  };

  void handle(size_t i, const PassSlots& slots, Seen& seen, PassReads& reads, tap_guard::GuardIo& io, Probe& probe,
              bool probe_due, Instant now);
  bool read_port(const TapRecord& r, const Seen& seen, bool probe_due, Instant now) const;
  Action decide(Tap& tap, const Seen& seen, bool probe_due, tap_guard::GuardIo& io, Probe& probe, Instant now);
  Action stuck(Tap& tap, const Seen& seen, bool entering, tap_guard::GuardIo& io, Probe& probe, Instant now);
  bool probe_once(TapRecord& r, tap_guard::GuardIo& io, Probe& probe, Instant now);
  void arm(TapRecord& r, Instant now);
  void enter_probe_failed(TapRecord& r, bool while_trusted, Instant now);
  Action strike(TapRecord& r, Instant now);
  std::optional<std::string> holds(size_t i, Tap& tap, Instant now, bool relaunch, bool ax);
  void close_windows(size_t i, Tap& tap, Instant now);
  void gather_park_evidence(size_t i, const PassSlots& slots, Tap& tap, const TapRecord& before, const Seen& seen,
                            bool switched_on, PassReads& reads, Instant now);
  void write_park_line(size_t i, const PassSlots& slots, const Evidence& e) const;
  void summarise_short_holds(Instant now);
  void developer_diagnostics(const PassSlots& slots, PassReads& reads, Instant now);

  // Runs one call on tap `i`'s port and adds the time it took to the tap's call time of this pass.
  template <class F>
  auto timed(size_t i, F&& call) {
    const Instant start = clock_.monotonic();
    auto result = call();
    call_time_[i] += clock_.monotonic() - start;
    return result;
  }

  const util::Clock& clock_;
  std::chrono::milliseconds probe_interval_;
  std::array<std::chrono::nanoseconds, 2> call_time_{};  // per tap, of the current pass
  std::array<Tap, 2> taps_;
  Instant next_trust_poll_;
  Instant next_probe_;
  bool trusted_ = true;
  std::optional<Instant> regrant_at_;
  std::optional<Instant> short_window_;
  bool developer_ = false;
  Instant next_diagnostics_;
  std::optional<std::string> last_diagnostics_;  // ports and secure input as last reported
};

}  // namespace brindor::hotkey::tap_passes
