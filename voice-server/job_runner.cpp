#include "voice-server/job_runner.h"

#include <exception>
#include <memory>
#include <string_view>

#include "util/log.h"

namespace brindor::voice_server {

namespace {
constexpr std::string_view kLog = "brindor::voice_server";
}  // namespace

void JobRunner::join_all() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return finished_.size() == threads_.size(); });
  join_finished(lock);
}

void JobRunner::run(std::function<void()> job) {
  auto task = std::make_shared<std::function<void()>>(std::move(job));
  std::unique_lock lock(mu_);
  join_finished(lock);
  const uint64_t id = next_id_++;
  // Holding the lock while the thread starts keeps its end from being
  // recorded before its handle is.
  auto thread = util::spawn_named("voice-job", [this, id, task] {
    run_guarded(*task);
    // What the job captured (a session and its socket) goes before the
    // job counts as done; a waiter may tear the server down right after.
    *task = nullptr;
    std::lock_guard done(mu_);
    finished_.push_back(id);
    idle_.notify_all();
  });
  if (!thread) {
    lock.unlock();
    util::log::error(kLog, "voice-server: {}; running the job in place", thread.error().message);
    run_guarded(*task);
    return;
  }
  threads_.emplace(id, std::move(*thread));
}

bool JobRunner::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  const bool idle = idle_.wait_for(lock, limit, [this] { return finished_.size() == threads_.size(); });
  join_finished(lock);
  return idle;
}

void JobRunner::run_guarded(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    util::log::error(kLog, "voice-server: a job failed: {}", e.what());
  }
}

void JobRunner::join_finished(std::unique_lock<std::mutex>& lock) {
  std::vector<util::JoinHandle> ended;
  for (uint64_t id : finished_) {
    auto it = threads_.find(id);
    ended.push_back(std::move(it->second));
    threads_.erase(it);
  }
  finished_.clear();
  lock.unlock();
  for (auto& t : ended) t.join();
  lock.lock();
}

}  // namespace brindor::voice_server
