/*
 * Runs the recorder's commands on the runtime through blocking, handing back the recorder's own
 * result or error. Each command first turns a null recorder into the not-built error. The queued
 * work holds its own shared_ptr, so the recorder stays alive until the call is done.
 */
#include "recordings/capture/control.h"

#include <ctime>

#include "util/time.h"

namespace brindor::recordings::capture {

RecError not_built_capture() { return RecError(model::ErrorCode::NotBuilt, std::string(kNotBuiltCapture)); }

// Both fields come from one clock reading, so the creation time and the title cannot disagree.
StartStamp stamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Fills the caller's own struct, where localtime would share one buffer between threads.
  localtime_r(&seconds, &local);
  // The expanded title must fit in 31 characters plus the terminator.
  char title[32] = {};
  std::strftime(title, sizeof title, std::string(kTitleFormat).c_str(), &local);
  return {util::rfc3339_local(now, *util::system_time_zone()), title};
}

std::expected<model::LiveState, RecError> start(util::Runtime& runtime, const std::shared_ptr<Recorder>& recorder,
                                                model::LiveKind kind, bool voice) {
  if (!recorder) return std::unexpected(not_built_capture());
  // Stamped before the work is queued, so a wait for a free thread does not shift the recording's
  // start time.
  const auto stamp = stamp_now();
  return blocking<model::LiveState>(runtime, [recorder, kind, voice, stamp] {
    return recorder->start(kind, voice, stamp.created_at, stamp.title);
  });
}

std::expected<model::RecordingSummary, RecError> stop(util::Runtime& runtime,
                                                      const std::shared_ptr<Recorder>& recorder) {
  if (!recorder) return std::unexpected(not_built_capture());
  return blocking<model::RecordingSummary>(runtime, [recorder] { return recorder->finish(model::EndedReason::Stopped); });
}

std::expected<model::LiveState, RecError> set_muted(util::Runtime& runtime, const std::shared_ptr<Recorder>& recorder,
                                                    LiveStream stream, bool muted) {
  if (!recorder) return std::unexpected(not_built_capture());
  return blocking<model::LiveState>(runtime, [recorder, stream, muted] { return recorder->set_muted(stream, muted); });
}

std::expected<std::string, RecError> ask_system_audio(util::Runtime& runtime,
                                                      const std::shared_ptr<Recorder>& recorder) {
  if (!recorder) return std::unexpected(not_built_capture());
  return blocking<std::string>(runtime, [recorder] { return recorder->ask_system_audio(); });
}

}  // namespace brindor::recordings::capture
