#pragma once
// The registry of takes of one kind: at most one take, its window, its
// microphone claim, whether its capture runs and whether it was cancelled
// before that. Every operation holds the registry's lock for its duration;
// the claim is the shared owner cell's compare-and-swap, so takes and the
// other microphone owners exclude each other without a common lock.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/capture_owner.h"

namespace brindor::feedback {

enum class RecordError { Busy, Microphone, Empty, Transcribe, NotRecording, Cancelled };
std::string_view kind_word(RecordError error);  // "busy", ..., "not_recording", "cancelled"
// {"kind":"busy"}
std::string error_json(RecordError error);

// What became of a take once its capture answered.
enum class Started { Running, Cancelled, Microphone };

class Takes {
 public:
  // Cancels the running capture (the audio thread drops it without output).
  using CancelCapture = std::function<void()>;

  explicit Takes(dictation::capture_owner::Owner owner) : owner_(owner) {}

  // Claims the microphone, then refuses while the recorder is not idle or a
  // calibration runs; the claim is released with a refusal.
  std::expected<uint64_t, RecordError> begin(std::optional<std::string> window, bool recorder_idle, bool calibration);
  Started started(uint64_t id, bool capture_ok, const CancelCapture& cancel_capture);
  // Whether a take existed: a running one is cancelled, an opening one asked to cancel.
  bool cancel(const CancelCapture& cancel_capture);
  // Ends the running take `id`; whether it did.
  bool expire(uint64_t id, const CancelCapture& cancel_capture);
  // cancel() when the take was begun by this window.
  bool window_gone(std::string_view window, const CancelCapture& cancel_capture);
  // Takes the running take out for its stop, with its claim; none when no take runs.
  std::optional<dictation::capture_owner::Lease> take_for_stop();
  // A take is begun or running.
  bool busy() const;

 private:
  struct Slot {
    std::optional<std::string> window;
    dictation::capture_owner::Lease lease;
    uint64_t id = 0;
  };
  bool cancel_locked(const CancelCapture& cancel_capture);

  const dictation::capture_owner::Owner owner_;
  mutable std::mutex mu_;
  std::optional<Slot> slot_;
  bool started_ = false;
  bool cancel_requested_ = false;
  std::atomic<uint64_t> counter_{0};
};

}  // namespace brindor::feedback
