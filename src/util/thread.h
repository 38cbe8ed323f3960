#pragma once
// Long-lived threads start here, under the name the logs know them by.
// Linux keeps only 15 bytes of a thread name; the full name is logged.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace brindor::util {

struct SpawnError {
  int code = 0;
  std::string message;  // "spawn {name}: {strerror}"
};

struct ThreadOptions {
  size_t stack_size = 0;  // 0: the system default
};

// A started thread. Join or detach it; dropping a joinable handle detaches it.
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept;
  JoinHandle& operator=(JoinHandle&&) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle();

  bool joinable() const { return started_; }
  // Answers false when the thread's body ended with an exception.
  bool join();
  void detach();

 private:
  friend std::expected<JoinHandle, SpawnError> spawn_named(std::string, std::function<void()>, ThreadOptions);
  unsigned long thread_ = 0;  // pthread_t
  bool started_ = false;
  std::shared_ptr<bool> panicked_;
};

std::expected<JoinHandle, SpawnError> spawn_named(std::string name, std::function<void()> body,
                                                  ThreadOptions options = {});

// The calling thread's name as the kernel keeps it.
std::string current_thread_name();

}  // namespace brindor::util
