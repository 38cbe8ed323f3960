#pragma once
// The degraded state: why dictation cannot work right now although the
// application runs (a missing permission, a hotkey tap the system refused,
// a tap that needs a relaunch), with the developer override, and the watcher
// that publishes its changes.
//
// DegradedState is shared by the watcher, the commands and the reopen
// handler; every member is thread-safe. The watcher's tick runs on the
// shared runtime's one-second timer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/runtime.h"

namespace brindor::platform {
class Accessibility;
}
namespace brindor::hotkey::tap_guard {
class TapGuard;
}

namespace brindor::telemetry {
struct PermissionStates;
}

namespace brindor::app::degraded {

inline constexpr std::string_view kAccessibility = "accessibility";
inline constexpr std::string_view kHotkeyRefused = "hotkey_refused";
inline constexpr std::string_view kAccessibilityRestart = "accessibility_restart";
inline constexpr std::string_view kMicrophone = "microphone";

inline constexpr std::string_view kChangedEvent = "degraded_changed";
inline constexpr std::string_view kOverrideFeature = "Degraded tour";

// A kind word, or none when healthy.
using Kind = std::optional<std::string_view>;

// The kind word among the four, or none.
Kind parse_kind(std::string_view text);

enum class MicAuthorization : uint8_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// One tap as the guard publishes it.
struct TapView {
  bool has_port = false;
  bool has_run_loop = false;
  bool accessibility_bar = false;
  bool refused = false;
  bool relaunch_bar = false;
  bool install_ended = false;
};

inline constexpr size_t kHotkeyTap = 0;
inline constexpr size_t kClickTap = 1;

// What the computation and the watcher read of the process.
class Reads {
 public:
  virtual ~Reads() = default;
  virtual bool accessibility_trusted() = 0;
  virtual TapView tap(size_t index) = 0;
  virtual MicAuthorization microphone() = 0;
  // Takes and clears the tap guard's state-changed flag.
  virtual bool take_tap_state_changed() = 0;
};

// The reads of the running application: the platform's Accessibility trust
// and the guard's slots (no guard reads as two empty slots). The microphone
// reads authorized: Linux has no microphone permission to deny.
class ProcessReads final : public Reads {
 public:
  ProcessReads(platform::Accessibility& accessibility, hotkey::tap_guard::TapGuard* guard)
      : accessibility_(accessibility), guard_(guard) {}
  bool accessibility_trusted() override;
  TapView tap(size_t index) override;
  MicAuthorization microphone() override { return MicAuthorization::Authorized; }
  bool take_tap_state_changed() override;

 private:
  platform::Accessibility& accessibility_;
  hotkey::tap_guard::TapGuard* guard_;
};

// The kind the reads give, without the override: "accessibility",
// "hotkey_refused", "accessibility_restart", "microphone", then healthy.
Kind compute_from(Reads& reads);

class DegradedState {
 public:
  explicit DegradedState(std::shared_ptr<Reads> reads) : reads_(std::move(reads)) {}
  // The override when set, else the computed kind (compute_degraded).
  Kind compute() const;
  Reads& reads() const { return *reads_; }
  // Sets (a kind) or clears (none) the override and raises the re-check; any
  // other word answers "unknown degraded kind: {}" and changes nothing.
  std::expected<void, std::string> set_override(const std::optional<std::string>& kind);
  // The override's word; none when unset.
  std::optional<std::string> override_word() const;

  void raise_recheck() { recheck_.store(true); }
  bool take_recheck() { return recheck_.exchange(false); }

  // The last published kind (the HUD's banner reads it).
  Kind current() const;
  // Stores `kind` as published; true when it differs from the last one.
  bool publish(Kind kind);

 private:
  std::shared_ptr<Reads> reads_;
  mutable std::mutex override_mu_;
  Kind override_;
  std::atomic<bool> recheck_{false};
  mutable std::mutex current_mu_;
  Kind current_;
};

// Where a change goes: the event to every window and the tray row.
class Publisher {
 public:
  virtual ~Publisher() = default;
  virtual void changed(Kind kind) = 0;
  // After every computation, changed or not: the statistics take the permission states then.
  virtual void evaluated(Reads& reads) = 0;
};

// The permission states the statistics record: the microphone's (none while
// not asked), Accessibility trust, and whether the hotkey tap runs.
telemetry::PermissionStates permission_states(Reads& reads);

// The port is held, the install did not end, its switch-on was not refused
// and no relaunch bar is raised.
bool hotkey_tap_ok(const TapView& tap);

// The watcher: computes at its first tick, then every 4 ticks while
// degraded, every 30 while healthy, and at the tick after a raised flag.
class Watcher {
 public:
  static constexpr uint32_t kDegradedTicks = 4;
  static constexpr uint32_t kHealthyTicks = 30;

  Watcher(DegradedState& state, Publisher& publisher) : state_(state), publisher_(publisher) {}
  // One second passed (the first call computes at once).
  void tick();

 private:
  void compute_step();

  DegradedState& state_;
  Publisher& publisher_;
  bool started_ = false;
  uint32_t limit_ = kHealthyTicks;
  uint32_t counter_ = 0;
};

// Everything a running watcher holds; it ticks on the runtime's timer until
// this ends.
struct RunningWatcher {
  std::shared_ptr<DegradedState> state;
  std::unique_ptr<Publisher> publisher;
  std::unique_ptr<Watcher> watcher;
  util::TimerHandle timer;
  std::mutex tick_mu;  // a late tick never overlaps the next
  ~RunningWatcher() { timer.cancel(); }
};

// Computes at once, then ticks each second on `runtime`.
std::shared_ptr<RunningWatcher> spawn_degraded_watcher(util::Runtime& runtime, std::shared_ptr<DegradedState> state,
                                                       std::unique_ptr<Publisher> publisher);

}  // namespace brindor::app::degraded
