#pragma once
// A fixed set of worker threads over a bounded queue. try_submit never blocks
// and never starts a thread: when every worker is busy and the queue is full
// the job is refused and the caller answers for it.
//
// Destruction lets each worker finish its current job and drops the queued
// ones (their captured state is destroyed, which answers any reply handle
// they hold). A pool destroyed from one of its own workers detaches its
// workers instead of joining them.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/thread.h"

namespace brindor::shell {

class BoundedPool {
 public:
  // Worker i is named "{name}-{i}". A worker that cannot start is fatal
  // ("failed to spawn thread").
  BoundedPool(std::string name, size_t threads, size_t queue_capacity);
  ~BoundedPool();
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  bool try_submit(std::function<void()> job);
  size_t thread_count() const { return workers_.size(); }

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<util::JoinHandle> workers_;
};

}  // namespace brindor::shell
