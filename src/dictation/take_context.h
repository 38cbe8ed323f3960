#pragma once
// Everything a take works with, handed over by the application when it is
// built: the recorder, the audio controller, the transcript handler, the
// start-up configuration, the history, the long-dictation records, the
// platform, the runtime and the host parts of take_host.h. The application
// builds one at launch (make_take_context); nothing in the pipeline looks
// anything up. Every pointer member is set: a missing one is a start-up error.
//
// The retry host gets the sidecar, its supervisor and the runtime; the supervisor gets the sidecar, the
// runtime, the environment builder and the recorder state (a restart waits while a take listens or
// transcribes, and the requests made meanwhile share it). A take reads the settings once when it starts
// (TakeSettings); reads that happen later on purpose (the paste's restore delay and clipboard-history flag,
// the failure sound, the archive step, a cancel) stay there. Results flow back by return value or callback,
// not by calling up: the clip pipeline ends its take through ClipJob::end_take, and the transcript handler
// answers which application received the paste.
#include <memory>
#include <string>

#include "audio/mic_volume.h"
#include "core/config.h"
#include "core/state.h"
#include "dictation/take_host.h"
#include "util/guarded.h"

namespace brindor::audio {
class AudioController;
}
namespace brindor::history {
class History;
}
namespace brindor::dictation::long_recording {
class UnstoredSegments;
}
namespace brindor::platform {
struct Platform;
}
namespace brindor::util {
class Runtime;
}

namespace brindor::dictation {

class TranscriptHandler;

// The front application remembered when a take begins.
struct FrontAtStart {
  std::string bundle_id;
  std::string name;
  int pid = 0;
};

// The settings a take works with, read once when it starts, so that a change
// made meanwhile applies to the next take. Reads that happen at a later
// moment on purpose stay there: the paste's restore delay and clipboard-history
// flag, the failure sound's switch, the archive step's preferences and the
// recent-audio switch of a cancel.
struct TakeSettings {
  std::string language;  // the configuration's when set, else the saved one; normalised
  bool keep_history = true;
  std::string backend;  // the selected backend, the label of a failure's telemetry
};

// One read of the settings file.
TakeSettings read_take_settings(const core::config::ClientConfig& config);

struct TakeParts {
  std::shared_ptr<core::state::AppState> state;
  std::shared_ptr<audio::AudioController> audio;
  std::shared_ptr<TranscriptHandler> transcript_handler;
  core::config::ClientConfig config;
  std::shared_ptr<history::History> history;
  std::shared_ptr<dictation::long_recording::UnstoredSegments> unstored_segments;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime;
  // The automatic input-level control, offered every live level of a take.
  std::shared_ptr<audio::mic_volume::LevelFeed> level_feed;
  TakeServices services;
};

struct TakeContext : TakeParts, std::enable_shared_from_this<TakeContext> {
  explicit TakeContext(TakeParts parts) : TakeParts(std::move(parts)) {}
  util::Guarded<std::string> last_pasted;
  util::Guarded<FrontAtStart> target_app;
  // The listening take's settings; its stop hands them to the clip pipeline.
  util::Guarded<TakeSettings> take_settings;
};

// The context over `parts`; a part left empty is a start-up error (fatal, naming it).
std::shared_ptr<TakeContext> make_take_context(TakeParts parts);

}  // namespace brindor::dictation
