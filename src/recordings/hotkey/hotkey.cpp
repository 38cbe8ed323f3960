#include "recordings/hotkey/hotkey.h"

#include <condition_variable>
#include <deque>
#include <memory>

#include "recordings/bookmarks_live/bookmarks_live.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::recordings::hotkey {

namespace {

using Job = std::function<void()>;

// An unbounded queue drained by one thread for the rest of the process.
class Worker {
 public:
  static Worker* get() {
    static Worker* const worker = start();
    return worker;
  }

  void send(Job job) {
    {
      std::lock_guard hold(mu_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  static Worker* start() {
    auto* worker = new Worker();  // lives as long as the process
    auto thread = util::spawn_named("recordings-press", [worker] { worker->run(); });
    if (!thread) {
      util::log::warn("recordings", "recordings: no press worker: {}", thread.error().message);
      delete worker;
      return nullptr;
    }
    thread->detach();
    return worker;
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock hold(mu_);
        ready_.wait(hold, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
};

RecError busy(std::string detail) { return {model::ErrorCode::Busy, std::move(detail)}; }

}  // namespace

void on_press() {
  Job job = [] { (void)bookmarks_live::on_press(); };
  if (Worker* worker = Worker::get()) {
    worker->send(std::move(job));
    return;
  }
  job();
}

namespace {

constexpr auto kFree = static_cast<uint8_t>(dictation::capture_owner::Owner::Free);
constexpr auto kMeeting = static_cast<uint8_t>(dictation::capture_owner::Owner::Recording);

// Frees the owner only while it is still the meeting's.
void give_back() {
  uint8_t expected = kMeeting;
  dictation::capture_owner::MIC.compare_exchange_strong(expected, kFree);
}

}  // namespace

std::expected<void, RecError> hold(const std::function<bool()>& dictation_idle) {
  if (!dictation_idle || !dictation_idle()) return std::unexpected(busy("dictation"));
  uint8_t expected = kFree;
  if (!dictation::capture_owner::MIC.compare_exchange_strong(expected, kMeeting)) {
    return std::unexpected(busy("microphone_owner"));
  }
  if (!dictation_idle()) {
    give_back();
    return std::unexpected(busy("dictation"));
  }
  // A hold kept before was given back already, or the claim above could not
  // have been made; keeping the flag is all that is left.
  std::lock_guard guard(HELD.mu);
  HELD.held = true;
  return {};
}

void release() {
  std::lock_guard guard(HELD.mu);
  if (!HELD.held) return;
  HELD.held = false;
  give_back();
}

}  // namespace brindor::recordings::hotkey
