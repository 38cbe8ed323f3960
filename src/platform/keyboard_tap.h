#pragma once
// The keyboard event tap: a process sees the key-downs and modifier changes
// of the whole login session, on a thread of the tap's own, and answers for
// each whether it passes on to the front application or is swallowed.
//
// Contract for backends:
// - create_tap() makes a tap switched off; nothing reaches its callback until
//   enable(true). Only the tap guard switches a tap on (hotkey/tap_guard.h).
// - TapPort::run() serves the tap on the calling thread (its run loop): the
//   callback and every job given to post() run there, one at a time, in
//   order. run() returns after stop() or invalidate().
// - The callback must answer at once; it runs inside the system's key path.
// - Keycodes are in the hotkey grammar's key space (virtual keycodes of the
//   physical key, hotkey/keymap.h); flags use the kFlag* values of
//   key_synth.h, Fn included.
// - A listen-only backend (one that cannot take a key away from the front
//   application) answers can_swallow() false; its Swallow answers are then
//   ignored, and key chords belong to the hot-key registrations instead.
// - key_down_counter() is the system's own count of key-downs (the event
//   source counter), for diagnostics that compare it with what the tap saw.
// - reports_fn() says whether the Fn key reaches the tap at all (as a
//   FlagsChanged of its keycode); where it does not, no Fn binding can fire.
// All members are thread-safe unless stated.
#include <cstdint>
#include <functional>
#include <memory>

namespace brindor::platform {

enum class TapEventType : uint32_t {
  KeyDown = 10,
  FlagsChanged = 12,
  DisabledByTimeout = 0xFFFFFFFE,    // the system switched the tap off: its callback was too slow
  DisabledByUserInput = 0xFFFFFFFF,  // the system switched the tap off for secure input
};

struct TapEvent {
  TapEventType type = TapEventType::KeyDown;
  uint16_t keycode = 0;
  uint64_t flags = 0;
  bool autorepeat = false;
};

enum class TapVerdict : uint8_t { Pass, Swallow };

// Plain function and context: the backend calls it without allocating.
using TapCallback = TapVerdict (*)(void* context, const TapEvent& event);

inline constexpr uint64_t kTapMaskKeyDown = 1u << 10;
inline constexpr uint64_t kTapMaskFlagsChanged = 1u << 12;

class TapPort {
 public:
  virtual ~TapPort() = default;  // a live tap is removed from the key path

  virtual void enable(bool on) = 0;
  virtual bool is_enabled() const = 0;
  // Off the key path for good; run() returns.
  virtual void invalidate() = 0;

  // The tap's run loop, on the calling thread.
  virtual void run() = 0;
  virtual void stop() = 0;
  // Runs `job` on the tap's thread, in order with its events; false when the
  // tap was invalidated or stopped (the job is dropped).
  virtual bool post(std::function<void()> job) = 0;
};

class KeyboardTap {
 public:
  virtual ~KeyboardTap() = default;

  virtual bool can_swallow() const = 0;
  // A tap for the event types in `mask`, switched off; null when the system refuses one.
  virtual std::unique_ptr<TapPort> create_tap(uint64_t mask, TapCallback callback, void* context) = 0;
  virtual uint64_t key_down_counter() const = 0;
  virtual bool reports_fn() const = 0;
};

}  // namespace brindor::platform
