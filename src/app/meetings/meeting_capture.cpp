/*
 * Assembles the parts the meeting recorder runs on and passes them to recordings::capture::init.
 * The dictation probe is used twice: as a part of its own, and turned round as the "a take runs"
 * question behind the microphone hold. Quitting goes straight to the recorder's own close.
 */
#include "app/meetings/meeting_capture.h"

#include "app/app_context.h"
#include "audio/audio_trace.h"
#include "core/paths.h"
#include "dictation/capture_owner.h"
#include "recordings/capture/real_devices.h"
#include "recordings/events/events.h"
#include "recordings/hotkey/hotkey.h"

namespace brindor::app::meetings {

namespace {

using recordings::model::ErrorCode;
using recordings::model::RecError;

}  // namespace

MeetingMicHold meeting_mic_hold(std::function<bool()> take_runs) {
  MeetingMicHold out;
  // An empty take_runs counts as idle, which leaves the refusal to the hold's other checks.
  auto idle = [take_runs = std::move(take_runs)] { return !take_runs || !take_runs(); };
  out.hold = [idle = std::move(idle)]() -> std::expected<void, RecError> {
    // A refusal is renamed to Busy "dictation" when its detail is "microphone_owner" and the
    // current owner is Dictation. Any other error, and success, passes through unchanged.
    auto held = recordings::hotkey::hold(idle);
    // A take's own claim is a dictation in progress, whatever its state says yet.
    if (!held && held.error().detail == "microphone_owner" &&
        dictation::capture_owner::current() == dictation::capture_owner::Owner::Dictation) {
      return std::unexpected(RecError(ErrorCode::Busy, "dictation"));
    }
    return held;
  };
  out.release = [] { recordings::hotkey::release(); };
  return out;
}

recordings::capture::RecorderParts meeting_recorder_parts(const AppContext& ctx,
                                                          std::shared_ptr<recordings::capture::Devices> devices,
                                                          const std::string& app_version, bool dev) {
  recordings::capture::RecorderParts parts;
  parts.store_root = core::paths::recordings_dir();
  parts.app_version = app_version;
  parts.dev = dev;
  parts.devices = std::move(devices);
  parts.encoder = recordings::encode::FfmpegEncoder::make_default();
  // A take gives its claim back once it listens, so its state is asked too.
  parts.dictation_idle = dictation::capture_owner::dictation_idle_probe([] { return recordings::events::APP.get() != nullptr; },
                                                             ctx.state);
  // The probe answers "idle" while meeting_mic_hold asks "does a take run", so it is negated here
  // and negated back inside. It is copied because parts.dictation_idle stays in use.
  auto mic = meeting_mic_hold([idle = parts.dictation_idle] { return !idle(); });
  parts.hold = std::move(mic.hold);
  parts.release = std::move(mic.release);
  // Held weakly so that the recorder's callbacks don't keep the tracer alive. Once it is gone,
  // trace_on answers false and trace_line drops the line.
  std::weak_ptr<audio::audio_trace::Tracer> trace = ctx.audio_trace;
  parts.trace_on = [trace] {
    auto t = trace.lock();
    return t && t->developer();
  };
  parts.trace_line = [trace](std::string_view line) {
    if (auto t = trace.lock()) t->dev_line(line);
  };
  return parts;
}

void init_meeting_capture(platform::Platform& platform, const AppContext& ctx, const std::string& app_version,
                          bool dev) {
  // The platform's members are dereferenced here, so they must be set before this runs.
  auto devices = std::make_shared<recordings::capture::RealDevices>(recordings::capture::Machine{
      *platform.system_audio, *platform.output_route, *platform.audio_host, *platform.system_tools, ctx.audio_trace});
  recordings::capture::init(meeting_recorder_parts(ctx, std::move(devices), app_version, dev));
}

void finish_meeting_for_quit() { recordings::capture::finish_for_quit(); }

}  // namespace brindor::app::meetings
