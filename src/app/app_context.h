#pragma once
// The one shared application context: the long-lived services start-up
// builds, completed at launch with the take's context (wiring.h), then
// managed in the shell's state for the commands. Never replaced; every shared
// service carries its own locks.
#include <cstdint>
#include <memory>
#include <optional>

#include "dictation/recovery_requests.h"
#include "core/config.h"
#include "rivozuv_cloud/endpoints.h"
#include "core/state.h"

namespace brindor::audio {
class AudioController;
namespace mic_rule {
class NoticeListener;
}
namespace audio_trace {
class Tracer;
}
}
namespace brindor::dictation {
class TranscriptHandler;
struct TakeContext;
}  // namespace brindor::dictation
namespace brindor::dictation::attempt_ladder {
class RetryHost;
}
namespace brindor::inference {
class InferenceProcess;
class Supervisor;
}  // namespace brindor::inference
namespace brindor::history {
class History;
}
namespace brindor::telemetry::stats {
class Stats;
}
namespace brindor::dictation::long_recording {
class SegmentTurns;
class HeldTranscripts;
class UnstoredSegments;
}  // namespace brindor::dictation::long_recording
namespace brindor::hotkey::shortcuts {
class ChordStampBoard;
}  // namespace brindor::hotkey::shortcuts
namespace brindor::history::disk_guard {
class AppDataVolume;
}

namespace brindor::hud {
class HudWindow;
}

namespace brindor::app {

struct AppContext {
  std::shared_ptr<core::state::AppState> state;
  std::shared_ptr<audio::AudioController> audio;
  // The silence watch's notices; the wiring starts their listener.
  std::shared_ptr<audio::mic_rule::NoticeListener> mic_notices;
  // The trace of microphone opens; the launch turns its developer lines on.
  std::shared_ptr<audio::audio_trace::Tracer> audio_trace;
  std::shared_ptr<dictation::TranscriptHandler> transcript_handler;
  core::config::ClientConfig config;
  // Where the cloud vocabulary calls go, fixed at start-up like the configuration.
  rivozuv_cloud::Endpoints cloud_endpoints;
  std::shared_ptr<inference::InferenceProcess> sidecar;
  std::shared_ptr<history::History> history;
  std::shared_ptr<telemetry::stats::Stats> stats;
  std::shared_ptr<dictation::long_recording::SegmentTurns> segment_turns;
  std::shared_ptr<dictation::long_recording::HeldTranscripts> held_transcripts;
  std::shared_ptr<dictation::long_recording::UnstoredSegments> unstored_segments;
  std::shared_ptr<history::disk_guard::AppDataVolume> data_volume;
  // The paste chord's stamps: written by its registration, read by the paste.
  std::shared_ptr<hotkey::shortcuts::ChordStampBoard> chord_stamps;
  // Built by the wiring at launch.
  std::shared_ptr<inference::Supervisor> supervisor;
  std::shared_ptr<dictation::TakeContext> takes;
  // The sidecar as the retries of a failed clip reach it.
  std::shared_ptr<dictation::attempt_ladder::RetryHost> retry_host;
  // Cancelled takes being recovered, which the sweeps leave alone.
  std::shared_ptr<dictation::recovery::Requests> recoveries = std::make_shared<dictation::recovery::Requests>();
  // The HUD window's native side: what its page reports and where it sits.
  std::shared_ptr<hud::HudWindow> hud;
};

// ClientConfig's free-disk figure in megabytes as bytes (x 1,000,000, saturating); none when unset.
std::optional<uint64_t> disk_free_bytes(const core::config::ClientConfig& config);

}  // namespace brindor::app
