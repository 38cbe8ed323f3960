#include "app/meeting_capture.h"

#include <mutex>
#include <optional>

#include "core/paths.h"
#include "dictation/capture_owner.h"
#include "recordings/capture/real_devices.h"
#include "recordings/capture/recorder.h"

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

void init_meeting_capture(platform::Platform& platform, const std::string& app_version, bool dev) {
  auto hold = std::make_shared<MicHold>();
  recordings::capture::RecorderParts parts;
  parts.store_root = paths::recordings_dir();
  parts.app_version = app_version;
  parts.dev = dev;
  parts.devices = std::make_shared<recordings::capture::RealDevices>(recordings::capture::Machine{
      *platform.system_audio, *platform.output_route, *platform.audio_host, *platform.system_tools});
  parts.encoder = recordings::encode::FfmpegEncoder::make_default();
  parts.hold = [hold]() -> std::expected<void, RecError> {
    std::lock_guard lock(hold->mu);
    auto lease = capture_owner::claim(capture_owner::Owner::Recording);
    if (!lease) {
      const bool dictating = capture_owner::current() == capture_owner::Owner::Dictation;
      return std::unexpected(RecError(ErrorCode::Busy, dictating ? "dictation" : "microphone_owner"));
    }
    hold->lease.reset();
    hold->lease.emplace(std::move(*lease));
    return {};
  };
  parts.release = [hold] {
    std::lock_guard lock(hold->mu);
    hold->lease.reset();
  };
  recordings::capture::init(std::move(parts));
}

void finish_meeting_for_quit() { recordings::capture::finish_for_quit(); }

}  // namespace brindor::app
