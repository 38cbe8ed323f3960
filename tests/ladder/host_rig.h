#pragma once
// A shell with the application's retry host over a real sidecar process (the
// test stand-in by default) and its supervisor, and the events and telemetry
// the supervision leaves behind.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/hosts/app_retry_host.h"
#include "dictation/take_host.h"
#include "inference/supervisor.h"
#include "platform/platform.h"
#include "shell_fixture.h"
#include "sidecar_fixture.h"

namespace brindor::ladder::test {

using namespace std::chrono_literals;

// Every guard failure and error code the supervision records.
class RecordingTelemetry final : public dictation::TakeTelemetry {
 public:
  void record_dictation_outcome(dictation::DictationOutcome, const std::optional<std::string>&,
                                const std::optional<dictation::PerfSample>&) override {}
  void record_error(std::string_view code, const std::optional<std::string>& backend) override;
  void record_guard_failure(const core::state::PendingGuardFailure&) override {}
  void record_clip_guard_failure(core::state::GuardCause cause, const std::optional<std::string>& backend,
                                 std::string_view fallback) override;
  void record_count(const history::ClipCount&, int64_t) override {}
  uint32_t dictionary_words() override { return 0; }
  std::vector<std::string> entries() const;  // "error <code> <backend>", "guard <cause> <backend> <fallback>"

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

class HostRig : public inference::test::SidecarTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A sidecar of `bin` under a supervisor, started and ready, and the retry host over both.
  void start_sidecar(const std::filesystem::path& bin, bool stepped_clock = false);
  // The "inference_status" payloads so far.
  std::vector<std::string> statuses() const;

  std::shared_ptr<platform::Platform> platform;
  shell::test::RunningShell shell;
  std::shared_ptr<inference::InferenceProcess> sidecar;
  std::shared_ptr<inference::Supervisor> supervisor;
  std::shared_ptr<app::hosts::AppRetryHost> host;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> statuses_;
};

inline const std::string kStarting = R"({"status":"starting","message":null})";
inline const std::string kRunning = R"({"status":"running","message":null})";

}  // namespace brindor::ladder::test
