#pragma once
// Cancelling a listening take (Esc, the tray, the HUD's cancel button, the
// long-dictation prompt) and deleting one cancelled recording. A cancelled
// take delivers no text; its audio stays in the store of cancelled takes
// unless recent audio is off. Only a listening take can be cancelled: the
// recorder's cancel claim makes a cancel exclusive with a stop of the same
// session and with a second cancel.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "dictation/take.h"
#include "dictation/take_context.h"
#include "shell/app.h"

namespace brindor::dictation {

enum class CancelCause : uint8_t { Esc = 0, PillX = 1, Prompt = 2 };
std::string_view cancel_trace_word(CancelCause cause);  // "cancelled:esc", ...
EndedBy cancel_ended_by(CancelCause cause);

inline constexpr std::string_view kDiscardBusy = "Brindor is busy with this recording; try again in a moment.";
inline constexpr std::string_view kDiscardFailed = "Brindor could not delete this recording. Try again in a moment.";
inline constexpr std::string_view kInvalidRecordingId = "invalid recording id";

inline constexpr std::chrono::seconds kUndoSweepDelay{61};

// Runs `then` once `delay` has passed (the runtime's timer; a test steps its own).
using UndoWait = std::function<void(std::chrono::seconds delay, std::function<void()> then)>;
// The sweep after a take held for undo: once the undo window is over, the
// recent-audio switch is read again (a switch turned on meanwhile keeps the
// take), and the stores are swept only when it is off.
void schedule_undo_sweep(const UndoWait& wait, std::function<bool()> keep_recent_audio, std::function<void()> sweep);
// The recent-audio switch as the settings file has it now.
bool keep_recent_audio_now();

// Cancels whatever take is listening; does nothing otherwise.
void cancel_listening(const shell::AppHandle& app, TakeContext& ctx, CancelCause cause);
// The rest of a cancel whose session the caller has already claimed.
void cancel_claimed_recording(const shell::AppHandle& app, TakeContext& ctx, const std::string& session_id,
                              bool undo_hold, CancelCause cause);
// Waits up to 10 s for the cancelled audio to settle, then sweeps the recovery stores. Blocking.
void end_cancelled_take(const shell::AppHandle& app, TakeContext& ctx, const std::string& session_id);
// Deletes a cancelled recording from every store while no take runs.
std::expected<void, std::string> discard_cancelled_recording(const std::string& recording_id,
                                                             const shell::AppHandle& app, TakeContext& ctx);

}  // namespace brindor::dictation
