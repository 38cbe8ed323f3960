#pragma once
// The one crash report of the crash folder: report.json (the machine facts,
// up to five crash events and the log of the run that ended badly) and
// report-state.json (where it stands with the user), and its life cycle.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crash/marker.h"
#include "crash/panic.h"
#include "crash/sanitize.h"
#include "util/error.h"

namespace brindor::crash::report {

inline constexpr uint64_t kMergeWindowSeconds = 604800;
inline constexpr uint64_t kSweepAgeSeconds = 604800;
inline constexpr size_t kMaxEvents = 5;
inline constexpr size_t kMaxNoteChars = 1000000;
inline constexpr std::string_view kReportFile = "report.json";
inline constexpr std::string_view kStateFile = "report-state.json";

struct PanicSummary {
  std::string message;
  std::string location;
  std::string thread;
  std::vector<std::string> functions;
  uint64_t other_frames = 0;
  bool operator==(const PanicSummary&) const = default;
};

struct CrashEvent {
  std::string kind;  // "crash_panic" or "closed_unexpectedly"
  std::string day;   // UTC "%Y-%m-%d" of the launch that recorded it
  std::optional<uint64_t> uptime_s;
  std::optional<PanicSummary> panic;
  bool operator==(const CrashEvent&) const = default;
};

// The machine facts, taken when a report is created.
struct System {
  std::string app_version;
  std::string os_version;  // the report keys of these two are "macos" and "mac_model", fixed by the report format
  std::string arch;        // uname -m
  std::string hardware_model;
  uint64_t memory_gb = 0;
};

struct CrashReport {
  uint32_t schema = 1;
  std::string report_id;
  std::string kind;
  std::string day;
  System system;
  std::vector<CrashEvent> events;
  std::vector<std::string> log;
};

enum class Status { Pending, Prompted, Dismissed, Sent };

struct ReportState {
  std::string report_id;
  Status status = Status::Pending;
  uint64_t created_unix = 0;
  std::string note;
  bool recording_rescued = false;
  bool operator==(const ReportState&) const = default;
};

// Pretty JSON, two-space indent, no newline at the end.
std::string to_json(const CrashReport& r);
std::string to_json(const ReportState& s);
std::optional<CrashReport> report_from_json(std::string_view text);
std::optional<ReportState> state_from_json(std::string_view text);

std::expected<void, util::IoError> write_json(const std::filesystem::path& path, const ReportState& state);
std::optional<ReportState> read_json(const std::filesystem::path& path);
// The pair only when both read and their report_ids match byte for byte.
std::optional<std::pair<CrashReport, ReportState>> load(const std::filesystem::path& crash_dir);

// The UTC day of a Unix second, "unknown" when it cannot be shown.
std::string utc_day(uint64_t unix_seconds);
std::optional<CrashEvent> build_event(marker::Verdict verdict, uint64_t now,
                                      const std::optional<panic::PanicRecord>& record,
                                      const std::vector<std::string>& lines);
std::vector<std::string> relative_lines(const std::vector<std::string>& lines, std::optional<double> crash_moment);

std::expected<CrashReport, util::IoError> record_crash(const std::filesystem::path& crash_dir, const CrashEvent& event,
                                                       std::vector<std::string> log, const System& system,
                                                       uint64_t now, bool rescued);
std::expected<bool, util::IoError> close_unanswered(const std::filesystem::path& crash_dir);
void sweep(const std::filesystem::path& crash_dir, uint64_t now);
std::optional<ReportState> claim_prompt(const std::filesystem::path& crash_dir);
std::optional<std::pair<CrashReport, ReportState>> open_report(const std::filesystem::path& crash_dir);
std::expected<void, util::IoError> dismiss(const std::filesystem::path& crash_dir);
std::expected<void, util::IoError> set_note(const std::filesystem::path& crash_dir, std::string_view text);

// The text the preview shows and the intake receives: report.json's members
// and the user's note as what_were_you_doing, two-space indent; empty when it
// cannot be serialised.
std::string render_payload(const CrashReport& report, std::string_view note);
// The first 8 characters of the id, a-z in capitals.
std::string short_id(std::string_view report_id);
// The names the identity still finds: strong names in the payload (rendered
// with an empty note, so the user's own words are never examined), then
// weak ones too in the log messages and panic messages; no repeats.
std::vector<std::string> tripwire(const CrashReport& report, std::string_view payload,
                                  const sanitize::Identity& identity);

}  // namespace brindor::crash::report
