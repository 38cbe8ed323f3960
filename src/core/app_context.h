#pragma once
// The one shared application context, created near the end of start-up and
// handed to every command, task and handler. Never replaced. Its two mutex
// fields are the only mutable parts of the record itself; every shared
// service carries its own locks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/state.h"

// The services the context holds; their owners' headers give the full types.
namespace brindor::audio {
class AudioController;
}
namespace brindor::mic_rule {
class NoticeListener;
}
namespace brindor::dictation {
class TranscriptHandler;
}
namespace brindor::inference {
class InferenceProcess;
}
namespace brindor::history {
class History;
}
namespace brindor::stats {
class Stats;
}
namespace brindor::long_recording {
struct SegmentTurns;
struct HeldTranscripts;
class UnstoredSegments;
}  // namespace brindor::long_recording
namespace brindor::disk_guard {
class AppDataVolume;
}

namespace brindor {

// The front application remembered when a take begins.
struct TargetApp {
  std::string bundle_id;
  std::string name;
  int pid = 0;
};

template <class T>
class Guarded {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(std::optional<T> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // The value moved out, leaving the slot empty, under one lock.
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

struct AppContext {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<audio::AudioController> audio;
  // The silence watch's notices; the launch starts their listener.
  std::shared_ptr<mic_rule::NoticeListener> mic_notices;
  std::shared_ptr<dictation::TranscriptHandler> transcript_handler;
  config::ClientConfig config;
  std::shared_ptr<inference::InferenceProcess> sidecar;
  Guarded<std::string> last_pasted;
  Guarded<TargetApp> target_app;
  std::shared_ptr<history::History> history;
  std::shared_ptr<stats::Stats> stats;
  std::shared_ptr<long_recording::SegmentTurns> segment_turns;
  std::shared_ptr<long_recording::HeldTranscripts> held_transcripts;
  std::shared_ptr<long_recording::UnstoredSegments> unstored_segments;
  std::shared_ptr<disk_guard::AppDataVolume> data_volume;
};

// ClientConfig's free-disk figure in megabytes as bytes (x 1,000,000, saturating); none when unset.
std::optional<uint64_t> disk_free_bytes(const config::ClientConfig& config);

}  // namespace brindor
