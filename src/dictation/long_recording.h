#pragma once
// Long-dictation records kept in the application context; the pipeline alone
// reads and changes them.
#include <mutex>
#include <set>
#include <string>

namespace brindor::long_recording {

struct SegmentTurns {};
struct HeldTranscripts {};

// Recordings with a failed segment that has no rescue copy.
class UnstoredSegments {
 public:
  void note(const std::string& recording_id);
  // Whether an earlier segment of this recording was noted; forgets it.
  bool take(const std::string& recording_id);

 private:
  std::mutex mu_;
  std::set<std::string> noted_;
};

}  // namespace brindor::long_recording
