#pragma once
// The recorder's long operations run from command bodies: each takes the
// recorder (empty: not_built "capture") and runs its work on the runtime's
// blocking pool; a task that throws or is dropped answers failed "join".
#include <expected>
#include <future>
#include <memory>
#include <string>

#include "recordings/capture/recorder.h"
#include "util/runtime.h"

namespace brindor::recordings::capture {

inline constexpr std::string_view kNotBuiltCapture = "capture";
inline constexpr std::string_view kJoinFailed = "join";
inline constexpr std::string_view kTitleFormat = "%Y-%m-%d %H:%M";

RecError not_built_capture();

// Awaits `work` on the blocking pool; a throw or a broken promise is failed "join".
template <class T, class F>
std::expected<T, RecError> blocking(util::Runtime& runtime, F work) {
  try {
    return runtime.run_blocking(std::move(work)).get();
  } catch (...) {
    return std::unexpected(RecError::failed(std::string(kJoinFailed)));
  }
}

// The creation stamp (local RFC 3339) and the default title of a recording started now.
struct StartStamp {
  std::string created_at;
  std::string title;
};
StartStamp stamp_now();

std::expected<model::LiveState, RecError> start(util::Runtime& runtime, const std::shared_ptr<Recorder>& recorder,
                                                model::LiveKind kind, bool voice);
std::expected<model::RecordingSummary, RecError> stop(util::Runtime& runtime,
                                                      const std::shared_ptr<Recorder>& recorder);

std::expected<model::LiveState, RecError> set_muted(util::Runtime& runtime, const std::shared_ptr<Recorder>& recorder,
                                                    LiveStream stream, bool muted);
// "passed" or "refused".
std::expected<std::string, RecError> ask_system_audio(util::Runtime& runtime,
                                                      const std::shared_ptr<Recorder>& recorder);

}  // namespace brindor::recordings::capture
