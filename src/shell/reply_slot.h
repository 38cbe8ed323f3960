#pragma once
// The shared core of a one-shot reply (Responder, UriResponder): the first
// answer wins and reaches the sink once; later answers are refused.
//
// A reply handle that is destroyed unanswered answers the slot's fallback
// itself, so a page never waits forever. While someone holds the slot
// (hold/release), such a fallback waits for the last release: the holder may
// still answer with something better, as the shell does when a handler throws.
#include <functional>
#include <mutex>
#include <utility>

namespace brindor::shell::detail {

template <class T>
class ReplySlot {
 public:
  using Sink = std::function<void(T)>;
  using Fallback = std::function<T()>;

  ReplySlot(Sink sink, Fallback fallback) : sink_(std::move(sink)), fallback_(std::move(fallback)) {}

  bool answer(T value) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      if (answered_) return false;
      answered_ = true;
      sink = std::move(sink_);
    }
    if (sink) sink(std::move(value));
    return true;
  }

  bool answered() const {
    std::lock_guard lock(mu_);
    return answered_;
  }

  void hold() {
    std::lock_guard lock(mu_);
    ++holds_;
  }

  void release() {
    bool fall_back = false;
    {
      std::lock_guard lock(mu_);
      --holds_;
      fall_back = holds_ == 0 && abandoned_ && !answered_;
    }
    if (fall_back) answer(fallback_());
  }

  // The reply handle went away.
  void abandon() {
    {
      std::lock_guard lock(mu_);
      if (answered_) return;
      abandoned_ = true;
      if (holds_ > 0) return;
    }
    answer(fallback_());
  }

 private:
  mutable std::mutex mu_;
  Sink sink_;
  Fallback fallback_;
  bool answered_ = false;
  bool abandoned_ = false;
  int holds_ = 0;
};

// A reply handle over a slot: move-only; abandons the slot when destroyed.
template <class T>
class ReplyHandle {
 public:
  ReplyHandle(typename ReplySlot<T>::Sink sink, typename ReplySlot<T>::Fallback fallback)
      : slot_(std::make_shared<ReplySlot<T>>(std::move(sink), std::move(fallback))) {}
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept {
    if (this != &other) {
      if (slot_) slot_->abandon();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    if (slot_) slot_->abandon();
  }

  bool answer(T value) { return slot_ && slot_->answer(std::move(value)); }
  bool answered() const { return !slot_ || slot_->answered(); }
  const std::shared_ptr<ReplySlot<T>>& slot() const { return slot_; }

 private:
  std::shared_ptr<ReplySlot<T>> slot_;
};

// Holds a slot for its lifetime (see ReplySlot).
template <class T>
class SlotHold {
 public:
  explicit SlotHold(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {
    if (slot_) slot_->hold();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() {
    if (slot_) slot_->release();
  }
  bool answer(T value) { return slot_ && slot_->answer(std::move(value)); }

 private:
  std::shared_ptr<ReplySlot<T>> slot_;
};

}  // namespace brindor::shell::detail
