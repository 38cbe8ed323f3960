#pragma once
// Installing the kept archive on the user's word, the failure record that
// lets the update card offer a report once per version and run, and the
// restart once no dictation and no meeting recording runs.
//
//   auto answer = apply::updater_apply(flow, facility, runtime, *restarter, "1.4.0");
//   restarter->restart_when_idle("restart");   // the Restart button
//
// updater::apply::Restarter (managed at setup, over app/updater_host) asks AppHandle::request_restart() once
// when idle; after the loop has ended run_shell starts the installed program through platform::Relauncher
// (execv; the sim records the call).
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/updater_facility.h"
#include "updater/updater_flow.h"
#include "util/json.h"
#include "util/runtime.h"

namespace brindor::updater::apply {

// The error answer of the download and the apply: {"kind", "reportable"}.
struct UpdaterFailure {
  std::string kind;
  bool reportable = false;
  util::OrderedJson json() const;
  bool operator==(const UpdaterFailure&) const = default;
};

// What the restart needs of the application.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool recorder_idle() const = 0;
  // Whether a meeting recording runs; none runs before meeting capture exists.
  virtual bool meeting_recording() const = 0;
  // Follows an event sent to any target for the rest of the run.
  virtual void listen(std::string event, std::function<void()> handler) = 0;
  // Starts `task` on a thread of its own; false when none could be started.
  virtual bool spawn(std::function<void()> task) = 0;
  // Ends the run in order and starts the installed program again.
  virtual void restart() = 0;
};

// Restarts the application at most once per run, when it is idle.
class Restarter : public std::enable_shared_from_this<Restarter> {
 public:
  explicit Restarter(std::shared_ptr<Host> host) : host_(std::move(host)) {}
  // Restarts now when idle, else on the first "state_changed" or
  // "recordings_live_state" that finds the application idle. `reason`
  // prefixes the log lines ("updater", "restart").
  void restart_when_idle(const std::string& reason);
  bool idle() const;
  Host& host() const { return *host_; }

 private:
  void restart_if_idle(const std::string& reason);
  std::shared_ptr<Host> host_;
  std::atomic<bool> restarting_{false};
};

// Records an install failure of `version`: reportable the first time and
// while its report has not gone out, never after.
UpdaterFailure install_failed(flow::UpdaterFlow& flow, const std::string& version, std::string_view stage,
                              std::string_view code);

// "io_<Kind>", "extract_path", "binary_not_found" or "install_other".
std::string install_failure_code(const shell::InstallError& error);

// Whether the bytes are still those the download verified.
bool archive_unchanged(std::string_view bytes, const flow::Ready& ready);

// Null on success (the restart follows when idle), or the failure.
std::expected<void, UpdaterFailure> updater_apply(flow::UpdaterFlow& flow, const shell::UpdaterFacility& facility,
                                                  util::Runtime& runtime, Restarter& restarter,
                                                  const std::string& version);

}  // namespace brindor::updater::apply
