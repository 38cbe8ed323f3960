/*
 * Holds at most one take in a slot and moves it through its states: begin() fills the slot while
 * the microphone is still opening, started() marks the take running or drops it, and a stop, a
 * cancel or an expiry empties the slot. The claim lives in the slot, so emptying it gives the
 * microphone back unless take_for_stop() has moved the claim out first.
 */
#include "feedback/takes.h"

#include <fmt/format.h>

namespace brindor::feedback {

std::string_view kind_word(RecordError error) {
  switch (error) {
    case RecordError::Busy: return "busy";
    case RecordError::Microphone: return "microphone";
    case RecordError::Empty: return "empty";
    case RecordError::Transcribe: return "transcribe";
    case RecordError::NotRecording: return "not_recording";
    case RecordError::Cancelled: return "cancelled";
  }
  return "microphone";
}

std::string error_json(RecordError error) { return fmt::format(R"({{"kind":"{}"}})", kind_word(error)); }

std::expected<uint64_t, RecordError> Takes::begin(std::optional<std::string> window, bool recorder_idle,
                                                  bool calibration) {
  auto lease = dictation::capture_owner::claim(owner_);
  if (!lease) return std::unexpected(RecordError::Busy);
  if (!recorder_idle || calibration) return std::unexpected(RecordError::Busy);  // the lease goes with the refusal
  // Ids start at 1 and grow by one, so an expiry timer left from an earlier take matches no later
  // one.
  const uint64_t id = counter_.fetch_add(1) + 1;
  std::lock_guard lock(mu_);
  slot_.emplace(Slot{std::move(window), std::move(*lease), id});
  started_ = false;
  cancel_requested_ = false;
  return id;
}

Started Takes::started(uint64_t id, bool capture_ok, const CancelCapture& cancel_capture) {
  std::lock_guard lock(mu_);
  if (!slot_ || slot_->id != id || started_) {
    if (capture_ok) cancel_capture();
    return Started::Cancelled;
  }
  // A cancel during opening was only noted; it is carried out here, where it is known whether a
  // capture exists.
  if (cancel_requested_) {
    if (capture_ok) cancel_capture();
    slot_.reset();
    return Started::Cancelled;
  }
  if (capture_ok) {
    started_ = true;
    return Started::Running;
  }
  slot_.reset();
  return Started::Microphone;
}

// The caller holds mu_, which is not recursive: window_gone() must call this and not cancel().
bool Takes::cancel_locked(const CancelCapture& cancel_capture) {
  if (!slot_) return false;
  if (started_) {
    cancel_capture();
    slot_.reset();
    started_ = false;
  } else {
    // The slot stays filled, so busy() remains true and the claim is held until started() answers.
    cancel_requested_ = true;
  }
  return true;
}

bool Takes::cancel(const CancelCapture& cancel_capture) {
  std::lock_guard lock(mu_);
  return cancel_locked(cancel_capture);
}

bool Takes::expire(uint64_t id, const CancelCapture& cancel_capture) {
  std::lock_guard lock(mu_);
  if (!slot_ || slot_->id != id || !started_) return false;
  cancel_capture();
  slot_.reset();
  started_ = false;
  return true;
}

bool Takes::window_gone(std::string_view window, const CancelCapture& cancel_capture) {
  std::lock_guard lock(mu_);
  // A take begun without a window equals no window name and is left alone.
  if (!slot_ || slot_->window != window) return false;
  return cancel_locked(cancel_capture);
}

std::optional<dictation::capture_owner::Lease> Takes::take_for_stop() {
  std::lock_guard lock(mu_);
  if (!slot_ || !started_ || cancel_requested_) return std::nullopt;
  // Moved out before the reset, so the microphone stays claimed while the caller stops the
  // capture.
  auto lease = std::move(slot_->lease);
  slot_.reset();
  started_ = false;
  return lease;
}

bool Takes::busy() const {
  std::lock_guard lock(mu_);
  return slot_.has_value();
}

}  // namespace brindor::feedback
