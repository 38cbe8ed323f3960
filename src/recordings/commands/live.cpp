/*
 * Carries out requests on the live recorder. enter supplies the shared start, giving either a
 * usable recorder or the error to refuse with, so the code after it can dereference the recorder
 * without a null test. Starting adds the terms check, and the microphone choice also reads and
 * writes the saved settings.
 */
#include "recordings/commands/live.h"

#include <fmt/format.h>

#include "core/secrets.h"
#include "recordings/capture/control.h"
#include "recordings/gate/gate.h"
#include "util/log.h"

namespace brindor::recordings::commands {

namespace {

constexpr std::string_view kTarget = "brindor::recordings::commands";

// Null when the cell is not set or holds no recorder; enter turns both into the same error. The
// shared pointer keeps the recorder alive for the length of the call.
std::shared_ptr<capture::Recorder> recorder_of(const Meetings& m) {
  if (m.recorder) return m.recorder();
  const auto* cell = capture::RECORDER.get();
  return cell ? *cell : nullptr;
}

// The gate, then the recorder: the two steps every body takes first.
std::expected<std::shared_ptr<capture::Recorder>, RecError> enter(const Meetings& m) {
  if (auto passed = gate_of(m); !passed) return std::unexpected(passed.error());
  auto recorder = recorder_of(m);
  if (!recorder) return std::unexpected(capture::not_built_capture());
  return recorder;
}

}  // namespace

Answer start(const Meetings& m, util::Runtime& runtime, model::LiveKind kind, bool voice) {
  // enter tests the gate again below, but it has to come first here so that a closed gate is
  // reported before missing terms. The order of refusals is gate, terms, recorder.
  if (auto passed = gate_of(m); !passed) return refused(passed.error());
  if (auto agreed = m.terms ? m.terms() : gate::require_terms(); !agreed) return refused(agreed.error());
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  return answer(capture::start(runtime, *recorder, kind, voice));
}

Answer stop(const Meetings& m, util::Runtime& runtime) {
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  return answer(capture::stop(runtime, *recorder));
}

Answer set_muted(const Meetings& m, util::Runtime& runtime, model::LiveStream stream, bool muted) {
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  return answer(capture::set_muted(runtime, *recorder, stream, muted));
}

Answer ask_system_audio(const Meetings& m, util::Runtime& runtime) {
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  auto word = capture::ask_system_audio(runtime, *recorder);
  if (!word) return refused(word.error());
  return util::OrderedJson(*word);
}

Answer live_state(const Meetings& m) {
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  auto state = (*recorder)->live_state();
  // No live state is a normal answer, given as null, and not an error.
  if (!state) return util::OrderedJson(nullptr);
  return model::to_ordered_json(*state);
}

Answer inputs(const Meetings& m) {
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  auto listed = capture::live_inputs(**recorder);
  if (!listed) return util::OrderedJson(nullptr);
  return model::to_ordered_json(*listed);
}

Answer set_input(const Meetings& m, const std::string& name) {
  // The length is checked even before the gate, so a name that is too long gets this error whether
  // or not the gate is open.
  if (auto refusal = core::secrets::input_device_too_long(name)) return refused(RecError::invalid(refusal->message));
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  // The choice is saved before it is applied. If saving fails the running recording keeps its
  // input; if applying fails afterwards, the saved name stays.
  if (auto saved = core::secrets::set_meetings_input(name); !saved) {
    util::log::warn(kTarget, kNotSavedLine, saved.error().message);
    return refused(RecError::failed(std::string(kSaveFailed)));
  }
  auto picked = capture::pick_input(**recorder, name);
  // With nothing being recorded there is no input to switch, and the saved name is enough, so this
  // one error counts as success.
  if (!picked && picked.error() != RecError::invalid("not_recording")) return refused(picked.error());
  return util::OrderedJson(nullptr);
}

Answer get_input(const Meetings& m) {
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  // Three sources in order: the input the recorder reports, then the one saved for recordings,
  // then the general audio setting. With no recorded input and no saved one, the reply is the
  // general device.
  if (auto now = (*recorder)->recorded_input()) return util::OrderedJson(*now);
  const auto settings = core::secrets::load();
  if (settings.recordings.input) return util::OrderedJson(*settings.recordings.input);
  return util::OrderedJson(settings.audio.input_device);
}

Answer open_sound_settings(const Meetings& m) {
  auto recorder = enter(m);
  if (!recorder) return refused(recorder.error());
  if (!(*recorder)->devices().open_sound_settings(std::string(kSoundSettingsUrl))) {
    return refused(RecError::failed(std::string(kOpenSettingsFailed)));
  }
  return util::OrderedJson(nullptr);
}

}  // namespace brindor::recordings::commands
