#include "dictation/long_recording.h"

namespace brindor::long_recording {

void UnstoredSegments::note(const std::string& recording_id) {
  std::lock_guard lock(mu_);
  noted_.insert(recording_id);
}

bool UnstoredSegments::take(const std::string& recording_id) {
  std::lock_guard lock(mu_);
  return noted_.erase(recording_id) > 0;
}

}  // namespace brindor::long_recording
