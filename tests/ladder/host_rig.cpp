/*
 * Gives each test a simulated platform and a running shell, then on request a sidecar with its
 * supervisor and retry host. Status events are collected as text and, like the telemetry entries,
 * kept behind a mutex and handed out as copies, so a test can read them while more arrive.
 * start_sidecar needs the shell that SetUp started.
 */
#include "host_rig.h"

#include <fmt/format.h>

#include "inference/sidecar_env.h"

namespace brindor::ladder::test {

void RecordingTelemetry::record_error(std::string_view code, const std::optional<std::string>& backend) {
  std::lock_guard lock(mu_);
  // A missing backend is written as a dash, so entries keep the same number of words.
  entries_.push_back(fmt::format("error {} {}", code, backend.value_or("-")));
}

void RecordingTelemetry::record_clip_guard_failure(core::state::GuardCause cause, const std::optional<std::string>& backend,
                                                   std::string_view fallback) {
  std::lock_guard lock(mu_);
  entries_.push_back(fmt::format("guard {} {} {}", core::state::cause_word(cause), backend.value_or("-"), fallback));
}

std::vector<std::string> RecordingTelemetry::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

void HostRig::SetUp() {
  platform = std::shared_ptr<platform::Platform>(platform::Platform::make_sim());
  shell::Builder builder;
  builder.manage(platform).manage(runtime);
  shell.build(builder);
  shell.start();
  shell.handle().listen(std::string(inference::kInferenceStatusEvent), [this](const shell::Event& e) {
    std::lock_guard lock(mu_);
    statuses_.push_back(e.payload.text());
  });
}

void HostRig::TearDown() {
  // The sidecar goes first, while the shell still runs; it is null when the test never started
  // one.
  if (sidecar) sidecar->shutdown();
  shell.stop();
}

void HostRig::start_sidecar(const std::filesystem::path& bin, bool stepped_clock) {
  sidecar = make(bin, stepped_clock);
  supervisor = std::make_shared<inference::Supervisor>(
      shell.handle(), sidecar, runtime, nullptr,
      [p = platform] { return inference::build_inference_env(*p->system_facts); });
  host = std::make_shared<app::hosts::AppRetryHost>(shell.handle(), sidecar, supervisor, runtime);
  // Installed before the spawn, so that even an early exit is watched for.
  supervisor->install_exit_monitor();
  ASSERT_TRUE(spawn(*sidecar).has_value());
  ASSERT_TRUE(sidecar->wait_ready().has_value()) << log.dump();
}

std::vector<std::string> HostRig::statuses() const {
  std::lock_guard lock(mu_);
  return statuses_;
}

}  // namespace brindor::ladder::test
