#pragma once
// The live meeting commands' bodies: the gate, the recorder, then one
// recorder operation. They keep no state and send no events of their own.
// Each answers its reply's JSON or the command's error value.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "recordings/capture/inputs.h"
#include "recordings/capture/recorder.h"
#include "util/json.h"
#include "util/runtime.h"

namespace brindor::recordings::commands {

inline constexpr std::string_view kSoundSettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
inline constexpr std::string_view kOpenSettingsFailed = "open_settings";
inline constexpr std::string_view kSaveFailed = "io";
inline constexpr std::string_view kNotSavedLine = "recordings: the Meetings microphone was not saved ({})";

// What the bodies read besides their arguments.
struct Meetings {
  // The build's identifier for the gate; none: the process's.
  std::optional<std::string> bundle_id;
  // The recorder; none: the process's once-cell.
  std::function<std::shared_ptr<capture::Recorder>()> recorder;
  std::shared_ptr<capture::WantedInputs> wanted = std::make_shared<capture::WantedInputs>();
  // The developer trace; none: not written.
  std::function<void(std::string_view)> trace;
};

// The reply's JSON, or the error value.
using Answer = std::expected<util::OrderedJson, util::Json>;

// The object {code, detail}; a JSON string with the writer's text should that fail.
util::Json error_value(const model::RecError& error);

Answer start(const Meetings& m, util::Runtime& runtime, model::LiveKind kind, bool voice);
Answer stop(const Meetings& m, util::Runtime& runtime);
Answer live_state(const Meetings& m);
Answer inputs(const Meetings& m);
Answer set_input(const Meetings& m, const std::string& name);
Answer get_input(const Meetings& m);
Answer open_sound_settings(const Meetings& m);

}  // namespace brindor::recordings::commands
