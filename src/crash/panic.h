#pragma once
// Panic records: one small JSON file in the crash folder for each uncaught
// exception, std::terminate, crash::panic::raise and fatal signal, written
// before the usual handling goes on. The next launch reads their time stamps
// and summarises the newest one into the crash report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace brindor::crash::panic {

struct PanicRecord {
  uint64_t unix_ms = 0;
  std::string message;
  std::string location;
  std::string thread;
  std::vector<std::string> frames;
  uint64_t other_frames = 0;
  std::string app_version;
  uint64_t uptime_s = 0;
  uint64_t uptime_ms = 0;
  std::vector<std::string> log_tail;
  bool operator==(const PanicRecord&) const = default;
};

inline constexpr size_t kMaxFrames = 20;
inline constexpr size_t kKeptFiles = 5;
inline constexpr unsigned kMaxCounter = 16;

std::string serialize(const PanicRecord& r);
// The object in any key order (uptime_ms may be absent) or the ten values as
// an array; a repeated or missing key refuses it.
std::optional<PanicRecord> parse(std::string_view text);
std::optional<PanicRecord> read_record(const std::filesystem::path& file);

// The source path as the record keeps it.
std::string shorten_location(std::string_view file);

struct Frames {
  std::vector<std::string> kept;
  uint64_t other = 0;
};
// Our own functions (in the brindor namespace, which is dropped), at most
// kMaxFrames; every other frame counted.
Frames own_frames(const std::vector<std::string>& function_names);
// The calling thread's stack, demangled, innermost first.
std::vector<std::string> capture_function_names();

// (time stamp in ms, path) of "panic-<ms>[-<n>].json", oldest first.
std::vector<std::pair<uint64_t, std::filesystem::path>> panic_files(const std::filesystem::path& folder);
// Keeps the newest kKeptFiles panic files.
void prune(const std::filesystem::path& folder);
// Creates a new panic file (never replacing one) and prunes the folder.
std::expected<std::filesystem::path, util::IoError> write_record(const std::filesystem::path& folder,
                                                                 const PanicRecord& record);

// The record of a panic raised now on the calling thread.
PanicRecord record_now(std::string_view message, std::string_view location, std::string_view app_version);

// Installs the terminate handler (which keeps and calls the previous one) and
// the fatal signal handlers. Called once, last of the crash steps at launch.
void install(const std::filesystem::path& crash_dir, std::string_view app_version);

// Writes the record of an unrecoverable fault and ends the process (abort).
[[noreturn]] void raise(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace brindor::crash::panic
