/*
 * Implements the recording side of a fake download host: what the download code reports is stored
 * and handed back to tests as copies. One mutex guards the three lists, since reports may come
 * from other threads than the test's.
 */
#include "downloads_fixture.h"

#include <thread>

namespace brindor::models::test {

void RecordingHost::emit(std::string_view event, util::OrderedJson payload) {
  std::optional<downloads::DownloadFrame> entry;
  // Looked up before the lock is taken, so the registry is never called with `mu_` held; a payload
  // without a string key gets no entry.
  if (payload.contains("key") && payload["key"].is_string()) entry = registry().find(payload["key"].get<std::string>());
  std::lock_guard lock(mu_);
  events_.push_back({std::string(event), payload.dump(), std::move(entry)});
}

void RecordingHost::spawn_onboarding_reconcile(std::string_view trigger) {
  std::lock_guard lock(mu_);
  reconciles_.emplace_back(trigger);
}

std::string RecordingHost::reconcile_under_lock(std::string_view trigger) {
  // Tried from another thread: it fails while the caller holds the lock.
  std::thread([&] {
    // A thread may not try a std::mutex it already owns, hence the helper thread.
    const bool free = library.reconcile.try_lock();
    if (free) library.reconcile.unlock();
    reconcile_held_lock = !free;
  }).join();
  spawn_onboarding_reconcile(trigger);
  return reconcile_word;
}

void RecordingHost::record_download(const downloads::DownloadRecord& record) {
  std::lock_guard lock(mu_);
  records_.push_back(record);
}

std::vector<SeenEvent> RecordingHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingHost::event_payloads(std::string_view name) const {
  std::vector<std::string> out;
  // Works on the copy from `events()`, so `mu_` is not locked twice.
  for (const auto& e : events()) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

std::vector<downloads::DownloadRecord> RecordingHost::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> RecordingHost::reconciles() const {
  std::lock_guard lock(mu_);
  return reconciles_;
}

}  // namespace brindor::models::test
