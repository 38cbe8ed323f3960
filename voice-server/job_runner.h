#pragma once
// Blocking work (decoding, copying models) runs on a thread of its own, so
// that the network threads stay free and a long job never queues behind
// another. The runner owns those threads: a stop waits for them and joins
// them, so nothing a job holds outlives the server it belongs to.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "util/thread.h"

namespace brindor::voice_server {

class JobRunner {
 public:
  JobRunner() = default;
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;
  ~JobRunner() { join_all(); }

  void join_all();
  void run(std::function<void()> job);
  // True when every job ended within the limit; the ended ones are joined.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  static void run_guarded(std::function<void()>& job);
  // A finished thread has only its exit left, so the join is short.
  void join_finished(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable idle_;
  std::map<uint64_t, util::JoinHandle> threads_;
  std::vector<uint64_t> finished_;
  uint64_t next_id_ = 0;
};

}  // namespace brindor::voice_server
