#pragma once
// The hot-key registrations of the paste chord and the recording hotkey:
// each keeps the binding wanted now and reconciles the desktop's global
// shortcut with it on the main thread. At any moment a binding is matched
// by exactly one path: registered with the desktop (the tap's copy absent)
// or on the key tap. Only key chords can be registered; modifier-only
// bindings stay on the tap, a recording hotkey on Esc never leaves it, and
// the paste chord is registered only while it is armed.
//
// Threads: set_desired() from any thread; reconcile() on the main thread
// (schedule_reconcile() posts it there); the press handler on the
// facility's thread, the chord stamps' one writer; chord_stamps() anywhere.
//
// Registration goes through platform::GlobalShortcuts (X11: root-window grabs on their own connection). The
// chord stamps live on a board start-up puts in the context (AppContext::chord_stamps), shared by the take's
// paste and the registration. The tap's guard runs hotkey::tap_passes::LivePass; app's HotkeyParts (managed
// state) also holds the settings rules the hotkey commands use and the phantom-press shadow the take's gates
// and the exit host reach.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/binding.h"
#include "hotkey/event_tap.h"
#include "hotkey/hold_hint.h"
#include "platform/global_shortcuts.h"
#include "util/time.h"

namespace brindor::hotkey::shortcuts {

// Keeps every recording binding on the key tap, none registered as a global shortcut (developer bundles only).
// The variable's name is fixed by the documented developer switches.
inline constexpr std::string_view kShortcutsOffVariable = "MERLOW_RECORDING_CARBON_OFF";

// The facility's text for a chord: "Control+Cmd+KeyV"; Return is "Enter".
std::expected<std::string, std::string> accelerator_for(const binding::Binding& b);
// The facility's parse of such a text.
std::expected<platform::Shortcut, std::string> parse_accelerator(std::string_view text);

// Publishes a binding (absent included) to the key tap.
using TapPublish = std::function<void(const std::optional<binding::Binding>&)>;

// Runs a job on the main thread; false when it cannot.
using MainPost = std::function<bool(std::function<void()>)>;

// What both registrations share: the wanted binding, the registered chord,
// and the way to the main thread reconciliations run on (absent until the
// launch sets it).
class Registration {
 public:
  explicit Registration(platform::GlobalShortcuts& facility) : facility_(facility) {}
  void set_desired(std::optional<binding::Binding> b);
  std::optional<binding::Binding> desired() const;
  std::optional<platform::Shortcut> registered() const;
  // Once; later calls are ignored.
  void attach(MainPost post);

 protected:
  // Empties the registration; false (and the chord kept) when the desktop refused.
  bool release(std::string_view failure_line);
  std::expected<void, std::string> take(const platform::Shortcut& shortcut);
  bool post(std::function<void()> job, std::string_view failure_line);
  bool attached() const { return attached_.load(); }
  platform::GlobalShortcuts& facility_;

 private:
  mutable std::mutex desired_mu_;
  std::optional<binding::Binding> desired_;
  mutable std::mutex registered_mu_;
  std::optional<platform::Shortcut> registered_;
  std::once_flag attach_once_;
  MainPost post_;  // set once, before attached_
  std::atomic<bool> attached_{false};
};

class RecordingShortcut final : public Registration {
 public:
  RecordingShortcut(platform::GlobalShortcuts& facility, TapPublish publish)
      : Registration(facility), publish_(std::move(publish)) {}
  // Only on a developer bundle, and only for exactly "1".
  static bool shortcuts_off(std::string_view bundle_id, const std::optional<std::string>& value);
  // Launch: keeps the way to the main thread (first call only) and reconciles.
  void init(MainPost post, bool shortcuts_off);
  void schedule_reconcile();
  void reconcile();
  bool unregister_current();

 private:
  std::optional<std::string> tap_reason(const binding::Binding& b, std::optional<platform::Shortcut>& parsed) const;
  TapPublish publish_;
  bool shortcuts_off_ = false;
};

// The paste chord's counters, rebuilt as instants.
struct ChordStamps {
  uint64_t presses = 0;
  uint64_t released_press = 0;
  std::optional<util::Instant> last_press;
  std::optional<util::Instant> last_release;
};

// The chord stamps: one writer (the press handler), readers anywhere, kept
// consistent by a sequence word instead of a lock. Shared with the paste
// layer, which waits on them until the chord that asked for a paste is up.
class ChordStampBoard {
 public:
  explicit ChordStampBoard(util::Instant epoch = util::Instant::clock::now()) : epoch_(epoch) {}
  // The press answers its sequence number.
  uint64_t stamp_press(util::Instant at);
  void stamp_release(util::Instant at);
  ChordStamps read() const;

 private:
  uint64_t since_epoch(util::Instant at) const;
  std::optional<util::Instant> instant(uint64_t stored) const;
  util::Instant epoch_;
  std::atomic<uint64_t> stamps_{0};  // odd while a write runs
  std::atomic<uint64_t> presses_{0};
  std::atomic<uint64_t> released_press_{0};
  std::atomic<uint64_t> press_ns_{0};  // nanoseconds since the epoch plus one; 0 = never
  std::atomic<uint64_t> release_ns_{0};
};

class PasteShortcut final : public Registration {
 public:
  PasteShortcut(platform::GlobalShortcuts& facility, TapPublish publish, const std::atomic<bool>& armed,
                std::shared_ptr<ChordStampBoard> stamps = std::make_shared<ChordStampBoard>())
      : Registration(facility), publish_(std::move(publish)), armed_(armed), stamps_(std::move(stamps)) {}
  void schedule_reconcile();
  void reconcile();
  bool unregister_current();

  ChordStampBoard& stamps() { return *stamps_; }
  ChordStamps chord_stamps() const { return stamps_->read(); }

 private:
  TapPublish publish_;
  const std::atomic<bool>& armed_;
  std::shared_ptr<ChordStampBoard> stamps_;
};

// The facility's handler: a press or release of either registered chord.
struct PressRoute {
  PasteShortcut& paste;
  RecordingShortcut& recording;
  std::function<bool(const event_tap::Action&)> send;  // to the emit worker; false when it is not there
  hold_hint::HoldHint* hint = nullptr;
  const std::atomic<bool>* try_it_showing = nullptr;
};
void on_shortcut(const PressRoute& route, const platform::Shortcut& shortcut, platform::ShortcutState state);

}  // namespace brindor::hotkey::shortcuts
