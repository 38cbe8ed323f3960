#pragma once
// The keyboard tap on X11, listen-only: the raw key reader's copy of every
// key on the server becomes the tap's key-downs and modifier changes, so no
// key is ever taken from the window it was typed into (can_swallow() is
// false and every answer counts as Pass).
//
//   auto keys = X11KeyboardTap::open(":0");   // null: no server, or no XInput 2
//
// What a raw key becomes:
//   a modifier key (key_table.h's modifiers) going down or up   FlagsChanged, its keycode, the flags after it
//   any other key going down                                    KeyDown with the held flags; a press of a key
//                                                               already down is an autorepeat
//   any other key going up                                      nothing (the tap has no key-up events)
// A press or release that changes nothing (a held modifier's repeat, a second
// release) is dropped. A key the product has no code for goes down as
// kUnknownKeycode, so that it still breaks a modifier tap.
//
// Each tap has its own queue, served by its run(); a tap whose thread falls
// 256 events behind is switched off and told so with DisabledByTimeout, as a
// tap with a slow callback is, and the guard re-arms it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/key_synth.h"
#include "platform/keyboard_tap.h"
#include "util/time.h"

namespace brindor::platform::x11 {

class RawKeyReader;
struct RawKey;

inline constexpr uint16_t kUnknownKeycode = 0xFFFF;
inline constexpr size_t kTapQueueLimit = 256;

// When the tap last saw a key go down, a key go up and a modifier change; the
// key synth's seconds_since_last_event reads it. Written by the reader thread only.
class KeyEventClock {
 public:
  void note(HidEventType type, util::Instant at);
  std::optional<util::Instant> last(HidEventType type) const;

 private:
  static constexpr int64_t kNever = INT64_MIN;
  std::atomic<int64_t>& slot(HidEventType type);
  const std::atomic<int64_t>& slot(HidEventType type) const;
  std::atomic<int64_t> key_down_{kNever};
  std::atomic<int64_t> key_up_{kNever};
  std::atomic<int64_t> flags_changed_{kNever};
};

// The tap's view of raw keys, kept by the reader thread: which keys are down.
class RawKeyTranslator {
 public:
  // The tap event the key becomes, if any; notes key-ups and modifier changes on `clock`.
  std::optional<TapEvent> translate(const RawKey& key, KeyEventClock& clock);

 private:
  bool down_[256] = {};
};

class X11KeyboardTap final : public KeyboardTap {
 public:
  static std::unique_ptr<X11KeyboardTap> open(std::string_view display_name);
  ~X11KeyboardTap() override;

  bool can_swallow() const override { return false; }
  std::unique_ptr<TapPort> create_tap(uint64_t mask, TapCallback callback, void* context) override;
  // The key-downs the server sent, whether or not a tap was on to see them.
  uint64_t key_down_counter() const override;
  // The X server sends no key for Fn: the keyboard handles it itself.
  bool reports_fn() const override { return false; }

  std::shared_ptr<const KeyEventClock> clock() const;

  struct Shared;

 private:
  explicit X11KeyboardTap(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<RawKeyReader> reader_;  // ends first: no key arrives after the shared state goes
};

}  // namespace brindor::platform::x11
