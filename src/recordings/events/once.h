#pragma once
// A value stored once and read from any thread: the first set wins, a read
// before it sees nothing.
#include <atomic>
#include <mutex>
#include <optional>

namespace brindor::recordings::events {

template <class T>
class Once {
 public:
  // True when this call stored the value.
  bool set(T value) {
    bool stored = false;
    std::call_once(flag_, [&] {
      slot_.emplace(std::move(value));
      ready_.store(&*slot_, std::memory_order_release);
      stored = true;
    });
    return stored;
  }
  const T* get() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::once_flag flag_;
  std::optional<T> slot_;
  std::atomic<const T*> ready_{nullptr};
};

}  // namespace brindor::recordings::events
