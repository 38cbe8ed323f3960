#pragma once
// Channels between threads.
//
// BoundedChannel<T>: a fixed-capacity FIFO whose storage is allocated once, so
// try_send never allocates and never blocks (a device callback may call it).
// Make one with make_bounded<T>(capacity): it answers a Sender (copyable; the
// channel closes when the last Sender is gone) and a Receiver (move-only).
// Receivers see every value sent before the close, then nullopt.
// make_unbounded<T>() answers the same ends over a channel that grows instead
// of refusing: no send on it fails for room or waits, but a send may
// allocate, so no device callback may send on one.
//
// Oneshot<T>: one value, once. make_oneshot<T>() answers a OneshotSender and a
// OneshotReceiver; a sender dropped without sending closes the channel.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brindor::util {

enum class SendError { Full, Closed };
enum class RecvError { Timeout, Closed };

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity, bool grows = false) : slots_(capacity == 0 ? 1 : capacity), grows_(grows) {}

  // Never blocks; drops the value when the channel is full or closed.
  std::optional<SendError> try_send(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || receiver_gone_) return SendError::Closed;
    if (full_locked()) return SendError::Full;
    push_locked(std::move(value));
    return std::nullopt;
  }

  // As try_send, and it does not wait for the lock either: a channel another
  // thread keeps busy past a few attempts counts as full. For callbacks in
  // the system's input path, which must not be descheduled behind a reader.
  std::optional<SendError> try_send_no_wait(T value) {
    std::unique_lock lock(mu_, std::defer_lock);
    for (int attempt = 0; !lock.try_lock(); ++attempt) {
      if (attempt == kNoWaitAttempts) return SendError::Full;
    }
    if (closed_ || receiver_gone_) return SendError::Closed;
    if (full_locked()) return SendError::Full;
    push_locked(std::move(value));
    return std::nullopt;
  }

  // As try_send, but `value` is moved from only when it was queued, so the
  // caller keeps what a full (or closed) channel refused.
  std::optional<SendError> try_send_keep(T& value) {
    std::lock_guard lock(mu_);
    if (closed_ || receiver_gone_) return SendError::Closed;
    if (full_locked()) return SendError::Full;
    push_locked(std::move(value));
    return std::nullopt;
  }

  // Blocks while full; fails only when the channel is closed.
  std::optional<SendError> send(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || receiver_gone_ || !full_locked(); });
    if (closed_ || receiver_gone_) return SendError::Closed;
    push_locked(std::move(value));
    return std::nullopt;
  }

  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || count_ > 0; });
    if (count_ == 0) return std::nullopt;
    return pop_locked();
  }

  template <class Rep, class Period>
  std::pair<std::optional<T>, std::optional<RecvError>> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    bool ready = not_empty_.wait_for(lock, timeout, [&] { return closed_ || count_ > 0; });
    if (count_ > 0) return {pop_locked(), std::nullopt};
    return {std::nullopt, ready ? RecvError::Closed : RecvError::Timeout};
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mu_);
    if (count_ == 0) return std::nullopt;
    return pop_locked();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  void receiver_dropped() {
    {
      std::lock_guard lock(mu_);
      receiver_gone_ = true;
    }
    not_full_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  size_t len() const {
    std::lock_guard lock(mu_);
    return count_;
  }

  size_t capacity() const { return slots_.size(); }

 private:
  bool full_locked() const { return !grows_ && count_ == slots_.size(); }

  void push_locked(T value) {
    if (count_ == slots_.size()) grow_locked();
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
    ++count_;
    not_empty_.notify_one();
  }

  T pop_locked() {
    T value = std::move(*slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    not_full_.notify_one();
    return value;
  }

  // Twice the room, the queued values first and in order.
  void grow_locked() {
    std::vector<std::optional<T>> larger(slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(larger);
    head_ = 0;
  }

  static constexpr int kNoWaitAttempts = 64;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::vector<std::optional<T>> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool closed_ = false;
  bool receiver_gone_ = false;
  const bool grows_;
};

// Keeps the count of live senders; the last one closes the channel.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(std::shared_ptr<BoundedChannel<T>> chan, std::shared_ptr<void> token)
      : chan_(std::move(chan)), token_(std::move(token)) {}

  std::optional<SendError> try_send(T value) const {
    return chan_ ? chan_->try_send(std::move(value)) : std::optional(SendError::Closed);
  }
  std::optional<SendError> send(T value) const {
    return chan_ ? chan_->send(std::move(value)) : std::optional(SendError::Closed);
  }
  std::optional<SendError> try_send_no_wait(T value) const {
    return chan_ ? chan_->try_send_no_wait(std::move(value)) : std::optional(SendError::Closed);
  }
  std::optional<SendError> try_send_keep(T& value) const {
    return chan_ ? chan_->try_send_keep(value) : std::optional(SendError::Closed);
  }
  explicit operator bool() const { return chan_ != nullptr; }
  void reset() { chan_.reset(); token_.reset(); }

 private:
  std::shared_ptr<BoundedChannel<T>> chan_;
  std::shared_ptr<void> token_;  // its deleter closes the channel
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<BoundedChannel<T>> chan) : chan_(std::move(chan)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      chan_ = std::move(other.chan_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { drop(); }

  std::optional<T> recv() { return chan_ ? chan_->recv() : std::nullopt; }
  std::optional<T> try_recv() { return chan_ ? chan_->try_recv() : std::nullopt; }
  template <class Rep, class Period>
  std::pair<std::optional<T>, std::optional<RecvError>> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!chan_) return {std::nullopt, RecvError::Closed};
    return chan_->recv_for(timeout);
  }
  explicit operator bool() const { return chan_ != nullptr; }

 private:
  void drop() {
    if (chan_) chan_->receiver_dropped();
    chan_.reset();
  }
  std::shared_ptr<BoundedChannel<T>> chan_;
};

namespace detail {
template <class T>
std::pair<Sender<T>, Receiver<T>> ends_of(std::shared_ptr<BoundedChannel<T>> chan) {
  std::weak_ptr<BoundedChannel<T>> weak = chan;
  std::shared_ptr<void> token(nullptr, [weak](void*) {
    if (auto c = weak.lock()) c->close();
  });
  return {Sender<T>(chan, std::move(token)), Receiver<T>(chan)};
}
}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded(size_t capacity) {
  return detail::ends_of(std::make_shared<BoundedChannel<T>>(capacity));
}

// `initial` is only the first room: the channel doubles whenever it is full.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded(size_t initial = 64) {
  return detail::ends_of(std::make_shared<BoundedChannel<T>>(initial, true));
}

template <class T>
struct OneshotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;
};

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<OneshotState<T>> st) : st_(std::move(st)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      st_ = std::move(other.st_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { close(); }

  // Answers false when this sender was already used.
  bool send(T value) {
    if (!st_) return false;
    {
      std::lock_guard lock(st_->mu);
      if (st_->closed) return false;
      st_->value.emplace(std::move(value));
      st_->closed = true;
    }
    st_->cv.notify_all();
    st_.reset();
    return true;
  }

 private:
  void close() {
    if (!st_) return;
    {
      std::lock_guard lock(st_->mu);
      st_->closed = true;
    }
    st_->cv.notify_all();
    st_.reset();
  }
  std::shared_ptr<OneshotState<T>> st_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<OneshotState<T>> st) : st_(std::move(st)) {}

  // nullopt when the sender went away without sending.
  std::optional<T> wait() {
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->closed; });
    return take_locked();
  }

  template <class Rep, class Period>
  std::pair<std::optional<T>, std::optional<RecvError>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(st_->mu);
    if (!st_->cv.wait_for(lock, timeout, [&] { return st_->closed; })) return {std::nullopt, RecvError::Timeout};
    auto v = take_locked();
    if (!v) return {std::nullopt, RecvError::Closed};
    return {std::move(v), std::nullopt};
  }

 private:
  std::optional<T> take_locked() {
    std::optional<T> out = std::move(st_->value);
    st_->value.reset();
    return out;
  }
  std::shared_ptr<OneshotState<T>> st_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

}  // namespace brindor::util
