/*
 * Turns what the previous session left on disk into a verdict and, after a crash or an unexpected
 * close, into a report. init_at_launch gathers the inputs and run_launch_steps consumes them. The
 * steps share the data and log folders, so their order matters: the old marker, panic files and
 * context log are read before this session starts its own log and installs its panic hook.
 * Failures of the report steps go to standard error and do not stop the launch.
 */
#include "crash/launch.h"

#include <unistd.h>

#include "core/paths.h"
#include "crash/logtap.h"
#include "crash/session.h"
#include "crash/shared_sanitizer.h"
#include "crash/uptime.h"

namespace brindor::crash {

namespace {

constexpr size_t kLastSessionLines = 200;

void write_stderr(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Marker times are in seconds and panic file stamps are compared in milliseconds. The product
// saturates, because a wrapped one would give a small bound that lets old panic files through.
uint64_t millis_of(uint64_t seconds) { return seconds > UINT64_MAX / 1000 ? UINT64_MAX : seconds * 1000; }

// Both conditions must hold: the text names a panic that cannot unwind, and the location is under
// "library/". Such a record follows from an earlier panic, so choose_record prefers another one.
bool is_secondary(const panic::PanicRecord& r) {
  return r.message.find("cannot unwind") != std::string::npos && r.location.starts_with("library/");
}

std::vector<panic::PanicRecord> records_since(const std::filesystem::path& crash_dir,
                                              const std::optional<marker::Marker>& previous) {
  // Without a previous marker the bound is 0 and every panic file qualifies. A session started at
  // second 1000 gives 1,000,000, so a file stamped 999,999 is skipped. Files that yield no record
  // are left out.
  const uint64_t from = previous ? millis_of(previous->started_unix) : 0;
  std::vector<panic::PanicRecord> out;
  for (const auto& [stamp, path] : panic::panic_files(crash_dir)) {
    if (stamp < from) continue;
    if (auto record = panic::read_record(path)) out.push_back(std::move(*record));
  }
  return out;
}

void record_report(const LaunchInputs& in, const std::filesystem::path& crash_dir, marker::Verdict verdict,
                   const std::optional<marker::Marker>& previous, uint64_t now) {
  const sanitize::Identity identity = in.identity ? in.identity() : sanitize::Identity::current();
  auto chosen = choose_record(records_since(crash_dir, previous));
  if (chosen) chosen->message = identity.apply(chosen->message);
  std::vector<std::string> lines = logtap::read_last_session(in.log_dir, kLastSessionLines);
  // The record's own log tail stands in when the context files hold no lines for that session.
  // Either source passes through scrub_line below.
  if (lines.empty() && chosen) lines = chosen->log_tail;
  for (auto& line : lines) line = scrub_line(line, identity);
  std::optional<double> moment;
  // An uptime of 12,500 ms becomes 12.5 s, the reference point handed to relative_lines; without a
  // record it stays empty.
  if (chosen) moment = static_cast<double>(chosen->uptime_ms) / 1000.0;
  auto event = report::build_event(verdict, now, chosen, lines);
  if (!event) return;
  report::System system = in.machine;
  // The report names the version that crashed, which can differ from the running one after an
  // update.
  system.app_version = previous ? previous->app_version : in.version;
  auto recorded = report::record_crash(crash_dir, *event, report::relative_lines(lines, moment), system, now, false);
  if (!recorded) write_stderr("crash: could not write the report: " + recorded.error().message + "\n");
}

}  // namespace

bool panic_since(const std::filesystem::path& crash_dir, uint64_t started_unix) {
  const uint64_t from = millis_of(started_unix);
  for (const auto& entry : panic::panic_files(crash_dir)) {
    if (entry.first >= from) return true;
  }
  return false;
}

std::optional<panic::PanicRecord> choose_record(const std::vector<panic::PanicRecord>& records) {
  if (records.empty()) return std::nullopt;
  // Walks from the back, so the caller must pass the records oldest first. If every record is
  // secondary, the last one is used after all.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (!is_secondary(*it)) return *it;
  }
  return records.back();
}

report::System machine_facts(const platform::SystemFacts& facts) {
  report::System s;
  s.os_version = facts.os_product_version().value_or("unknown");
  s.arch = facts.machine_arch().value_or("unknown");
  s.hardware_model = facts.hardware_model().value_or("unknown");
  // Shifting by 30 gives whole GiB, rounded down: 17,179,869,184 bytes become 16. An unknown size
  // becomes 0.
  s.memory_gb = facts.memory_bytes().value_or(0) >> 30;
  return s;
}

LaunchInputs launch_inputs(const std::string& version, const platform::SystemFacts& facts) {
  LaunchInputs in;
  in.version = version;
  in.data_dir = core::paths::app_data_dir();
  in.log_dir = core::paths::app_log_dir();
  in.pid = static_cast<uint32_t>(::getpid());
  const int64_t boot = facts.boot_time_seconds().value_or(0);
  // A negative boot time becomes 0, since the cast would wrap it to a huge value.
  in.boot_unix = boot < 0 ? 0 : static_cast<uint64_t>(boot);
  in.machine = machine_facts(facts);
  // Captures nothing, so it stays valid however long the inputs are kept.
  in.identity = [] {
    auto identity = sanitize::Identity::current();
    for (const auto& name : computer_names()) identity.add_host(name);
    return identity;
  };
  return in;
}

marker::Verdict run_launch_steps(const LaunchInputs& in) {
  start();
  (void)identity_snapshot();  // builds the shared sanitizer now
  if (auto thread = start_identity_thread()) thread->detach();  // a failure to start is ignored
  const auto crash_dir = in.data_dir / "crash";
  set_data_dir(in.data_dir);
  const uint64_t now = now_unix();
  const marker::LaunchFacts facts{in.version, now, in.boot_unix, in.pid};
  marker::FileStore store(in.data_dir);
  // on_launch replaces the marker, so from here the previous session's marker exists only in the
  // outcome.
  auto outcome = marker::on_launch(store, facts, [&](uint64_t started) { return panic_since(crash_dir, started); });
  set_verdict(outcome.verdict);
  // Must precede record_report, so that a report recorded by this launch is not the one closed.
  if (auto closed = report::close_unanswered(crash_dir); closed && *closed) {
    write_stderr("crash: an unanswered report was closed as Not now\n");
  }
  if (outcome.verdict == marker::Verdict::CrashWithPanic || outcome.verdict == marker::Verdict::ClosedUnexpectedly) {
    record_report(in, crash_dir, outcome.verdict, outcome.previous, now);
  }
  report::sweep(crash_dir, now);
  // Must follow record_report: this appends a new launch line, and read_last_session returns only
  // what comes after the newest one.
  logtap::init_context(in.log_dir, in.version);
  panic::install(crash_dir, in.version);
  return outcome.verdict;
}

void init_at_launch(const std::string& version, const platform::SystemFacts& facts) {
  (void)run_launch_steps(launch_inputs(version, facts));
}

}  // namespace brindor::crash
