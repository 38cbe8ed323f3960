#pragma once
// What a take shows or plays besides the recorder state: the microphone cues
// of the HUD ("capture_cue") and the failure sound. Safe from any thread;
// none of them blocks on the main thread or waits for a child process.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/mic_notices.h"
#include "audio/mic_rule.h"
#include "dictation/take_host.h"
#include "hud/payloads.h"
#include "platform/system_tools.h"
#include "shell/app.h"

namespace brindor::dictation {

inline constexpr std::string_view kCaptureCueEvent = "capture_cue";
inline constexpr std::string_view kCueMicDisconnected = "mic_disconnected";
inline constexpr std::string_view kCueMicSilent = "mic_silent";
inline constexpr std::string_view kCueMicLidSilent = "mic_lid_silent";
inline constexpr std::string_view kCueMicWaiting = "mic_waiting";
inline constexpr std::string_view kCueMicWaitingDone = "mic_waiting_done";
inline constexpr std::string_view kSignalDimBars = "dim_bars";
inline constexpr std::string_view kSignalGlyph = "glyph";
inline constexpr std::string_view kNoteBluetooth = "mic_bluetooth_note";
inline constexpr std::string_view kNoteContinuity = "mic_continuity_note";

// {"kind","device_name","captured","preferred"[,"transport"][,"connecting_signal"][,"continuity_device"]}
std::string capture_cue_json(const hud::copy::CaptureCuePayload& payload);

// Sets the HUD shadow's banner flag, logs the cue and emits it to every window.
void emit_capture_cue(const shell::AppHandle& app, hud::copy::CaptureCuePayload payload);

// A meeting microphone cue ("meeting_mic_never_connected", ...): the meeting audio is captured.
void emit_meeting_mic_cue(const shell::AppHandle& app, std::string_view kind, std::optional<std::string> device);

// The device went away during the take; `still_transcribed` when its audio is transcribed anyway.
void emit_mic_death_cue(const shell::AppHandle& app, std::optional<std::string> device, bool still_transcribed);
// The take heard nothing: "mic_lid_silent" with the lid closed, else "mic_silent".
void emit_silent_cue(const shell::AppHandle& app, bool lid_closed);
// A note is due when the device was of its kind and the settings do not mark it read.
bool bluetooth_note_due(bool bluetooth);
bool continuity_note_due(bool continuity);
void emit_note(const shell::AppHandle& app, std::string_view kind);
// As above, suggesting the built-in microphone (nothing when the lid is closed or there is none).
void emit_note(const shell::AppHandle& app, std::string_view kind, std::optional<std::string> builtin_suggestion);
// The start's first notice: a microphone still connecting shows "mic_waiting".
// The waiting cues are no banners: after each one the HUD re-checks its banner flag.
void show_waiting_at_start(const shell::AppHandle& app, std::optional<audio::mic_rule::Transport> notice,
                           HudHost& hud);

// The dimmed bars instead of the glyph: a developer build with connecting_signal "dim_bars".
bool dim_bars_selected();
// A device gave no sound in its first moments: "mic_waiting" and the waiting mark.
void emit_waiting(const shell::AppHandle& app, audio::mic_rule::Transport transport, HudHost& hud);
// Sound came while the waiting cue was up: the mark goes and "mic_waiting_done".
void emit_waiting_done(const shell::AppHandle& app, HudHost& hud);
// The notice listener's cues, told to the HUD of the takes.
audio::mic_rule::NoticeCues notice_cues(const shell::AppHandle& app, std::shared_ptr<HudHost> hud);
// The take went silent before any sound: the pill must not stay dimmed.
void clear_waiting_mark();

// Plays `file` unless the settings turn the failure sound off. Never reports
// to the user; `reason` is the error code the sound stands for.
void play_failure_sound(platform::SystemTools& tools, const std::filesystem::path& file, std::string_view reason);

}  // namespace brindor::dictation
