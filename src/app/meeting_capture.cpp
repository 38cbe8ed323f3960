/*
 * Builds the meeting recorder's parts from the platform and the application context and hands them
 * over in one `init`. The microphone is shared with dictation through `capture_owner`: a meeting
 * holds a lease from a successful `hold` until `release`. The application's state and tracer are
 * held weakly, so the recorder does not keep them alive.
 */
#include "app/meeting_capture.h"

#include <mutex>
#include <optional>

#include "app/app_context.h"
#include "audio/audio_trace.h"
#include "core/paths.h"
#include "dictation/capture_owner.h"
#include "recordings/capture/real_devices.h"
#include "recordings/capture/recorder.h"
#include "recordings/events/events.h"

namespace brindor::app {

namespace {

using recordings::model::ErrorCode;
using recordings::model::RecError;

// The meeting's hold on the microphone, kept until the recording gives it back.
struct MicHold {
  std::mutex mu;
  std::optional<capture_owner::Lease> lease;
};

}  // namespace

MeetingMicHold meeting_mic_hold(std::function<bool()> take_runs) {
  auto hold = std::make_shared<MicHold>();
  MeetingMicHold out;
  out.hold = [hold, take_runs = std::move(take_runs)]() -> std::expected<void, RecError> {
    std::lock_guard lock(hold->mu);
    // A take gives its claim back once it listens, so its state is asked too.
    if (take_runs && take_runs()) return std::unexpected(RecError(ErrorCode::Busy, "dictation"));
    auto lease = capture_owner::claim(capture_owner::Owner::Recording);
    if (!lease) {
      // The owner is read only after the claim has failed, to choose the text: dictation is named,
      // anything else is reported as "microphone_owner".
      const bool dictating = capture_owner::current() == capture_owner::Owner::Dictation;
      return std::unexpected(RecError(ErrorCode::Busy, dictating ? "dictation" : "microphone_owner"));
    }
    hold->lease.reset();
    hold->lease.emplace(std::move(*lease));
    return {};
  };
  out.release = [hold] {
    std::lock_guard lock(hold->mu);
    // Resetting an empty lease does nothing, so a release without a hold, or a second release, is
    // harmless.
    hold->lease.reset();
  };
  return out;
}

void init_meeting_capture(platform::Platform& platform, const AppContext& ctx, const std::string& app_version,
                          bool dev) {
  recordings::capture::RecorderParts parts;
  parts.store_root = paths::recordings_dir();
  parts.app_version = app_version;
  parts.dev = dev;
  // These four platform parts are dereferenced here, so they must exist before this is called.
  parts.devices = std::make_shared<recordings::capture::RealDevices>(recordings::capture::Machine{
      *platform.system_audio, *platform.output_route, *platform.audio_host, *platform.system_tools});
  parts.encoder = recordings::encode::FfmpegEncoder::make_default();
  std::weak_ptr<const state::AppState> takes = ctx.state;
  // If the application state is gone, no take counts as running and only the lease decides.
  auto mic = meeting_mic_hold([takes] {
    auto state = takes.lock();
    return state && !state->is_idle();
  });
  parts.hold = std::move(mic.hold);
  parts.release = std::move(mic.release);
  parts.dictation_idle = capture_owner::dictation_idle_probe([] { return recordings::events::APP.get() != nullptr; },
                                                             ctx.state);
  std::weak_ptr<audio::audio_trace::Tracer> trace = ctx.audio_trace;
  // Without a tracer tracing reads as off, and lines sent to `trace_line` are dropped.
  parts.trace_on = [trace] {
    auto t = trace.lock();
    return t && t->developer();
  };
  parts.trace_line = [trace](std::string_view line) {
    if (auto t = trace.lock()) t->dev_line(line);
  };
  recordings::capture::init(std::move(parts));
}

void finish_meeting_for_quit() { recordings::capture::finish_for_quit(); }

}  // namespace brindor::app
