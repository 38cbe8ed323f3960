/*
 * Counts each take's open recovery requests under one mutex; a take stays requested until its last
 * mark is dropped.
 */
#include "dictation/recovery_requests.h"

namespace brindor::dictation::recovery {

Requests::Mark::~Mark() {
  // A moved-from or default mark has no owner and ends nothing.
  if (owner_) owner_->end(id_);
}

Requests::Mark Requests::mark(const std::string& recording_id) {
  {
    std::lock_guard lock(mu_);
    ++open_[recording_id];
  }
  return Mark(shared_from_this(), recording_id);
}

bool Requests::requested(std::string_view recording_id) const {
  std::lock_guard lock(mu_);
  return open_.contains(recording_id);
}

bool Requests::unless_requested(std::string_view recording_id, const std::function<void()>& work) {
  std::lock_guard lock(mu_);
  if (open_.contains(recording_id)) return false;
  // The mutex is still held: a new mark waits, and `work` must not call back into this object.
  work();
  return true;
}

void Requests::end(const std::string& recording_id) {
  std::lock_guard lock(mu_);
  auto it = open_.find(recording_id);
  if (it == open_.end()) return;
  if (--it->second == 0) open_.erase(it);
}

}  // namespace brindor::dictation::recovery
