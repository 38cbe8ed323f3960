#pragma once
// The keyboard side of a paste: wait until the paste chord that asked for it
// is released, find the key that types "v" in the current layout, post the
// paste keystroke through the key synth (Ctrl+V, or what the front window
// pastes with), and probe which element has keyboard focus (for the delivery
// record and the log). Also the Accessibility trust prompt.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "dictation/paste_time.h"
#include "platform/accessibility.h"
#include "platform/key_synth.h"
#include "platform/keyboard_layout.h"
#include "platform/main_loop.h"
#include "util/channel.h"

namespace brindor::dictation::paste::desktop {

// The ANSI V key, and the answer whenever the layout cannot say better.
inline constexpr uint16_t kVKeycode = 9;

// The paste chord's counters. A press is numbered by the press count it
// produced; released_press equals presses exactly when the last press has
// been released.
struct ChordStamps {
  uint64_t presses = 0;
  uint64_t released_press = 0;
  std::optional<util::Instant> last_press;
  std::optional<util::Instant> last_release;
};
using ChordStampReader = std::function<ChordStamps()>;

struct GateOutcome {
  std::optional<uint64_t> action_press;  // the caller's value
  std::chrono::nanoseconds waited{0};
  std::chrono::nanoseconds settled{0};
  bool timed_out = false;
  bool v_down = false;             // at the timeout
  uint64_t flags = 0;              // masked modifier flags at the timeout, 0 otherwise
  bool released_event_seen = false;
  bool live_press = false;         // the gate had a press to wait out
};

struct GateInputs {
  const PasteTime& time;
  const ChordStampReader& stamps;  // empty: no chord has ever been pressed
  platform::KeySynth& keys;        // the HID state
};

// Blocks until V and every modifier are up (and, after a chord press, 30 ms
// more) or `limit_ms` has passed; sleeps at most 2 ms per look.
GateOutcome wait_for_chord_release(const GateInputs& in, uint64_t limit_ms, std::optional<uint64_t> action_press);
void log_chord_outcome(const GateOutcome& outcome, uint64_t limit_ms);
std::string gate_diagnostic_fields(const GateOutcome& outcome, platform::KeySynth& keys);
// `fresh` is a new read of the chord stamps, `now` the instant they are measured from.
std::string synth_timing_fields(const GateOutcome& outcome, const ChordStamps& fresh, util::Instant now,
                                platform::KeySynth& keys, platform::Accessibility& accessibility);
// Milliseconds since the last HID event of the type; the largest value when
// the system has no sensible answer.
uint64_t ms_since_last_hid_event(platform::KeySynth& keys, platform::HidEventType type);

// Posts the paste keystroke with `keycode` as the V key.
// Errors: "the X server takes no synthetic keys (XTEST)", "the paste key press could not be made", "the paste key release could not be made".
std::expected<void, core::error::ClientError> synth_paste(platform::KeySynth& keys, uint16_t keycode);

// The layout last looked up and the keycode found for it.
struct LayoutKeycodeCache {
  std::mutex mu;
  std::optional<std::string> id;
  std::optional<uint16_t> keycode;
};

// Main thread only: the keycode that types "v" in the current layout, through the cache.
uint16_t layout_keycode_on_main(platform::KeyboardLayout& layout, LayoutKeycodeCache& cache);

enum class KeycodeSource { Fresh, LastKnown, Fallback };
std::string_view keycode_source_name(KeycodeSource source);  // "fresh", "last_known", "fallback"

class KeycodeProbe {
 public:
  static KeycodeProbe answered(uint16_t keycode, LayoutKeycodeCache& cache);
  static KeycodeProbe waiting(util::Receiver<uint16_t> rx, LayoutKeycodeCache& cache);
  static KeycodeProbe without_channel(LayoutKeycodeCache& cache);

  // Waits at most 50 ms, and only when nothing better is known.
  std::pair<uint16_t, KeycodeSource> collect();

 private:
  explicit KeycodeProbe(LayoutKeycodeCache& cache) : cache_(&cache) {}
  LayoutKeycodeCache* cache_;
  std::optional<uint16_t> answer_;
  std::optional<util::Receiver<uint16_t>> rx_;
};

// On the main thread the lookup runs inline (a queued job would not run
// before this paste finishes); elsewhere it is queued on the main loop.
// `keep_alive` holds whatever owns `layout` and `cache` until the queued job ran.
KeycodeProbe spawn_keycode_probe(platform::MainLoop& main_loop, platform::KeyboardLayout& layout,
                                 LayoutKeycodeCache& cache, std::shared_ptr<const void> keep_alive);

struct FocusRead {
  std::string text;  // "{pid}/{role}", "none/{error}" or "unavailable"
  bool has_pid = false;
  int32_t pid = 0;
};

// Names of the Accessibility errors the focus read meets; "err{}" for others.
std::string ax_error_name(int32_t code);
FocusRead ax_focus(platform::Accessibility& accessibility);

class FocusProbe {
 public:
  static FocusProbe closed();
  explicit FocusProbe(util::Receiver<FocusRead> rx) : rx_(std::move(rx)) {}

  // Receives the answer if one is there, waiting up to `timeout` (not at all without one).
  void poll(std::optional<std::chrono::milliseconds> timeout);
  // The answer's text, "unavailable" when the probe ended without one, "pending" when it has not answered yet.
  std::string collect();
  std::optional<int32_t> pid() const;

 private:
  FocusProbe() = default;
  util::Receiver<FocusRead> rx_;
  std::optional<FocusRead> held_;
  bool closed_ = false;
};

// Starts the thread "paste-focus-probe" that reads the focus once.
// `keep_alive` holds whatever owns `accessibility` until the read is done.
FocusProbe spawn_focus_probe(platform::Accessibility& accessibility, std::shared_ptr<const void> keep_alive);

// Shows the system's Accessibility prompt when not trusted; answers the trust.
bool prompt_accessibility_trust(platform::Accessibility& accessibility);

}  // namespace brindor::dictation::paste::desktop
