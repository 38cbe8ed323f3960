#pragma once
// The lock under which an archive sidecar is read, changed and written back.
// Every writer that updates an existing clip (the fold, the join of a retried
// take, redaction, labels, appended versions) holds the lock of each clip it
// touches, so no update is lost between a read and its write.
//
// archive::ClipLock is a process-wide table of held clips per folder; several clips are taken at once, all or
// none. Re-transcribed versions take it too, and the re-transcription's second keep-history check runs under
// it, so redaction cannot slip between the check and the write.
#include <filesystem>
#include <string>
#include <vector>

namespace brindor::history::archive {

class ClipLock {
 public:
  // Waits until none of the clips is held, then holds all of them at once;
  // taking them together keeps two multi-clip holders from deadlocking.
  ClipLock(const std::filesystem::path& dir, const std::vector<std::string>& session_ids);
  ClipLock(const std::filesystem::path& dir, const std::string& session_id);
  ~ClipLock();
  ClipLock(const ClipLock&) = delete;
  ClipLock& operator=(const ClipLock&) = delete;

 private:
  std::vector<std::string> keys_;
};

}  // namespace brindor::history::archive
