#pragma once
// The crash steps of every launch, in their fixed order: classify how the
// last session ended and write this one's marker, close an unanswered
// report, record a crash report, sweep an old one, open the context log and
// install the panic hook. Every message goes to standard error: the log
// targets do not exist yet.
//
// Start-up calls crash::init_at_launch before any service exists: it reads the run marker (run-state.json in
// the data folder) into the launch verdict, records crash/report.json and report-state.json after a panic or
// an unexpected close, and installs the panic hook last. The quit paths reach the marker only through
// ExitHost::mark_quitting and note_clean_exit (crash::note_quitting, crash::note_clean_exit). The hook's
// signal path writes through a descriptor and a record formatted at install; everything else in a handler
// stays async-signal-safe.
//
// After the launch's recovery sweeps, crash::prompt::on_recovery_placed offers a pending report (prompt.h);
// crash::send (send.h) delivers one. The commands live in app/commands/crash_commands.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "crash/marker.h"
#include "crash/report.h"
#include "crash/sanitize.h"
#include "platform/system_facts.h"

namespace brindor::crash {

struct LaunchInputs {
  std::string version;
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  uint32_t pid = 0;
  uint64_t boot_unix = 0;
  // This machine's facts for a new report; app_version is filled from the marker.
  report::System machine;
  // The user's and the machine's names, built only when a crash is recorded.
  std::function<sanitize::Identity()> identity;
};

// What start-up calls: the inputs from the data and log folders, the
// process, the system facts and this user.
void init_at_launch(const std::string& version, const platform::SystemFacts& facts);
// The twelve steps over explicit inputs; answers the verdict.
marker::Verdict run_launch_steps(const LaunchInputs& in);

LaunchInputs launch_inputs(const std::string& version, const platform::SystemFacts& facts);
report::System machine_facts(const platform::SystemFacts& facts);

// Whether a panic file of the folder is stamped at or after that second.
bool panic_since(const std::filesystem::path& crash_dir, uint64_t started_unix);
// The record a report summarises: the newest that is not a secondary panic.
std::optional<panic::PanicRecord> choose_record(const std::vector<panic::PanicRecord>& records);

}  // namespace brindor::crash
