/*
 * Gets a synthetic paste past the user's own keys: waits until the physical chord is up, finds the
 * key that types v in the current layout, posts the paste and reads which application has the
 * focus. The gate polls two sources, the key state and the chord's numbered stamps, and its
 * outcome feeds the log line and the diagnostic fields. The layout is read on the main thread and
 * the focus on a thread of its own; the results reach the caller through probes. Keycode probes
 * share a cache guarded by its mutex.
 */
#include "dictation/paste_keys.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/log.h"
#include "util/thread.h"

namespace brindor::dictation::paste::desktop {

namespace {

// The log target keeps the module name that log readers know this layer by.
constexpr std::string_view kTarget = "brindor::paste::macos_paste";
constexpr std::string_view kChordReleased =
    "paste: chord released (released_event_seen={} waited={}ms settled={}ms); proceeding with synth";
constexpr std::string_view kChordTimedOut =
    "paste: chord release gate timed out after {}ms (hid v_down={} mods={:#x}; released_event_seen={}; "
    "action_press={}); synthesizing anyway";
constexpr std::string_view kGateFields =
    "chord_waited={}ms chord_settled={}ms live_press={} timed_out={} ms_since_last_hid_flagschange={} action_press={}";
constexpr std::string_view kTimingFields =
    "released_event_seen={} ms_since_released={} ms_since_pressed={} ms_since_last_hid_keyup={} secure_input={}";
// The failure texts keep the wording of the paste error users and reports already know.
constexpr std::string_view kNoEventSource = "the X server takes no synthetic keys (XTEST)";
constexpr std::string_view kNoKeyDown = "the paste key press could not be made";
constexpr std::string_view kNoKeyUp = "the paste key release could not be made";
constexpr std::string_view kFocusThreadName = "paste-focus-probe";
constexpr std::string_view kFocusSpawnFailed = "paste: focus probe thread spawn failed: {}";
constexpr std::string_view kUnavailable = "unavailable";
constexpr std::string_view kPending = "pending";

// Serves twice: as the quiet time after a release, and as the age below which an earlier release
// still counts as part of a live chord.
constexpr auto kSettle = std::chrono::milliseconds(30);
constexpr auto kStep = std::chrono::milliseconds(2);
// Bounds the wait for a busy main thread; it is spent only when no keycode is cached.
constexpr auto kKeycodeWait = std::chrono::milliseconds(50);
constexpr uint16_t kLastKeycode = 127;

std::string press_text(const std::optional<uint64_t>& press) {
  return press ? std::to_string(*press) : std::string("none");
}

std::string ms_since(const std::optional<util::Instant>& then, util::Instant now) {
  return then ? std::to_string(whole_ms(now - *then)) : std::string("none");
}

// Tracks the press the gate waits out while it looks at the stamps.
struct Awaited {
  // The highest press count seen so far; `press` is the number whose release is awaited, empty
  // when there is none.
  uint64_t presses = 0;
  std::optional<uint64_t> press;

  // A press counted since the last look becomes the awaited one.
  bool take_new_press(const ChordStamps& s) {
    if (s.presses <= presses) return false;
    presses = s.presses;
    press = presses;
    return true;
  }
  // Stamps are compared by number, so the release of press 4 does not end the wait for press 5.
  bool stamp_pending(const ChordStamps& s) const { return press && s.released_press < *press; }
};

}  // namespace

// Polls until V and the modifiers are up and the awaited press has its release stamp, then lets 30
// ms pass. Example: for press 5 the keys first read clear at 98 ms and the stamp arrives at 100
// ms; the settle runs to 130 ms, giving waited=100 and settled=30.
GateOutcome wait_for_chord_release(const GateInputs& in, uint64_t limit_ms, std::optional<uint64_t> action_press) {
  const auto read = [&] { return in.stamps ? in.stamps() : ChordStamps{}; };
  const auto limit = std::chrono::milliseconds(limit_ms);
  const auto t0 = in.time.now();
  const auto deadline = t0 + limit;

  ChordStamps s = read();
  Awaited awaited{s.presses, std::nullopt};
  // An action press whose release is already stamped is not awaited, yet it still counts as live
  // below and so gets the settle.
  if (action_press && s.released_press < *action_press) awaited.press = action_press;
  bool recently_released = false;
  if (s.presses > s.released_press) {
    const bool press_is_recent = s.last_press && t0 - *s.last_press <= limit;
    // An unreleased press is adopted if it is the caller's own or no older than the limit. Waiting
    // for an older one, whose release may never be stamped, could use up the whole limit.
    if ((action_press && *action_press == s.presses) || press_is_recent) {
      awaited.press = std::max(s.presses, awaited.press.value_or(0));
    }
  } else {
    recently_released = s.last_release && t0 - *s.last_release < kSettle;
  }

  GateOutcome out;
  out.action_press = action_press;
  // Without a live press the gate returns at the first clear look and skips the settle.
  out.live_press = action_press.has_value() || awaited.press.has_value() || recently_released;
  const auto finish = [&](GateOutcome& o) -> GateOutcome {
    // `s` is captured by reference, so this judges the latest stamps read, against the newest
    // press and not just the awaited one.
    o.released_event_seen = s.released_press >= s.presses;
    return o;
  };

  std::optional<util::Instant> settle_start;
  for (;;) {
    s = read();
    if (awaited.take_new_press(s)) {
      out.live_press = true;
      settle_start.reset();
    }
    const bool v_down = in.keys.key_is_down(kVKeycode);
    const uint64_t flags = in.keys.modifier_flags() & platform::kModifierMask;
    auto now = in.time.now();
    // Any modifier in the mask blocks, not just the chord's own, and a held key discards the clear
    // time gathered so far.
    if (v_down || flags != 0) {
      settle_start.reset();
    } else {
      if (!settle_start) settle_start = now;
      // The keys can read clear before the release stamp arrives; settle_start keeps the first
      // clear look while the loop waits for the stamp.
      if (!awaited.stamp_pending(s)) {
        const auto clear_since = now;
        if (now >= deadline) {
          out.timed_out = true;
          out.waited = now - t0;
          return finish(out);
        }
        if (!out.live_press) {
          out.waited = now - t0;
          return finish(out);
        }
        // The settle: 30 ms past the later of the clear look and the release stamp.
        bool pressed_again = false;
        for (;;) {
          s = read();
          // A new press during the settle sends control back to the outer loop, which looks at the
          // keys and the deadline again.
          if (awaited.take_new_press(s)) {
            settle_start.reset();
            pressed_again = true;
            break;
          }
          const auto anchor = std::max(*settle_start, s.last_release.value_or(*settle_start));
          const auto until = anchor + kSettle;
          now = in.time.now();
          if (now >= until) {
            out.waited = clear_since - t0;
            out.settled = now - clear_since;
            return finish(out);
          }
          in.time.sleep_for(std::min<std::chrono::nanoseconds>(until - now, kStep));
        }
        if (pressed_again) continue;
      }
    }
    now = in.time.now();
    if (now >= deadline) {
      out.timed_out = true;
      // If v_down is false and flags is 0 here, the keys were up and the release stamp was what
      // had not arrived.
      out.v_down = v_down;
      out.flags = flags;
      out.waited = now - t0;
      out.settled = std::chrono::nanoseconds(0);
      return finish(out);
    }
    in.time.sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kStep));
  }
}

// A gate that neither waited nor settled logs nothing.
void log_chord_outcome(const GateOutcome& outcome, uint64_t limit_ms) {
  if (outcome.timed_out) {
    util::log::warn(kTarget, kChordTimedOut, limit_ms, outcome.v_down, outcome.flags,
                    outcome.released_event_seen, press_text(outcome.action_press));
    return;
  }
  if (outcome.waited.count() > 0 || outcome.settled.count() > 0) {
    util::log::info(kTarget, kChordReleased, outcome.released_event_seen, whole_ms(outcome.waited),
                    whole_ms(outcome.settled));
  }
}

std::string gate_diagnostic_fields(const GateOutcome& outcome, platform::KeySynth& keys) {
  return fmt::format(kGateFields, whole_ms(outcome.waited), whole_ms(outcome.settled),
                     outcome.live_press, outcome.timed_out,
                     ms_since_last_hid_event(keys, platform::HidEventType::FlagsChanged),
                     press_text(outcome.action_press));
}

// Combines the gate's verdict with newer stamps, so the two may differ: a release stamped after a
// timeout can show released_event_seen=false beside a number in ms_since_released.
std::string synth_timing_fields(const GateOutcome& outcome, const ChordStamps& fresh, util::Instant now,
                                platform::KeySynth& keys, platform::Accessibility& accessibility) {
  return fmt::format(kTimingFields, outcome.released_event_seen, ms_since(fresh.last_release, now),
                     ms_since(fresh.last_press, now), ms_since_last_hid_event(keys, platform::HidEventType::KeyUp),
                     accessibility.secure_input_enabled());
}

// An age that is negative, infinite or not a number becomes the largest uint64, so it cannot pass
// for a recent event. An age of 0.0126 s gives 12.6 and rounds to 13.
uint64_t ms_since_last_hid_event(platform::KeySynth& keys, platform::HidEventType type) {
  const double seconds = keys.seconds_since_last_event(type);
  if (!std::isfinite(seconds) || seconds < 0) return std::numeric_limits<uint64_t>::max();
  const double ms = std::round(seconds * 1000.0);
  // As a double this bound is 2^64, the first value that does not fit; casting it or anything
  // larger would be undefined.
  if (ms >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

std::expected<void, core::error::ClientError> synth_paste(platform::KeySynth& keys, uint16_t keycode) {
  auto posted = keys.post_paste(keycode);
  if (posted) return {};
  // Stays the text for every failure other than the two key steps.
  std::string_view failed = kNoEventSource;
  if (posted.error() == platform::KeySynthFailure::KeyDown) failed = kNoKeyDown;
  if (posted.error() == platform::KeySynthFailure::KeyUp) failed = kNoKeyUp;
  return std::unexpected(core::error::ClientError::paste(std::string(failed)));
}

namespace {

// The first key, V's own first, that types exactly "v"; V's when none does.
uint16_t search_v_key(platform::KeyboardLayout& layout, const platform::LayoutSource& source) {
  if (!source.has_unicode_data) return kVKeycode;
  const auto types_v = [&](uint16_t code) {
    // Exactly one UTF-16 unit must come out, so a key that types a capital V or several characters
    // does not match.
    auto typed = layout.translate(code);
    return typed && typed->size() == 1 && (*typed)[0] == u'v';
  };
  // On a Dvorak layout the V key types k, so the search goes on to the key that does type v.
  if (types_v(kVKeycode)) return kVKeycode;
  for (uint16_t code = 0; code <= kLastKeycode; ++code) {
    if (code != kVKeycode && types_v(code)) return code;
  }
  return kVKeycode;
}

}  // namespace

// Belongs on the main thread, which spawn_keycode_probe sees to. The search runs outside the lock,
// so a collect on another thread is not held up by as many as 128 translations.
uint16_t layout_keycode_on_main(platform::KeyboardLayout& layout, LayoutKeycodeCache& cache) {
  const auto source = layout.current_layout();
  if (!source) return kVKeycode;
  // A layout without an id cannot be recognised later, so its answer is not cached.
  if (!source->id) return search_v_key(layout, *source);
  {
    std::lock_guard lock(cache.mu);
    if (cache.id == source->id && cache.keycode) return *cache.keycode;
  }
  const uint16_t code = search_v_key(layout, *source);
  std::lock_guard lock(cache.mu);
  // Id and keycode change under one lock, so no reader pairs a new id with the old keycode.
  cache.id = source->id;
  cache.keycode = code;
  return code;
}

std::string_view keycode_source_name(KeycodeSource source) {
  switch (source) {
    case KeycodeSource::Fresh: return "fresh";
    case KeycodeSource::LastKnown: return "last_known";
    case KeycodeSource::Fallback: return "fallback";
  }
  return "fallback";
}

KeycodeProbe KeycodeProbe::answered(uint16_t keycode, LayoutKeycodeCache& cache) {
  KeycodeProbe probe(cache);
  probe.answer_ = keycode;
  return probe;
}

KeycodeProbe KeycodeProbe::waiting(util::Receiver<uint16_t> rx, LayoutKeycodeCache& cache) {
  KeycodeProbe probe(cache);
  probe.rx_.emplace(std::move(rx));
  return probe;
}

// Such a probe can still answer from the cache, or else with V's own code.
KeycodeProbe KeycodeProbe::without_channel(LayoutKeycodeCache& cache) { return KeycodeProbe(cache); }

// Prefers an answer already there, then the cached keycode, and waits only when both are missing.
// The cached one may belong to the previous layout just after a switch, which is why the source is
// returned with it.
std::pair<uint16_t, KeycodeSource> KeycodeProbe::collect() {
  if (answer_) return {*answer_, KeycodeSource::Fresh};
  if (rx_) {
    if (auto [value, err] = rx_->recv_for(std::chrono::nanoseconds(0)); value) {
      // The channel delivers one value, so it is kept here for later calls.
      answer_ = value;
      return {*value, KeycodeSource::Fresh};
    }
  }
  {
    std::lock_guard lock(cache_->mu);
    if (cache_->keycode) return {*cache_->keycode, KeycodeSource::LastKnown};
  }
  if (!rx_) return {kVKeycode, KeycodeSource::Fallback};
  if (auto [value, err] = rx_->recv_for(kKeycodeWait); value) {
    answer_ = value;
    return {*value, KeycodeSource::Fresh};
  }
  return {kVKeycode, KeycodeSource::Fallback};
}

KeycodeProbe spawn_keycode_probe(platform::MainLoop& main_loop, platform::KeyboardLayout& layout,
                                 LayoutKeycodeCache& cache, std::shared_ptr<const void> keep_alive) {
  // A job posted from the main thread could not run while that thread waits for it, so the layout
  // is read directly.
  if (main_loop.is_main_thread()) return KeycodeProbe::answered(layout_keycode_on_main(layout, cache), cache);
  auto [tx, rx] = util::make_bounded<uint16_t>(1);
  // The job may run after collect has given up; it can still fill the cache for a later paste.
  // Until then keep_alive holds the owner of the facilities.
  const bool queued = main_loop.post([tx = std::move(tx), &layout, &cache, keep_alive = std::move(keep_alive)] {
    tx.try_send(layout_keycode_on_main(layout, cache));
  });
  // With no job queued nothing would be sent, so the probe gets no channel and collect skips its
  // wait.
  if (!queued) return KeycodeProbe::without_channel(cache);
  return KeycodeProbe::waiting(std::move(rx), cache);
}

std::string ax_error_name(int32_t code) {
  switch (code) {
    case platform::kAxErrorInvalidElement: return "invalid_element";
    case platform::kAxErrorCannotComplete: return "cannot_complete";
    case platform::kAxErrorAttributeUnsupported: return "attribute_unsupported";
    case platform::kAxErrorApiDisabled: return "api_disabled";
    case platform::kAxErrorNoValue: return "no_value";
    default: return fmt::format("err{}", code);
  }
}

// Each outcome has its own text: "unavailable" without a system element, "none/no_value" when
// nothing has the focus, "412/no_value" when process 412 has it but its role cannot be read.
FocusRead ax_focus(platform::Accessibility& accessibility) {
  const auto focus = accessibility.focused_element();
  if (!focus.system_element) return {std::string(kUnavailable), false, 0};
  if (focus.focus_error != 0) return {fmt::format("none/{}", ax_error_name(focus.focus_error)), false, 0};
  // A missing pid prints as 0 but is marked absent, so it is not taken for a real process.
  const bool has_pid = focus.pid && *focus.pid > 0;
  const std::string role = focus.role_error == 0 ? focus.role : ax_error_name(focus.role_error);
  return {fmt::format("{}/{}", focus.pid.value_or(0), role), has_pid, has_pid ? *focus.pid : 0};
}

FocusProbe FocusProbe::closed() {
  FocusProbe probe;
  probe.closed_ = true;
  return probe;
}

// Without a timeout this only looks. Running out of time changes nothing, so a later poll can
// still receive the value; a value or a closed channel is final.
void FocusProbe::poll(std::optional<std::chrono::milliseconds> timeout) {
  if (held_ || closed_) return;
  auto [value, err] = rx_.recv_for(timeout.value_or(std::chrono::milliseconds(0)));
  if (value) {
    held_ = std::move(value);
  } else if (err == util::RecvError::Closed) {
    closed_ = true;
  }
}

// "pending" means the probe thread has not answered yet, "unavailable" that no answer will come.
std::string FocusProbe::collect() {
  poll(std::nullopt);
  if (held_) return held_->text;
  return std::string(closed_ ? kUnavailable : kPending);
}

// Does not poll itself, so it stays empty until poll or collect has received the reading.
std::optional<int32_t> FocusProbe::pid() const {
  if (!held_ || !held_->has_pid) return std::nullopt;
  return held_->pid;
}

// The focus query can block on a slow application, so it gets a detached thread. That thread may
// outlive the caller, and keep_alive holds the accessibility object's owner for it.
FocusProbe spawn_focus_probe(platform::Accessibility& accessibility, std::shared_ptr<const void> keep_alive) {
  auto [tx, rx] = util::make_bounded<FocusRead>(1);
  auto thread = util::spawn_named(std::string(kFocusThreadName),
                                  [tx = std::move(tx), &accessibility, keep_alive = std::move(keep_alive)]() mutable {
                                    tx.try_send(ax_focus(accessibility));
                                    tx.reset();
                                  });
  if (!thread) {
    // A failed spawn costs only the focus reading; the caller gets a probe that answers at once.
    util::log::debug(kTarget, kFocusSpawnFailed, thread.error().message);
    return FocusProbe::closed();
  }
  thread->detach();
  return FocusProbe(std::move(rx));
}

bool prompt_accessibility_trust(platform::Accessibility& accessibility) { return accessibility.prompt_for_trust(); }

}  // namespace brindor::dictation::paste::desktop
