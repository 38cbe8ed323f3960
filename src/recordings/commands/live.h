#pragma once
// The live meeting commands' bodies: the gate, the recorder, then one
// recorder operation. They keep no state and send no events of their own.
// Each answers its reply's JSON or the command's error value.
#include <string>
#include <string_view>

#include "recordings/commands/meetings.h"
#include "util/runtime.h"

namespace brindor::recordings::commands {

inline constexpr std::string_view kSoundSettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
inline constexpr std::string_view kOpenSettingsFailed = "open_settings";
inline constexpr std::string_view kSaveFailed = "io";
inline constexpr std::string_view kNotSavedLine = "recordings: the Meetings microphone was not saved ({})";

Answer start(const Meetings& m, util::Runtime& runtime, model::LiveKind kind, bool voice);
Answer stop(const Meetings& m, util::Runtime& runtime);
Answer set_muted(const Meetings& m, util::Runtime& runtime, model::LiveStream stream, bool muted);
Answer ask_system_audio(const Meetings& m, util::Runtime& runtime);
Answer live_state(const Meetings& m);
Answer inputs(const Meetings& m);
Answer set_input(const Meetings& m, const std::string& name);
Answer get_input(const Meetings& m);
Answer open_sound_settings(const Meetings& m);

}  // namespace brindor::recordings::commands
