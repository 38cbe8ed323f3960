/*
 * Installs the archive held in the flow's `ready` slot and then has the application restarted.
 * updater_apply claims `busy`, takes the slot, reads the file, compares its hash with the one
 * stored in the slot and installs those same bytes. A failed read, hash or install goes through
 * install_failed, which decides whether the card may offer a report; the plain refusals leave no
 * record. After a success the Restarter waits until no recording runs.
 */
#include "updater/updater_apply.h"

#include <system_error>

#include "updater/updater_download.h"
#include "updater/updater_flow.h"
#include "util/io_kind.h"
#include "util/log.h"
#include "util/read_file.h"

namespace brindor::updater::apply {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindor::updater";
constexpr std::chrono::minutes kInstallTimeout{1};
constexpr std::string_view kStateChanged = "state_changed";
constexpr std::string_view kRecordingsLive = "recordings_live_state";

UpdaterFailure refusal(std::string_view kind) { return UpdaterFailure{std::string(kind), false}; }

using flow::BusyRelease;

// Deletes the kept archive however the apply ends once it has taken it.
struct Discard {
  fs::path path;
  ~Discard() {
    std::error_code ec;
    // The error_code form reports a failure without throwing, which matters in a destructor. After
    // a successful install the file is already gone, and removing a missing file is no error.
    fs::remove(path, ec);
  }
};

}  // namespace

util::OrderedJson UpdaterFailure::json() const {
  util::OrderedJson out;
  out["kind"] = kind;
  out["reportable"] = reportable;
  return out;
}

UpdaterFailure install_failed(flow::UpdaterFlow& flow, const std::string& version, std::string_view stage,
                              std::string_view code) {
  // This function reads `reported` but does not add to it, so a version stays reportable until its
  // report is tried. If 1.4.0 fails at "read" and later at "hash", the record is overwritten and
  // names "hash".
  if (flow.reported.with([&](const auto& reported) { return reported.contains(version); })) {
    util::log::warn(kTarget, "updater: {} failed again at {} ({}); its report already went in this launch", version,
                    stage, code);
    return UpdaterFailure{"install", false};
  }
  util::log::warn(kTarget, "updater: {} failed at {} ({}); the card offers a report", version, stage, code);
  flow.failures.with([&](auto& failures) {
    failures[version] = flow::InstallFailure{std::string(stage), std::string(code)};
  });
  return UpdaterFailure{"install", true};
}

std::string install_failure_code(const shell::InstallError& error) {
  switch (error.kind) {
    case shell::InstallError::Kind::Io: return "io_" + error.io_kind;
    case shell::InstallError::Kind::ExtractPath: return "extract_path";
    case shell::InstallError::Kind::BinaryNotFound: return "binary_not_found";
    // Leaves the switch, so Other and a value outside the enum share the text below.
    case shell::InstallError::Kind::Other: break;
  }
  return "install_other";
}

bool archive_unchanged(std::string_view bytes, const flow::Ready& ready) {
  return download::sha256_of(bytes) == ready.sha256;
}

bool Restarter::idle() const { return host_->recorder_idle() && !host_->meeting_recording(); }

void Restarter::restart_if_idle(const std::string& reason) {
  // Idle is tested first, so a call made during a recording does not use up the flag. Once set,
  // the flag is not cleared, and later calls return here.
  if (!idle() || restarting_.exchange(true, std::memory_order_acq_rel)) return;
  util::log::info(kTarget, "{}: restarting", reason);
  host_->restart();
}

void Restarter::restart_when_idle(const std::string& reason) {
  // The listeners go in before the idle test below. In the other order, a recording that ended
  // between the two would send its event unheard and the restart would be missed.
  for (std::string_view event : {kStateChanged, kRecordingsLive}) {
    host_->listen(std::string(event), [self = shared_from_this(), reason] {
      // Spares a thread for events that arrive while busy. restart_if_idle tests again, since a
      // recording may have begun before the thread runs.
      if (!self->idle()) return;
      // The restart never runs inside the event's delivery.
      self->host_->spawn([self, reason] { self->restart_if_idle(reason); });
    });
  }
  if (!idle()) {
    util::log::info(kTarget, "{}: a dictation or a recording is in progress; restarting when it ends", reason);
    return;
  }
  restart_if_idle(reason);
}

std::expected<void, UpdaterFailure> updater_apply(flow::UpdaterFlow& flow, const shell::UpdaterFacility& facility,
                                                  util::Runtime& runtime, Restarter& restarter,
                                                  const std::string& version) {
  // The old value tells whether another run holds the claim. `release` is created after this test,
  // so a refused call does not touch that run's flag.
  if (flow.busy.exchange(true, std::memory_order_acq_rel)) return std::unexpected(refusal("in_progress"));
  BusyRelease release{flow.busy};
  if (!restarter.idle()) return std::unexpected(refusal("busy"));

  auto ready = flow.ready.take();
  if (!ready || ready->version != version) {
    // An archive of another version goes back into the slot. Discard does not exist yet, so its
    // file stays on disk.
    if (ready) flow.ready.set(std::move(ready));
    return std::unexpected(refusal("no_pending"));
  }
  // From here each return deletes the file, so another attempt needs a new download. Being
  // declared after `release`, `discard` is destroyed first, which removes the file while `busy` is
  // still claimed.
  Discard discard{ready->path};

  std::expected<std::string, int> bytes;
  try {
    bytes = runtime.run_blocking([path = ready->path] { return util::read_file(path); }).get();
  } catch (const std::exception&) {
    return std::unexpected(refusal("in_progress"));
  }
  if (!bytes) return std::unexpected(install_failed(flow, version, "read", "read_io_" + std::string(util::io_kind_name(bytes.error()))));
  // The hash covers the buffer in memory, and that buffer is what gets installed; a change to the
  // file after the read does not reach the install.
  if (!archive_unchanged(*bytes, *ready)) {
    util::log::warn(kTarget, "updater: the kept archive for {} changed on disk since it was verified", version);
    return std::unexpected(install_failed(flow, version, "hash", "sha256_mismatch"));
  }

  std::expected<void, shell::InstallError> installed;
  try {
    // `facility` and `bytes` are captured by reference, which relies on get() keeping this frame
    // alive until the job is done.
    installed = runtime
                    .run_blocking([&facility, update = ready->update, &bytes]() -> std::expected<void, shell::InstallError> {
                      auto updater = facility.build(std::chrono::duration_cast<std::chrono::milliseconds>(kInstallTimeout));
                      if (!updater) return std::unexpected(shell::InstallError{shell::InstallError::Kind::Other, {}, updater.error().message});
                      return (*updater)->install(update, *bytes);
                    })
                    .get();
  } catch (const std::exception&) {
    return std::unexpected(refusal("in_progress"));
  }
  const std::string bundle = ready->bundle_version.text();
  if (!installed) {
    const std::string code = install_failure_code(installed.error());
    util::log::warn(kTarget, "updater: install of {} failed ({})", bundle, code);
    return std::unexpected(install_failed(flow, version, "install", code));
  }
  // The process goes on running the old version until the restart, so the floor records what is
  // now installed.
  flow.floor.set(ready->bundle_version);
  std::error_code ec;
  fs::remove(ready->path, ec);
  util::log::info(kTarget, "updater: installed {}", bundle);
  ready.reset();
  // Returns without waiting for idle, so the caller can get its success while a recording still
  // holds the restart back.
  restarter.restart_when_idle("updater");
  return {};
}

}  // namespace brindor::updater::apply
