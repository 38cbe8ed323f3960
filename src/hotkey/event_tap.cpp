/*
 * Key events enter through tap_callback on the tap thread, are matched against bindings packed
 * into atomic words, and leave as Actions in a bounded channel that the worker thread empties into
 * EmitHost. Chords and Esc are decided from a single event; modifier-only bindings need the state
 * machine, which step_sm advances under a lock it only tries. install starts the worker before the
 * tap thread, and the destructor ends them in the opposite order. The tap thread waits for
 * accessibility trust, creates its tap, sees it disabled, queues its registration and runs the
 * loop until the port is stopped.
 */
#include "hotkey/event_tap.h"

#include <cstring>

#include "hotkey/tap_passes.h"
#include "platform/key_synth.h"
#include "util/log.h"

namespace brindor::hotkey::event_tap {

namespace {

using namespace std::chrono_literals;
using platform::TapEventType;
using platform::TapVerdict;

constexpr std::string_view kTarget = "brindor::hotkey::event_tap";
constexpr std::string_view kGuardTarget = "brindor::hotkey::tap_guard";
// Set in each packed binding, so that a Combo with key 0 and no modifiers, whose other fields are
// all zero, still differs from the word 0 that means no binding.
constexpr uint64_t kPresent = uint64_t{1} << 63;
// Word layout: key in bits 0-15, chord mask in 16-19, modifier in 20-22, threshold in 24-39, kind
// in 56-62. pack and unpack share these shifts, so a field may move only if it overlaps no other.
constexpr int kKindShift = 56;
constexpr int kMaskShift = 16;
constexpr int kModifierShift = 20;
constexpr int kThresholdShift = 24;
// Both the time between two trust checks and the delay before the wait is reported.
constexpr auto kTrustPoll = 1s;

// One bit per modifier, cmd lowest: Cmd+Option gives 1 | 4 = 5.
uint64_t pack_mask(const binding::ModifierMask& m) {
  return uint64_t{m.cmd} | uint64_t{m.shift} << 1 | uint64_t{m.option} << 2 | uint64_t{m.control} << 3;
}

binding::ModifierMask unpack_mask(uint64_t bits) {
  // Fills the fields by position, in the bit order pack_mask writes. Bits above the low four are
  // ignored, so callers may pass a shifted word without masking it.
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
}

binding::ModifierMask mask_from_flags(uint64_t flags) {
  return {(flags & platform::kFlagCommand) != 0, (flags & platform::kFlagShift) != 0,
          (flags & platform::kFlagOption) != 0, (flags & platform::kFlagControl) != 0};
}

// Exact on the four chord flags; Caps Lock, Fn and the rest do not count.
bool chord_matches(const binding::Combo& combo, const platform::TapEvent& event) {
  return combo.key == event.keycode && mask_from_flags(event.flags) == combo.mods;
}

std::string_view action_word(const Action& a) {
  if (std::holds_alternative<Toggle>(a)) return "toggle";
  if (std::holds_alternative<Cancel>(a)) return "cancel";
  return "paste";
}

std::optional<uint64_t> ms_from(std::optional<sm::Instant> from, sm::Instant to) {
  // A missing or later start gives nothing, so a negative duration is never cast to unsigned.
  // Fractions are cut: 1.9 ms gives 1.
  if (!from || to < *from) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - *from).count());
}

// A tap press as the shadow records it, beside its handling.
void tell_shadow(shadow::Shadow& s, const sm::TapTimings& t, const shadow::WorkerReads& reads, shadow::Role role) {
  shadow::TapLine line;
  line.seq = t.seq;
  line.role = role;
  line.secure = reads.secure;
  line.secure_read_ms = ms_from(t.pressed_at, reads.at).value_or(0);
  line.side = t.side == 1 ? shadow::Side::Right : t.side == 2 ? shadow::Side::Fn : shadow::Side::Left;
  line.hold_ms = ms_from(t.pressed_at, t.released_at);
  line.gap_prev_up_ms = ms_from(t.previous_release, t.pressed_at);
  line.since_other_mod_ms = ms_from(t.other_modifier_at, t.pressed_at);
  s.write_tap_line(line);
  // Stays empty when there is no counter from the key-down, which keeps "unknown" apart from "did
  // not move".
  std::optional<bool> moved;
  if (reads.counter_at_key_down) moved = reads.counter != *reads.counter_at_key_down;
  s.submit_press({t.seq, role, reads.secure, moved});
}

void handle(const Action& action, EmitHost& host, const record_hold::Holds& holds, shadow::Shadow* shadow) {
  if (std::holds_alternative<Cancel>(action)) {
    host.cancel();
    return;
  }
  if (const auto* paste = std::get_if<Paste>(&action)) {
    host.paste(paste->sequence);
    return;
  }
  const auto& toggle = std::get<Toggle>(action);
  std::optional<shadow::WorkerReads> reads;
  // Read before the host is called, so the reads show the state ahead of the toggle. Chord toggles
  // carry no timings and are not told to the shadow.
  if (shadow != nullptr && toggle.timings) reads = shadow->worker_reads(toggle.timings->seq);
  // Asked before the toggle, which may change the answer; the role describes what the press found.
  const bool idle = host.recorder_idle();
  shadow::Role role = idle ? shadow::Role::Start : shadow::Role::Stop;
  // A hold blocks only a start. While the recorder is busy the press still goes through as a stop,
  // whatever the hold count.
  if (idle && holds.count() > 0) {
    util::log::info(kTarget, "hotkey: press dropped, a hotkey recorder is armed");
    role = shadow::Role::Ignored;
  } else {
    host.toggle(toggle.timings);
  }
  // Comes last, so the toggle does not wait for the shadow; a toggle that throws leaves no line.
  if (reads) tell_shadow(*shadow, *toggle.timings, *reads, role);
}

// A press record as the shadow's ledger reads it: the opening record carries
// the key-down, the closing one the key-down and the release.
shadow::LedgerEntry ledger_entry(const sm::LedgerRecord& r) {
  shadow::LedgerEntry e;
  e.seq = r.seq;
  // Without pressed_at the record's own time is the key-down. A press from 100 ms to 180 ms gives
  // an opening entry with key-down 100 and no release, then a closing one with 100 and 180.
  e.key_down = r.pressed_at.value_or(r.at);
  if (r.pressed_at) e.release = r.at;
  // The cast needs StepKind to number its values as the state machine numbers its outcomes up to
  // kOutcomeHeldTooLong; anything above that counts as Fired.
  e.kind = r.outcome <= sm::kOutcomeHeldTooLong ? static_cast<shadow::StepKind>(r.outcome) : shadow::StepKind::Fired;
  return e;
}

}  // namespace

// The kind is the variant's index. A ModifierTap (index 1) with modifier value 2 and threshold 300
// (0x12C) becomes 0x810000012C200000: present bit and kind in the top byte, threshold from bit 24,
// modifier from bit 20.
uint64_t pack(const std::optional<binding::Binding>& b) {
  if (!b) return 0;
  uint64_t word = kPresent | uint64_t{b->index()} << kKindShift;
  if (const auto* c = std::get_if<binding::Combo>(&*b)) return word | c->key | pack_mask(c->mods) << kMaskShift;
  if (const auto* t = std::get_if<binding::ModifierTap>(&*b)) {
    return word | uint64_t{static_cast<uint8_t>(t->modifier)} << kModifierShift | uint64_t{t->threshold_ms} << kThresholdShift;
  }
  if (const auto* d = std::get_if<binding::ModifierDouble>(&*b)) {
    return word | uint64_t{static_cast<uint8_t>(d->modifier)} << kModifierShift | uint64_t{d->threshold_ms} << kThresholdShift;
  }
  return word | pack_mask(std::get<binding::ModifierChord>(*b).mods) << kMaskShift;
}

std::optional<binding::Binding> unpack(uint64_t word) {
  if ((word & kPresent) == 0) return std::nullopt;
  // Seven bits, which leaves out the present bit just above the kind.
  const auto kind = (word >> kKindShift) & 0x7f;
  const auto mask = unpack_mask(word >> kMaskShift);
  // Three bits, so Modifier values have to stay within 0 to 7.
  const auto modifier = static_cast<binding::Modifier>((word >> kModifierShift) & 0x7);
  // The narrowing cast cuts off the kind and present bits that lie above the threshold.
  const auto threshold = static_cast<uint16_t>(word >> kThresholdShift);
  // The cases follow the order of the alternatives in binding::Binding; reordering the variant
  // without changing them would decode one kind as another.
  switch (kind) {
    case 0: return binding::Combo{mask, static_cast<uint16_t>(word & 0xffff)};
    case 1: return binding::ModifierTap{modifier, threshold};
    case 2: return binding::ModifierDouble{modifier, threshold};
    default: return binding::ModifierChord{mask};
  }
}

void run_emit_worker(util::Receiver<Action>& rx, EmitHost& host, const record_hold::Holds& holds,
                     shadow::Shadow* shadow) {
  while (auto action = rx.recv()) {
    // The try sits inside the loop, so an exception costs one request and the next is still
    // handled.
    try {
      handle(*action, host, holds, shadow);
    } catch (...) {
      util::log::error(kTarget, "hotkey: the {} handler panicked; that press is dropped and the worker keeps running",
                       action_word(*action));
    }
  }
}

EventTap::EventTap(Deps deps) : deps_(deps) {}

EventTap::~EventTap() {
  {
    // tap_thread checks stopping_ and publishes its port under this same lock. Either the port is
    // visible here and gets stopped, or the thread sees stopping_ and returns before its run loop.
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
    if (live_port_ != nullptr) live_port_->stop();
  }
  // Ends the trust wait at once instead of at its next poll.
  stop_cv_.notify_all();
  // The callback sends through tx_, so the tap thread has to be gone before the sender is reset.
  if (tap_.joinable()) tap_.join();
  tx_.reset();  // the worker drains what is queued, then ends
  if (worker_.joinable()) worker_.join();
}

std::expected<void, std::string> EventTap::install() {
  if (installed_) return std::unexpected(std::string("event tap already installed"));
  // Set before anything can fail, so an install that failed cannot be tried again on this object.
  installed_ = true;
  // Written before the tap thread starts, so the callback can read it without a lock.
  can_swallow_ = deps_.taps.can_swallow();
  auto [tx, rx] = util::make_bounded<Action>(kChannelCapacity);
  tx_ = tx;
  // std::function needs a copyable callable, so the lambda holds the receiver through a shared
  // pointer.
  auto worker = start(kWorkerThreadName, [this, rx = std::make_shared<util::Receiver<Action>>(std::move(rx))] {
    run_emit_worker(*rx, deps_.host, deps_.holds, deps_.shadow);
  });
  // Without its reader the channel would only fill up: no tap thread either.
  if (!worker) return install_thread_failed("spawn emit-worker: {}", worker.error());
  worker_ = std::move(*worker);
  auto tap = start(kTapThreadName, [this] { tap_thread(); });
  if (!tap) return install_thread_failed("spawn tap thread: {}", tap.error());
  tap_ = std::move(*tap);
  return {};
}

std::expected<util::JoinHandle, util::SpawnError> EventTap::start(std::string_view name, std::function<void()> body) {
  if (deps_.start_thread) return deps_.start_thread(std::string(name), std::move(body));
  return util::spawn_named(std::string(name), std::move(body));
}

// A thread that did not start marks the tap failed, so the degraded state
// reports it; requests are refused from then on instead of queueing unread.
std::unexpected<std::string> EventTap::install_thread_failed(std::string_view spawn, const util::SpawnError& error) {
  // From here send returns false. If the worker is already running, the closed channel also ends
  // its loop, and the destructor joins it.
  tx_.reset();
  auto& slot = deps_.guard.slot(tap_guard::kHotkeyTap);
  slot.install_ended = true;
  deps_.guard.state_changed = true;
  util::log::error(kGuardTarget, "tap guard: {} install thread could not start; relaunch to retry",
                   tap_guard::display_name(tap_guard::kHotkeyTap));
  // The format arrives as a parameter and cannot be checked at compile time, hence fmt::runtime;
  // it must have one placeholder, for the error text.
  return std::unexpected(fmt::format(fmt::runtime(spawn), std::strerror(error.code)));
}

void EventTap::set_recording_binding(const std::optional<binding::Binding>& b) {
  // The new word is stored before the machine is reset, so a press half seen under the old binding
  // is not completed under the new one.
  recording_word_.store(pack(b), std::memory_order_release);
  {
    // This side may block, while the callback only tries the lock: an event arriving meanwhile is
    // skipped and a resync requested.
    std::lock_guard lock(sm_mu_);
    machine_.reset();
  }
  if (hint_listens()) offer_hint(hold_hint::End{});
}

// There is no state to reset, since paste is matched from one event. match_chords acts on a Combo
// only; another kind stored here matches nothing there.
void EventTap::set_paste_binding(const std::optional<binding::Binding>& b) {
  paste_word_.store(pack(b), std::memory_order_release);
}

TapVerdict EventTap::tap_callback(void* context, const platform::TapEvent& event) {
  return static_cast<EventTap*>(context)->on_event(event);
}

TapVerdict EventTap::on_event(const platform::TapEvent& event) {
  auto& guard = deps_.guard;
  guard.stamp_entry(tap_guard::kHotkeyTap);
  // Clears the entry stamp on each return path below, so the guard does not take a finished
  // callback for one still under way.
  struct ClearEntry {
    tap_guard::TapGuard& guard;
    ~ClearEntry() { guard.clear_entry(tap_guard::kHotkeyTap); }
  } clear{guard};

  // These report on the tap itself and carry no key to match.
  if (event.type == TapEventType::DisabledByTimeout || event.type == TapEventType::DisabledByUserInput) {
    guard.note_os_disabled(tap_guard::kHotkeyTap, event.type);
    return TapVerdict::Pass;
  }
  const bool key_down = event.type == TapEventType::KeyDown;
  if (key_down) {
    // Counted before any matching, autorepeats included; relaxed order is enough because no other
    // data depends on the count.
    guard.hotkey_key_downs.fetch_add(1, std::memory_order_relaxed);
  } else if (event.type == TapEventType::FlagsChanged) {
    guard.hotkey_flags_changed.fetch_add(1, std::memory_order_relaxed);
  } else {
    return TapVerdict::Pass;
  }
  // Esc comes first and always reaches the front application.
  if (key_down && event.keycode == kEscKeycode) {
    // A held Esc cancels once. The return here also means that a chord on Esc never gets as far as
    // match_chords.
    if (!event.autorepeat) send(Cancel{});
    return TapVerdict::Pass;
  }
  if (auto verdict = match_chords(event)) return *verdict;

  const auto recording = unpack(recording_word_.load(std::memory_order_acquire));
  // A recording Combo has had its chance in match_chords or is left to the hot-key registrations;
  // the state machine is for modifier-only bindings.
  if (!recording || std::holds_alternative<binding::Combo>(*recording)) return TapVerdict::Pass;
  if (key_down) {
    // The machine must hear of other keys pressed during a modifier press, but the result is
    // dropped: a modifier-only toggle is sent on a flags change alone.
    if (!event.autorepeat) (void)step_sm(*recording, {sm::Clock::now(), event.keycode, sm::kKeyDown}, {}, false);
    return TapVerdict::Pass;
  }
  const auto action = step_sm(*recording, {sm::Clock::now(), event.keycode, sm::kFlagsChanged},
                              mask_from_flags(event.flags), (event.flags & platform::kFlagFn) != 0);
  if (action) send(*action);
  return TapVerdict::Pass;
}

// The paste chord, then a recording chord; nothing when neither is this key.
std::optional<TapVerdict> EventTap::match_chords(const platform::TapEvent& event) {
  // With a listen-only tap the registrations handle chords, and matching here too would ask twice.
  // Skipping autorepeats makes a held chord ask once.
  if (!can_swallow_ || event.type != TapEventType::KeyDown || event.autorepeat) return std::nullopt;
  const auto paste = unpack(paste_word_.load(std::memory_order_acquire));
  if (const auto* chord = paste ? std::get_if<binding::Combo>(&*paste) : nullptr) {
    // While paste is not armed its chord falls through to the recording check. When both bindings
    // are the same chord, the armed paste wins.
    if (chord_matches(*chord, event) && paste_armed.load()) {
      return send(Paste{}) ? TapVerdict::Swallow : TapVerdict::Pass;
    }
  }
  const auto recording = unpack(recording_word_.load(std::memory_order_acquire));
  if (const auto* chord = recording ? std::get_if<binding::Combo>(&*recording) : nullptr) {
    if (chord_matches(*chord, event)) return send(Toggle{}) ? TapVerdict::Swallow : TapVerdict::Pass;
  }
  return std::nullopt;
}

std::optional<Action> EventTap::step_sm(const binding::Binding& b, const sm::KeyEvent& event,
                                        binding::ModifierMask mask, bool fn) {
  // The generation is compared on each step: if 3 was seen and the slot now holds 4, the machine's
  // idea of which modifiers are down may be stale.
  const uint32_t generation = deps_.guard.slot(tap_guard::kHotkeyTap).generation.load();
  if (generation != seen_generation_) {
    // A re-armed or recreated tap may have missed events.
    seen_generation_ = generation;
    resync_ = true;
  }
  // Waiting here would hold up the keyboard, so a busy lock costs this event; the resync flag
  // makes up for it at a later flags change.
  std::unique_lock lock(sm_mu_, std::try_to_lock);
  const bool listens = hint_listens();
  if (!lock.owns_lock()) {
    resync_ = true;
    if (listens) offer_hint(hold_hint::End{});
    return std::nullopt;
  }
  // Only a flags change carries the real modifier state. The kind is tested first so that a
  // key-down does not use up the request.
  if (event.kind == sm::kFlagsChanged && resync_.exchange(false)) {
    machine_.resync_from(event, mask, fn);
    if (listens) offer_hint(hold_hint::End{});
  }
  const bool fired = machine_.step(b, event, mask, fn);
  // Records and timings are taken while the lock is held, since set_recording_binding may reset
  // the machine as soon as it is released.
  const auto first = machine_.take_first_record();
  const auto second = machine_.take_second_record();
  auto timings = machine_.take_timings();
  lock.unlock();
  if (deps_.shadow != nullptr) {
    for (const auto& record : {first, second}) {
      if (record) deps_.shadow->offer_ledger(ledger_entry(*record));
    }
  }

  // The hint is for tap bindings; doubles and chords offer it no presses.
  if (listens && std::holds_alternative<binding::ModifierTap>(b)) {
    for (const auto& record : {first, second}) {
      if (!record) continue;
      // A record with pressed_at closes a press and ends the hint; one without it has just opened
      // a press and starts the timing.
      if (record->pressed_at) {
        offer_hint(hold_hint::End{});
      } else {
        offer_hint(hold_hint::Pressed{record->at});
      }
    }
    // Another key going down ends the hint even when the machine gave no record.
    if (event.kind == sm::kKeyDown) offer_hint(hold_hint::End{});
  }
  if (!fired) return std::nullopt;
  return Toggle{timings};
}

// try_send_no_wait returns a value when the send failed, hence the negation.
bool EventTap::send(const Action& action) { return tx_ && !tx_.try_send_no_wait(action).has_value(); }

bool EventTap::hint_listens() const {
  return deps_.hint != nullptr && deps_.hint->running() && deps_.try_it_showing != nullptr &&
         deps_.try_it_showing->load();
}

// Has no null check of its own: callers ask hint_listens first.
void EventTap::offer_hint(const hold_hint::Signal& signal) const { deps_.hint->offer(signal); }

// Returns false only when the destructor asked for a stop.
bool EventTap::wait_for_trust() {
  const auto start = std::chrono::steady_clock::now();
  bool reported = false;
  std::unique_lock lock(stop_mu_);
  while (!stopping_ && !deps_.accessibility.is_trusted()) {
    // Releases stop_mu_ while asleep, so the destructor can get in. Nothing signals a change of
    // trust, so it is polled.
    stop_cv_.wait_for(lock, kTrustPoll);
    if (!reported && std::chrono::steady_clock::now() - start > kTrustPoll) {
      const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      util::log::warn(kTarget, "tap guard: {} held off the event path for {} ms: {}",
                      tap_guard::display_name(tap_guard::kHotkeyTap), held.count(),
                      tap_passes::description(tap_passes::HoldReason::Accessibility));
      deps_.guard.slot(tap_guard::kHotkeyTap).held_for_trust = true;
      reported = true;
    }
  }
  if (stopping_) return false;
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // Trust that was there from the start logs nothing. Trust given after 2.5 s is noticed at the
  // poll near 3 s and logged as 3s.
  if (waited.count() >= 1) {
    util::log::info(kTarget, "hotkey: AX trust transitioned false→true after {}s; installing tap", waited.count());
  }
  return true;
}

void EventTap::tap_thread() {
  // Made before the trust wait so that it spans the whole install; it is handed to the
  // registration, or destroyed by an earlier return.
  auto scope = std::make_unique<tap_guard::InstallScope>(deps_.guard, tap_guard::kHotkeyTap);
  if (!wait_for_trust()) return;
  auto tap = tap_guard::OwnedTap::create(deps_.taps, platform::kTapMaskKeyDown | platform::kTapMaskFlagsChanged,
                                         &EventTap::tap_callback, this);
  if (!tap) {
    util::log::error(kTarget,
                     "hotkey: the keyboard tap could not be created. Accessibility permission likely not granted.");
    return;
  }
  // The tap has to read disabled before it is registered. It gets two tries, each made only if it
  // still reads enabled.
  for (int retry = 0; retry < 2 && tap->port().is_enabled(); ++retry) tap->port().enable(false);
  if (tap->port().is_enabled()) {
    util::log::error(kTarget, "hotkey: the new tap still reads enabled after its disable, twice; removing it");
    return;
  }
  {
    std::lock_guard lock(stop_mu_);
    if (stopping_) return;
    live_port_ = &tap->port();
  }
  // Queued before run, which keeps this thread until the loop ends.
  if (!tap->register_when_running(deps_.guard, tap_guard::kHotkeyTap, std::move(scope))) {
    util::log::error(kTarget, "hotkey: the tap registration could not be queued; removing the tap");
  } else {
    tap->port().run();
  }
  // The port pointer is cleared under the lock before the tap is destroyed on return, so the
  // destructor cannot stop a port that is gone.
  std::lock_guard lock(stop_mu_);
  if (!stopping_) util::log::warn(kTarget, "hotkey: run loop exited; removing the tap, tap thread dying");
  live_port_ = nullptr;
}

}  // namespace brindor::hotkey::event_tap
