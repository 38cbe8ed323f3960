#pragma once
// The keyboard event tap turns key presses anywhere in the session into three
// requests: toggle (the recording hotkey), cancel (Esc) and paste (the paste
// chord). Its callback, on the thread "hotkey-event-tap", decides at once and
// never blocks: bindings are read from atomic words, the state machine's lock
// is only tried, and requests go through a channel of 64 to the thread
// "hotkey-emit-worker", which calls into the application through EmitHost,
// one request at a time, in arrival order.
//
// Key chords of the recording hotkey and of the armed paste chord are
// swallowed when they could be queued (a chord whose request is dropped
// passes on, so a keystroke is never lost for nothing); Esc and modifier
// events always pass. On a listen-only keyboard tap the chords are left to
// the hot-key registrations and only Esc and modifier-only bindings match.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "hotkey/binding.h"
#include "hotkey/hold_hint.h"
#include "hotkey/record_hold.h"
#include "hotkey/shadow.h"
#include "hotkey/sm.h"
#include "hotkey/tap_guard.h"
#include "platform/accessibility.h"
#include "platform/keyboard_tap.h"
#include "util/channel.h"
#include "util/thread.h"

namespace brindor::hotkey::event_tap {

struct Toggle {
  std::optional<sm::TapTimings> timings;  // present for modifier-only bindings
};
struct Cancel {};
struct Paste {
  std::optional<uint64_t> sequence;  // absent from the tap
};
using Action = std::variant<Toggle, Cancel, Paste>;

inline constexpr size_t kChannelCapacity = 64;
inline constexpr std::string_view kTapThreadName = "hotkey-event-tap";
inline constexpr std::string_view kWorkerThreadName = "hotkey-emit-worker";
inline constexpr uint16_t kEscKeycode = 53;

// What the worker's requests do in the application.
class EmitHost {
 public:
  virtual ~EmitHost() = default;
  virtual void toggle(const std::optional<sm::TapTimings>& timings) = 0;
  virtual void cancel() = 0;
  virtual void paste(std::optional<uint64_t> sequence) = 0;
  // The recorder is idle: a press now would start a take.
  virtual bool recorder_idle() = 0;
};

// Starts a named thread; util::spawn_named unless a test stands in for it.
using ThreadStarter =
    std::function<std::expected<util::JoinHandle, util::SpawnError>(std::string name, std::function<void()> body)>;

struct Deps {
  tap_guard::TapGuard& guard;
  platform::KeyboardTap& taps;
  platform::Accessibility& accessibility;
  EmitHost& host;
  record_hold::Holds& holds;
  hold_hint::HoldHint* hint = nullptr;              // the try-it step's hint, when it runs
  const std::atomic<bool>* try_it_showing = nullptr;  // the setup's try-it step shows
  shadow::Shadow* shadow = nullptr;                     // hears every modifier press's ledger record
  ThreadStarter start_thread = nullptr;                 // empty: util::spawn_named
};

// The worker's loop: handles requests until the channel closes.
// Tap presses are also told to the shadow, when there is one.
void run_emit_worker(util::Receiver<Action>& rx, EmitHost& host, const record_hold::Holds& holds,
                     shadow::Shadow* shadow = nullptr);

class EventTap {
 public:
  explicit EventTap(Deps deps);
  ~EventTap();  // stops the tap thread, then the worker
  EventTap(const EventTap&) = delete;
  EventTap& operator=(const EventTap&) = delete;

  // Creates the channel and starts the worker and the tap thread; once only.
  std::expected<void, std::string> install();

  void set_recording_binding(const std::optional<binding::Binding>& b);
  void set_paste_binding(const std::optional<binding::Binding>& b);
  std::atomic<bool> paste_armed{false};
  // A request from outside the tap (the hot-key registrations); false when
  // the worker is not there or its channel is full.
  bool request(const Action& action) { return send(action); }

  // The tap callback; `context` is the EventTap.
  static platform::TapVerdict tap_callback(void* context, const platform::TapEvent& event);

 private:
  platform::TapVerdict on_event(const platform::TapEvent& event);
  std::optional<platform::TapVerdict> match_chords(const platform::TapEvent& event);
  std::optional<Action> step_sm(const binding::Binding& b, const sm::KeyEvent& event, binding::ModifierMask mask,
                                bool fn);
  bool send(const Action& action);
  bool hint_listens() const;
  void offer_hint(const hold_hint::Signal& signal) const;
  void tap_thread();
  bool wait_for_trust();
  std::expected<util::JoinHandle, util::SpawnError> start(std::string_view name, std::function<void()> body);
  std::unexpected<std::string> install_thread_failed(std::string_view spawn, const util::SpawnError& error);

  Deps deps_;
  bool can_swallow_ = true;
  std::atomic<uint64_t> recording_word_{0};
  std::atomic<uint64_t> paste_word_{0};
  std::mutex sm_mu_;
  sm::StateMachine machine_;
  std::atomic<bool> resync_{false};
  uint32_t seen_generation_ = 0;  // tap thread only
  util::Sender<Action> tx_;
  bool installed_ = false;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  platform::TapPort* live_port_ = nullptr;  // under stop_mu_
  util::JoinHandle worker_;
  util::JoinHandle tap_;
};

// Bindings as one word, so the callback reads them without a lock; 0 is none.
uint64_t pack(const std::optional<binding::Binding>& b);
std::optional<binding::Binding> unpack(uint64_t word);

}  // namespace brindor::hotkey::event_tap
