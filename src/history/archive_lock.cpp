/*
 * Keeps one process-wide set of held clips behind a mutex: a ClipLock sleeps until none of its
 * keys is in the set, adds them under that same mutex, and its destructor takes them out and wakes
 * the waiters.
 */
#include "history/archive_lock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace brindor::history::archive {

namespace {

// The clips held in this process, keyed by folder and session id.
struct HeldClips {
  std::mutex mu;
  std::condition_variable released;
  std::set<std::string> held;
};

HeldClips& held_clips() {
  static HeldClips table;
  return table;
}

std::string key_of(const std::filesystem::path& dir, const std::string& session_id) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(dir, ec);
  // Normalizing gives "a/./b" and "a/b" the same key, but symlinks are not resolved.
  return (ec ? dir : absolute).lexically_normal().string() + '\0' + session_id;
}

}  // namespace

ClipLock::ClipLock(const std::filesystem::path& dir, const std::vector<std::string>& session_ids) {
  for (const auto& id : session_ids) keys_.push_back(key_of(dir, id));
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  auto& table = held_clips();
  std::unique_lock lock(table.mu);
  // A thread that already holds one of these clips must not lock it again, as this wait would
  // never end.
  table.released.wait(lock, [&] {
    return std::none_of(keys_.begin(), keys_.end(), [&](const std::string& k) { return table.held.count(k) != 0; });
  });
  table.held.insert(keys_.begin(), keys_.end());
}

ClipLock::ClipLock(const std::filesystem::path& dir, const std::string& session_id)
    : ClipLock(dir, std::vector<std::string>{session_id}) {}

ClipLock::~ClipLock() {
  auto& table = held_clips();
  {
    std::lock_guard lock(table.mu);
    for (const auto& k : keys_) table.held.erase(k);
  }
  // Waiters want different keys, so waking just one could pick a thread that is still blocked.
  table.released.notify_all();
}

}  // namespace brindor::history::archive
