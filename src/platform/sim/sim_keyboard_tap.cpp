/*
 * Queues each fed event on the newest tap that takes it, and the thread inside that tap's run()
 * calls the callback and records the verdict. The keyboard and its taps share one state block
 * under a single mutex, and callbacks and posted jobs run with that mutex released. Each fed event
 * owns one slot in the answer list, filled once: by the callback, by a stop, or at once when no
 * tap takes the event. A tap has to be enabled and running before it takes events.
 */
#include "platform/sim/sim_keyboard_tap.h"

#include <algorithm>

#include <time.h>

namespace brindor::platform::sim {

namespace {

// A tap whose mask holds only kTapMaskKeyDown turns down FlagsChanged but still takes
// DisabledByTimeout.
bool mask_wants(uint64_t mask, TapEventType type) {
  switch (type) {
    case TapEventType::KeyDown: return (mask & kTapMaskKeyDown) != 0;
    case TapEventType::FlagsChanged: return (mask & kTapMaskFlagsChanged) != 0;
    default: return true;  // the system's disable notices reach every tap
  }
}

// The clock counts the calling thread only, so both readings of an interval must come from the
// same thread.
std::chrono::nanoseconds thread_cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

// Owned jointly by the keyboard and each port, so a port that outlives the keyboard can still lock
// and unregister. answers and done grow together and never shrink, which keeps an event's index
// valid for good.
struct SimKeyboardTap::Shared {
  mutable std::mutex mu;
  mutable std::condition_variable answered_cv;
  // Raw pointers that own nothing; each port erases itself here in its destructor.
  std::vector<SimTapPort*> ports;  // creation order
  std::vector<SimTapAnswer> answers;
  std::vector<bool> done;  // per answer
  size_t answered = 0;
  uint64_t key_downs = 0;
  bool refuse = false;
  bool can_swallow = true;
  bool reports_fn = true;

  // Needs mu held and exactly one call per index: answered goes up each time, and wait_answered
  // compares it with the number of slots.
  void answer_locked(size_t index, std::optional<TapVerdict> verdict, std::chrono::nanoseconds took,
                     std::chrono::nanoseconds cpu = {}) {
    answers[index].verdict = verdict;
    answers[index].callback_time = took;
    answers[index].callback_cpu_time = cpu;
    done[index] = true;
    ++answered;
    answered_cv.notify_all();
  }
};

class SimTapPort final : public TapPort {
 public:
  SimTapPort(std::shared_ptr<SimKeyboardTap::Shared> shared, uint64_t mask, TapCallback callback, void* context)
      : shared_(std::move(shared)), mask_(mask), callback_(callback), context_(context) {}

  // Invalidating first answers the events still queued, so nobody waits on them. It signals run()
  // but does not wait for it, so run() must have returned before the port is destroyed.
  ~SimTapPort() override {
    invalidate();
    std::lock_guard lock(shared_->mu);
    std::erase(shared_->ports, this);
  }

  void enable(bool on) override {
    std::lock_guard lock(shared_->mu);
    // Once invalidated, a port cannot be switched on again.
    enabled_ = on && !invalid_;
  }
  bool is_enabled() const override {
    std::lock_guard lock(shared_->mu);
    return enabled_;
  }
  void invalidate() override {
    std::lock_guard lock(shared_->mu);
    invalid_ = true;
    enabled_ = false;
    stop_locked();
  }
  // Final: stopped_ is never cleared, so a later run() returns at once and post() refuses new
  // jobs.
  void stop() override {
    std::lock_guard lock(shared_->mu);
    stop_locked();
  }

  bool post(std::function<void()> job) override {
    std::lock_guard lock(shared_->mu);
    if (stopped_) return false;
    queue_.push_back(Item{std::move(job), {}, 0});
    cv_.notify_one();
    return true;
  }

  // Serves jobs and events in one queue, in arrival order, on the calling thread until the port is
  // stopped.
  void run() override {
    std::unique_lock lock(shared_->mu);
    running_ = !stopped_;
    while (!stopped_) {
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_) break;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (item.job) {
        // The job runs unlocked because it may call post(), enable() or stop() on this port, which
        // take the same mutex.
        lock.unlock();
        item.job();
        lock.lock();
        continue;
      }
      serve_locked(lock, item);
    }
    running_ = false;
  }

  // With the shared lock held.
  bool takes(TapEventType type) const { return enabled_ && running_ && !stopped_ && mask_wants(mask_, type); }
  void queue_event_locked(const TapEvent& event, size_t index) {
    queue_.push_back(Item{{}, event, index});
    cv_.notify_one();
  }

 private:
  // An item with a job is a posted call; one without is a fed event, and only then do event and
  // index count.
  struct Item {
    std::function<void()> job;
    TapEvent event;
    size_t index;
  };

  void serve_locked(std::unique_lock<std::mutex>& lock, const Item& item) {
    // The tap may have been switched off since the event was queued. The event then ends
    // unanswered and is not offered to an older tap.
    if (!enabled_) {
      shared_->answer_locked(item.index, std::nullopt, {});
      return;
    }
    // The item was already taken off the queue, so a stop during the callback does not answer it a
    // second time.
    lock.unlock();
    const auto cpu_start = thread_cpu_now();
    const auto start = std::chrono::steady_clock::now();
    TapVerdict verdict = callback_(context_, item.event);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto cpu = thread_cpu_now() - cpu_start;
    lock.lock();
    // Read after the callback, so a listen-only keyboard records Pass whatever the callback
    // wanted.
    if (!shared_->can_swallow) verdict = TapVerdict::Pass;
    shared_->answer_locked(item.index, verdict, took, cpu);
  }

  void stop_locked() {
    stopped_ = true;
    // Queued events get an empty verdict so that waiters wake up; queued jobs are dropped without
    // running.
    for (const auto& item : queue_) {
      if (!item.job) shared_->answer_locked(item.index, std::nullopt, {});
    }
    queue_.clear();
    cv_.notify_all();
  }

  std::shared_ptr<SimKeyboardTap::Shared> shared_;
  uint64_t mask_;
  TapCallback callback_;
  void* context_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool enabled_ = false;
  bool invalid_ = false;
  bool running_ = false;
  bool stopped_ = false;
};

SimKeyboardTap::SimKeyboardTap() : shared_(std::make_shared<Shared>()) {}
SimKeyboardTap::~SimKeyboardTap() = default;

bool SimKeyboardTap::can_swallow() const {
  std::lock_guard lock(shared_->mu);
  return shared_->can_swallow;
}

std::unique_ptr<TapPort> SimKeyboardTap::create_tap(uint64_t mask, TapCallback callback, void* context) {
  std::lock_guard lock(shared_->mu);
  if (shared_->refuse || callback == nullptr) return nullptr;
  auto port = std::make_unique<SimTapPort>(shared_, mask, callback, context);
  shared_->ports.push_back(port.get());
  return port;
}

uint64_t SimKeyboardTap::key_down_counter() const {
  std::lock_guard lock(shared_->mu);
  return shared_->key_downs;
}

void SimKeyboardTap::feed(const TapEvent& event) {
  std::lock_guard lock(shared_->mu);
  const size_t index = shared_->answers.size();
  shared_->answers.push_back(SimTapAnswer{event, std::nullopt, {}});
  shared_->done.push_back(false);
  // Counts key-downs even when no tap takes them.
  if (event.type == TapEventType::KeyDown) ++shared_->key_downs;
  // The newest tap sits at the head of the chain.
  for (auto it = shared_->ports.rbegin(); it != shared_->ports.rend(); ++it) {
    if ((*it)->takes(event.type)) {
      (*it)->queue_event_locked(event, index);
      // Only one tap gets the event; older ones are not asked.
      return;
    }
  }
  shared_->answer_locked(index, std::nullopt, {});
}

std::optional<SimTapAnswer> SimKeyboardTap::feed_and_wait(const TapEvent& event, std::chrono::milliseconds limit) {
  size_t index = 0;
  {
    std::lock_guard lock(shared_->mu);
    index = shared_->answers.size();
  }
  feed(event);
  std::unique_lock lock(shared_->mu);
  // Nullopt means the limit ran out, while an answer with an empty verdict means no callback
  // judged the event. Called on the thread that serves the event, this would wait out the whole
  // limit.
  const bool done = shared_->answered_cv.wait_for(lock, limit, [&] { return shared_->done[index]; });
  if (!done) return std::nullopt;
  return shared_->answers[index];
}

void SimKeyboardTap::refuse_taps(bool refuse) {
  std::lock_guard lock(shared_->mu);
  shared_->refuse = refuse;
}

void SimKeyboardTap::set_can_swallow(bool can) {
  std::lock_guard lock(shared_->mu);
  shared_->can_swallow = can;
}

bool SimKeyboardTap::reports_fn() const {
  std::lock_guard lock(shared_->mu);
  return shared_->reports_fn;
}

void SimKeyboardTap::set_reports_fn(bool reports) {
  std::lock_guard lock(shared_->mu);
  shared_->reports_fn = reports;
}

std::vector<SimTapAnswer> SimKeyboardTap::answers() const {
  std::lock_guard lock(shared_->mu);
  return shared_->answers;
}

size_t SimKeyboardTap::live_taps() const {
  std::lock_guard lock(shared_->mu);
  return shared_->ports.size();
}

size_t SimKeyboardTap::enabled_taps() const {
  std::lock_guard lock(shared_->mu);
  // DisabledByTimeout passes every mask, so takes() here tests just enabled, running and not
  // stopped.
  return static_cast<size_t>(std::count_if(shared_->ports.begin(), shared_->ports.end(),
                                           [](SimTapPort* p) { return p->takes(TapEventType::DisabledByTimeout); }));
}

bool SimKeyboardTap::wait_answered(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mu);
  // With nothing fed, 0 equals 0 and the wait succeeds at once.
  return shared_->answered_cv.wait_for(lock, limit, [&] { return shared_->answered == shared_->answers.size(); });
}

}  // namespace brindor::platform::sim
