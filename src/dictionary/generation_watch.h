#pragma once
// The engine-generation watch: one sender, any number of receivers, and only
// the newest value kept. A receiver that was busy sees just the latest value;
// it can wait for a value it has not seen yet, and learns when the sender is
// gone.
//
// Thread-safe: send, subscribe and every receiver call may run on any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace brindor::dictionary {

namespace detail {
struct WatchState {
  std::mutex mu;
  std::condition_variable changed;
  int64_t value = 0;
  uint64_t version = 0;
  bool sender_alive = true;
};
}  // namespace detail

class GenerationReceiver {
 public:
  // Blocks until a value this receiver has not seen is held (true), or the
  // sender is gone and nothing unseen remains (false).
  bool wait_changed();
  // As wait_changed, giving up after the timeout (nullopt).
  std::optional<bool> wait_changed_for(std::chrono::milliseconds timeout);
  bool has_changed() const;
  // The newest value, marked as seen.
  int64_t borrow_and_update();
  // The newest value, seen mark unchanged.
  int64_t borrow() const;

 private:
  friend class GenerationSender;
  GenerationReceiver(std::shared_ptr<detail::WatchState> state, uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}
  std::shared_ptr<detail::WatchState> state_;
  uint64_t seen_;
};

class GenerationSender {
 public:
  explicit GenerationSender(int64_t initial);
  GenerationSender(const GenerationSender&) = delete;
  GenerationSender& operator=(const GenerationSender&) = delete;
  ~GenerationSender();  // receivers then see the sender as gone

  // Replaces the held value and wakes every waiting receiver.
  void send(int64_t value);
  int64_t current() const;
  // A receiver that counts the value held now as already seen.
  GenerationReceiver subscribe() const;

 private:
  std::shared_ptr<detail::WatchState> state_;
};

}  // namespace brindor::dictionary
