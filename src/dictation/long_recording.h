#pragma once
// Long-dictation records kept in the application context: the turns that
// end a recording's segment clips in segment order, the texts its cut
// segments hold for the final paste, and the recordings with a segment that
// is stored nowhere else.
//
// The segments of one recording are transcribed by clip pipelines running at
// once; each waits for its turn, so their ends (history rows, held texts,
// the final paste) happen in segment order. The last clip's turn folds what
// the recording left in the stores into one history row, one archive clip and
// one count in the statistics.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brindor::history {
class History;
}

namespace brindor::dictation::long_recording {

// The stores a long dictation writes to.
struct RecordingStores {
  std::shared_ptr<history::History> history;  // never null
  std::filesystem::path archive_dir;
  std::filesystem::path pending_dir;
  // Counts a finished recording once in the statistics: its words and milliseconds.
  std::function<void(uint32_t words, uint64_t ms)> count;
  // The keep-history preference, read when the recording is folded.
  std::function<bool()> keep_history;

  // Removes what a cancelled recording left: provisional segment rows and
  // tally, numbered archive clips and unsent segment pairs.
  void discard(const std::string& recording_id) const;
  // Folds the finished recording: its segment rows into one history row,
  // its tally into the statistics, its numbered clips into one archive clip.
  void settle(const std::string& recording_id, uint32_t segments) const;
};

// The stores fixed once the history is open; none before.
class StoresLink {
 public:
  void fix(RecordingStores stores);
  std::optional<RecordingStores> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<RecordingStores> stores_;
};

class SegmentTurns;

// One segment's turn while its clip pipeline ends; dropping it passes the
// turn on (a final guard ends the recording).
class TurnGuard {
 public:
  TurnGuard(std::string recording_id, uint32_t segment, std::shared_ptr<SegmentTurns> turns, bool final)
      : recording_id_(std::move(recording_id)), segment_(segment), turns_(std::move(turns)), final_(final) {}
  ~TurnGuard();
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;

 private:
  std::string recording_id_;
  uint32_t segment_;
  std::shared_ptr<SegmentTurns> turns_;
  bool final_;
};

class SegmentTurns : public std::enable_shared_from_this<SegmentTurns> {
 public:
  // The highest segment served for the recording, 0 when none.
  uint32_t served(const std::string& recording_id) const;
  // Blocks until every earlier segment of the recording was served.
  std::unique_ptr<TurnGuard> wait_turn(const std::string& recording_id, uint32_t segment, bool final);
  // Waits for the turn and passes it on at once: a segment that made no clip.
  void skip_turn(const std::string& recording_id, uint32_t segment);

  StoresLink stores;

 private:
  friend class TurnGuard;
  void pass(const std::string& recording_id, uint32_t segment, bool final);

  mutable std::mutex mu_;
  std::condition_variable turned_;
  std::map<std::string, uint32_t> served_;
};

// The texts of cut segments, held for the recording's final paste.
class HeldTranscripts {
 public:
  // Dropped when the recording was discarded; a second text of a segment replaces the first.
  void hold(const std::string& recording_id, uint32_t segment, std::string text);
  // The recording's texts in segment order, forgotten.
  std::vector<std::string> take(const std::string& recording_id);
  // Marks the recording discarded for the rest of the run, cleans its stores
  // and drops its texts; answers how many were dropped.
  size_t discard(const std::string& recording_id);
  bool discarded(const std::string& recording_id) const;

  StoresLink stores;

 private:
  std::mutex mu_;
  std::map<std::string, std::map<uint32_t, std::string>> held_;
  mutable std::mutex discarded_mu_;
  std::set<std::string> discarded_;
};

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

// Each text trimmed, the empty ones left out, the rest joined by one space.
std::string join_transcripts(const std::vector<std::string>& texts);
// The held texts, then the final one.
std::string join_transcripts(const std::vector<std::string>& held, const std::optional<std::string>& final_text);

}  // namespace brindor::dictation::long_recording
