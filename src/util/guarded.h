#pragma once
// One value behind its own lock, for a slot that several threads set and take.
#include <mutex>
#include <optional>
#include <utility>

namespace brindor::util {

template <class T>
class Guarded {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(std::optional<T> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // The value moved out, leaving the slot empty, under one lock.
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }
  // The same, only when the value is there and `pred` holds for it.
  template <class Pred>
  std::optional<T> take_if(Pred pred) {
    std::lock_guard lock(mu_);
    if (!value_ || !pred(*value_)) return std::nullopt;
    return std::exchange(value_, std::nullopt);
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

}  // namespace brindor::util
