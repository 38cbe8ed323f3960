/*
 * Runs jobs on a fixed set of threads that all receive from one bounded queue. The queue, the stop
 * flag and the worker ids live in Shared, which each worker co-owns, so they stay valid even when
 * the pool object goes first. Destruction raises the flag, closes the queue and then joins or
 * detaches the workers.
 */
#include "shell/bounded_pool.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "util/channel.h"
#include "util/fatal.h"
#include "util/log.h"

namespace brindor::shell {

namespace {
constexpr std::string_view kTarget = "brindor::shell::bounded_pool";
constexpr std::string_view kSpawnFailed = "failed to spawn thread";
}  // namespace

struct BoundedPool::Shared {
  explicit Shared(size_t capacity) : queue(capacity) {}
  util::BoundedChannel<std::function<void()>> queue;
  std::atomic<bool> stopping{false};
  std::mutex ids_mu;
  std::vector<std::thread::id> worker_ids;

  bool is_worker(std::thread::id id) {
    std::lock_guard lock(ids_mu);
    return std::find(worker_ids.begin(), worker_ids.end(), id) != worker_ids.end();
  }
};

namespace {

void work(const std::shared_ptr<BoundedPool::Shared>& shared) {
  {
    // The id is recorded before the first job is taken, so a job that destroys the pool is sure to
    // be recognised as running on a worker.
    std::lock_guard lock(shared->ids_mu);
    shared->worker_ids.push_back(std::this_thread::get_id());
  }
  while (auto job = shared->queue.recv()) {
    if (shared->stopping.load()) continue;  // drop what is left
    try {
      (*job)();
    } catch (const std::exception& e) {
      util::log::error(kTarget, "pool: a job ended with an exception: {}", e.what());
    } catch (...) {
      util::log::error(kTarget, "pool: a job ended with an exception");
    }
  }
}

}  // namespace

// Zero threads or zero capacity is raised to 1.
BoundedPool::BoundedPool(std::string name, size_t threads, size_t queue_capacity)
    : shared_(std::make_shared<Shared>(queue_capacity == 0 ? 1 : queue_capacity)) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    auto worker = util::spawn_named(fmt::format("{}-{}", name, i), [shared = shared_] { work(shared); });
    if (!worker) util::fatal(kSpawnFailed);
    workers_.push_back(std::move(*worker));
  }
}

BoundedPool::~BoundedPool() {
  // The flag goes up before the queue closes, so a worker that receives a leftover job after the
  // close drops it instead of running it.
  shared_->stopping.store(true);
  shared_->queue.close();
  const bool on_own_worker = shared_->is_worker(std::this_thread::get_id());
  for (auto& worker : workers_) {
    // A worker cannot join itself; detached workers keep the shared state
    // alive through their own references and end after their current job.
    if (on_own_worker) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

bool BoundedPool::try_submit(std::function<void()> job) {
  if (shared_->stopping.load()) return false;
  // try_send hands back a value when it did not take the job, so an empty result means accepted.
  return !shared_->queue.try_send(std::move(job)).has_value();
}

}  // namespace brindor::shell
