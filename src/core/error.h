#pragma once
// The error type shared by the audio, transport, paste and pipeline code.
// Its display text is what reaches the web views and the logs.
#include <optional>
#include <string>
#include <variant>

#include "core/state.h"

namespace brindor::core::error {

struct ClientError {
  enum class Kind {
    Audio,
    Transport,
    Paste,
    State,
    Backend,
    CloudSlow,
    OnDeviceStopped,
    ModelNotInstalled,
    EngineNotRunning,
    NoMicrophone,
    Other,
  };

  Kind kind = Kind::Other;
  std::string detail;
  std::optional<std::string> engine;  // OnDeviceStopped only; never shown
  core::state::GuardCause cause = core::state::GuardCause::Timeout;  // OnDeviceStopped only
  // OnDeviceStopped from the client ceiling: whether the sidecar's stated
  // deadline was in force (false: the fallback ceiling); absent otherwise.
  std::optional<bool> sidecar_deadline;

  static ClientError audio(std::string d) { return {Kind::Audio, std::move(d)}; }
  static ClientError transport(std::string d) { return {Kind::Transport, std::move(d)}; }
  static ClientError paste(std::string d) { return {Kind::Paste, std::move(d)}; }
  static ClientError state(std::string d) { return {Kind::State, std::move(d)}; }
  static ClientError backend(std::string d) { return {Kind::Backend, std::move(d)}; }
  static ClientError cloud_slow(std::string d) { return {Kind::CloudSlow, std::move(d)}; }
  static ClientError on_device_stopped(std::string d, std::optional<std::string> engine, core::state::GuardCause cause) {
    return {Kind::OnDeviceStopped, std::move(d), std::move(engine), cause};
  }
  static ClientError model_not_installed(std::string d) { return {Kind::ModelNotInstalled, std::move(d)}; }
  static ClientError engine_not_running(std::string d) { return {Kind::EngineNotRunning, std::move(d)}; }
  static ClientError no_microphone() { return {Kind::NoMicrophone, {}}; }
  static ClientError other(std::string text) { return {Kind::Other, std::move(text)}; }

  std::string display() const;
};

}  // namespace brindor::core::error
