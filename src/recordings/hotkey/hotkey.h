#pragma once
// The dictation hotkey during a meeting: its presses go, one at a time and in
// arrival order, to the press machine on the "recordings-press" worker; and
// the meeting's claim of the shared microphone.
//
// The presses are the take's meeting presses (TakeGates::meeting_press). hold/release are a compare-and-swap
// on dictation::capture_owner::MIC; they are the recorder's RecorderParts::hold/release (app::meetings::meeting_mic_hold, which
// names a take's own claim busy "dictation").
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

#include "dictation/capture_owner.h"
#include "recordings/model/errors.h"

namespace brindor::recordings::hotkey {

using model::RecError;

// Queues one press for the worker; without a worker it runs here.
void on_press();

// Whether the meeting holds the microphone, given back by release().
struct Held {
  std::mutex mu;
  bool held = false;
};
inline Held HELD;

// busy "dictation" while the application is not ready or a take runs (asked
// before and after the claim), busy "microphone_owner" while another owner
// holds it. `dictation_idle` is dictation::capture_owner::dictation_idle_probe.
std::expected<void, RecError> hold(const std::function<bool()>& dictation_idle);
void release();

}  // namespace brindor::recordings::hotkey
