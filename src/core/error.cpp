/*
 * Turns an error into one line of text: a prefix chosen by its kind, followed by the detail.
 */
#include "core/error.h"

#include <fmt/format.h>

namespace brindor::core::error {

std::string ClientError::display() const {
  switch (kind) {
    case Kind::Audio: return fmt::format("audio device error: {}", detail);
    case Kind::Transport: return fmt::format("transport error: {}", detail);
    case Kind::Paste: return fmt::format("paste error: {}", detail);
    case Kind::State: return fmt::format("state error: {}", detail);
    case Kind::Backend: return fmt::format("backend error: {}", detail);
    case Kind::CloudSlow: return fmt::format("Cohere is slow right now: {}", detail);
    case Kind::OnDeviceStopped:
      return fmt::format("on-device transcription was stopped ({}): {}", core::state::cause_word(cause), detail);
    case Kind::ModelNotInstalled: return fmt::format("model not installed: {}", detail);
    case Kind::EngineNotRunning: return fmt::format("transcription engine is not running: {}", detail);
    // The detail is ignored here, so text placed in it would not be seen.
    case Kind::NoMicrophone: return "no microphone available";
    case Kind::Other: return detail;
  }
  // Reached only when kind holds a value outside the enumeration; without a default label,
  // compiler warnings can still point out a new kind that has no case.
  return detail;
}

}  // namespace brindor::core::error
