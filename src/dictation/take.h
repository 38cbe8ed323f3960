#pragma once
// One dictation take from the press to the end of its session: what a press
// of the recording hotkey does in each recorder phase, the start (guards,
// model warm-up, session id, capture, front application, HUD), the stop
// (the end of listening is claimed and the clip goes to the clip pipeline)
// and the end of the session.
//
// The hotkeys, the tray and the HUD commands call the entry points below with
// the application handle and the take context the application built. Each runs on its caller's thread:
// begin_recording blocks while the audio thread opens the input (never
// holding the recorder lock); everything after the stop runs on the runtime.
//
//   on_main_hotkey_from(app, takes, EndedBy::Hotkey, press_sequence);          // a hotkey press
//   start_recording(app, takes); stop_recording(app, takes); toggle_recording(app, takes);  // the HUD
#include <cstdint>
#include <optional>
#include <variant>
#include <string>
#include <string_view>

#include "core/state.h"
#include "dictation/clip_pipeline.h"
#include "dictation/take_context.h"
#include "util/channel.h"
#include "shell/app.h"

namespace brindor::dictation {

// Who ended a take.
enum class EndedBy : uint8_t {
  Hotkey = 0,
  PillX = 1,
  Esc = 2,
  Prompt = 3,
  AutoStop = 4,
  MinDuration = 5,
  PillStop = 6,
  Other = 8,
};
std::string_view ended_by_word(EndedBy by);  // "hotkey", "pill_x", "esc", ...

// The sequence number of the hotkey press behind an action; none for the
// tray, the HUD and timers.
using PressStamp = std::optional<uint64_t>;

// Every recording-hotkey press.
void on_main_hotkey_from(const shell::AppHandle& app, TakeContext& ctx, EndedBy ended_by, PressStamp press = std::nullopt);
// One press, by the phase read before it.
void main_hotkey_arm(const shell::AppHandle& app, TakeContext& ctx, core::state::RecorderState phase, EndedBy ended_by,
                     PressStamp press);
// Starts a take or refuses; refusals leave the recorder as it was.
void begin_recording(const shell::AppHandle& app, TakeContext& ctx, PressStamp press);
// Claims the end of listening and hands the clip to the pipeline; false when
// no take of that session (or segment) was listening.
bool stop_and_transcribe_matching(const shell::AppHandle& app, TakeContext& ctx,
                                  const std::optional<std::string>& session_id, std::optional<uint32_t> segment,
                                  EndedBy ended_by, PressStamp press);
// Watches a take's microphone-stop signals (the microphone died or gives no
// sound) and stops that session on the main thread; a signal for a session
// that no longer holds the recorder only writes a line.
void start_mic_stop_watcher(const shell::AppHandle& app, TakeContext& take, const std::string& session_id,
                            util::Receiver<std::monostate> signals);
// Returns the recorder to idle with the outcome; emits nothing.
void end_session(const shell::AppHandle& app, TakeContext& ctx, core::state::SessionOutcome outcome);
// Ends the session of a press or final clip and emits the state; a cut does nothing.
void finish_clip(const shell::AppHandle& app, TakeContext& ctx, const ClipRole& role, core::state::SessionOutcome outcome);
// Ends a take that failed to start.
void cancel_session(const shell::AppHandle& app, TakeContext& ctx);
// Starts the take's segment timer.
void schedule_auto_stop(const shell::AppHandle& app, TakeContext& ctx, const std::string& session_id);

// The HUD commands' bodies.
void start_recording(const shell::AppHandle& app, TakeContext& ctx);
void stop_recording(const shell::AppHandle& app, TakeContext& ctx);
void toggle_recording(const shell::AppHandle& app, TakeContext& ctx);

}  // namespace brindor::dictation
