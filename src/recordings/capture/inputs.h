#pragma once
// The microphone choice of a running recording: the inputs shown to the live
// view, the user's pick and the rule that turns a wanted name into a row.
//
// live_inputs is the Running's input table (microphone in use and wanted input, each under its own mutex);
// pick_input writes its trace line through the recorder's developer trace, keeps the wanted input in the
// Running and posts Picked to the keeper; resolve_row goes over audio::mic_rule; recording_running is the
// audio-devices listener's meeting_running hook, which owes the tray's microphone refresh during a recording
// (a recording-ended hook registered beside it settles that refresh). capture::device_notice (the listener's
// meeting_devices_changed hook, installed by app/wiring) posts InputsChanged.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/capture/recorder.h"
#include "recordings/model/live.h"

namespace brindor::recordings::capture {

inline constexpr std::string_view kPickAsked = "meetings_pick_asked ()";

// None when no recording runs or it is ending. The rows are the recording's
// input table, as fresh as its last listing; nothing is listed anew.
std::optional<model::LiveInputs> live_inputs(const Recorder& recorder);

// Writes the pick's trace line, records the pick as the recording's wanted
// input (an empty name: the table's default row by name; no default listed:
// nothing happens) and asks the recording's keeper for it. Invalid
// "not_recording" when nothing runs.
std::expected<void, RecError> pick_input(const Recorder& recorder, const std::string& name);

// The system's device list changed: the running recording's keeper looks again.
void device_notice();
// Whether the process's recorder has a recording running that is not ending.
bool recording_running();

// The row named `wanted` when it is not blank and listed exactly, else the
// first default row, else none.
std::optional<model::InputRow> resolve_row(const std::vector<model::InputRow>& rows, const std::string& wanted);

}  // namespace brindor::recordings::capture
