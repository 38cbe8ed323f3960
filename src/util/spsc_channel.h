#pragma once
// A channel between one producer and one consumer whose producer side never
// locks, waits, allocates or enters the kernel: for device callbacks that
// must not be held up by the thread they feed. The slots are allocated once;
// a full channel refuses the value (the caller keeps it). The consumer that
// waits for a value naps in short slices instead of being woken, so the
// producer makes no system call; a value waits at most one slice.
// `close` is an owner's: values still queued are received first, then Closed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "util/channel.h"

namespace brindor::util {

template <class T>
class SpscChannel {
 public:
  static constexpr std::chrono::milliseconds kNap{10};

  explicit SpscChannel(size_t capacity) : slots_(capacity + 1) {}
  SpscChannel(const SpscChannel&) = delete;
  SpscChannel& operator=(const SpscChannel&) = delete;

  // Producer: queues `value` (moved from only then); false when full or closed.
  bool try_send(T& value) {
    if (closed_.load(std::memory_order_acquire)) return false;
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t next = (tail + 1) % slots_.size();
    if (next == head_.load(std::memory_order_acquire)) return false;
    slots_[tail] = std::move(value);
    tail_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer: a value without waiting.
  std::optional<T> try_recv() {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<T> value(std::move(slots_[head]));
    head_.store((head + 1) % slots_.size(), std::memory_order_release);
    return value;
  }

  // Consumer: waits up to `timeout` for a value; Closed once closed and drained.
  std::pair<std::optional<T>, std::optional<RecvError>> recv_for(std::chrono::nanoseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto value = try_recv()) return {std::move(value), std::nullopt};
      if (closed_.load(std::memory_order_acquire)) {
        if (auto last = try_recv()) return {std::move(last), std::nullopt};
        return {std::nullopt, RecvError::Closed};
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return {std::nullopt, RecvError::Timeout};
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kNap, until - now));
    }
  }

  void close() { closed_.store(true, std::memory_order_release); }
  bool is_closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  std::vector<T> slots_;  // one spare slot tells full from empty
  alignas(64) std::atomic<size_t> head_{0};  // the consumer's
  alignas(64) std::atomic<size_t> tail_{0};  // the producer's
  std::atomic<bool> closed_{false};
};

}  // namespace brindor::util
