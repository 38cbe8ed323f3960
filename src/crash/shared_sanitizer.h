#pragma once
// The process-wide sanitizer, built on first use from Identity::current and
// guarded by one mutex, and the entry points that logging and crash reports use.
// `sanitize_text_nonblocking` never waits for that mutex, so logging and the
// panic path can always sanitize, also while some thread holds it.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/sanitize.h"
#include "util/thread.h"

namespace brindor::crash {

// These three wait for the lock and hold it for one operation. The context
// log never calls them, so logging under the lock cannot deadlock.
std::optional<std::string> sanitize_line(std::string_view target, std::string_view message);
sanitize::Identity identity_snapshot();
// Runs fn on the process-wide sanitizer under its lock; a nested call on the
// same thread runs fn at once instead of locking twice.
void with_sanitizer(const std::function<void(sanitize::Sanitizer&)>& fn);

// Never waits for the lock: uses the shared sanitizer when it is free, else
// a throw-away one built from the last identity copy (session numbers then
// start again at 1).
std::string sanitize_text_nonblocking(std::string_view text);
// The same for a log record: no result for the clipboard library's records.
std::optional<std::string> sanitize_line_nonblocking(std::string_view target, std::string_view message);

// Copies of the shared identity, set once: as first built, and after the
// computer names were added. Null until set.
const sanitize::Identity* identity_base();
const sanitize::Identity* identity_full();

// The names this machine is known by beside its host name (pretty name and
// static host name); 0 to 2 entries.
std::vector<std::string> computer_names();
// Parses /etc/machine-info and /etc/hostname texts.
std::vector<std::string> computer_names_from(std::string_view machine_info, std::string_view hostname_file);
// Adds each name with Identity::add_host (one lock each), then sets identity_full.
void add_computer_names(const std::vector<std::string>& names);
// Starts "crash-identity", which runs computer_names and add_computer_names once.
std::expected<util::JoinHandle, util::SpawnError> start_identity_thread();

}  // namespace brindor::crash
