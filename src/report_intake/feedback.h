#pragma once
// The outbox's lifecycle: freezing a report into a new entry (the pages'
// reports and crash reports), marking an entry while one sender has it, and
// keeping the outbox to the ten newest entries and to ninety days. A freeze
// leaves no half-made entry: once the entry folder exists, every failure
// removes it. Freezes block (file work, the encoder, the archiver); run them
// on a blocking worker.
//
// freeze_for_send and freeze_crash (the crash report packed by SystemTools::zip, Debian's zip by absolute
// path), the InFlight marks, prune (which never drops the entry its freeze just made) and expire_in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/system_tools.h"
#include "report_intake/report.h"
#include "report_intake/submission.h"
#include "util/error.h"

namespace brindor::report_intake::feedback {

inline constexpr size_t kKeptEntries = 10;
inline constexpr uint64_t kExpirySeconds = 7'776'000;  // 90 days
inline constexpr size_t kLargestText = 20'480;          // bytes after trimming

// The report itself is not acceptable; sending it later would not help.
struct Refused {
  ReportError error;
  friend bool operator==(const Refused&, const Refused&) = default;
};
// The disk failed: "{context}: {the error's text}", or the archiver's own message.
struct Disk {
  std::string message;
  friend bool operator==(const Disk&, const Disk&) = default;
};
using QueueError = std::variant<Refused, Disk>;

// The contexts of a Disk message.
namespace context {
inline constexpr std::string_view kReportsDir = "reports dir";
inline constexpr std::string_view kOutbox = "outbox";
inline constexpr std::string_view kOutboxEntry = "outbox entry";
inline constexpr std::string_view kKeepDiagnostics = "keep diagnostics";
inline constexpr std::string_view kWriteReport = "write report";
inline constexpr std::string_view kWriteCrashReport = "write crash report";
}  // namespace context

std::string disk_message(std::string_view context, const util::IoError& error);

using FrozenEntry = std::pair<std::filesystem::path, submission::Submission>;

// Seconds since the Unix epoch, 0 before it.
uint64_t now_seconds();

// A report of the pages (or the updater) frozen under `reports`: the text
// trimmed and checked, each attachment fenced and never taken from the
// outbox, the diagnostics kept by link or copy, the audio compressed, then
// report.json written last and the outbox pruned. Nothing is created before
// the checks have passed.
std::expected<FrozenEntry, QueueError> freeze_for_send(platform::SystemTools& tools,
                                                       const std::filesystem::path& reports,
                                                       const ReportRequest& request, const submission::Meta& meta,
                                                       uint64_t created_at);

// A crash report's rendered payload frozen as crash.zip of a new entry; the
// JSON file it was packed from does not outlive the call.
std::expected<FrozenEntry, QueueError> freeze_crash(platform::SystemTools& tools, const std::filesystem::path& reports,
                                                    std::string_view short_id, std::string_view payload,
                                                    const submission::Meta& meta, uint64_t created_at);

// Marks an entry as being sent for as long as the guard lives. Paths are
// compared exactly: callers build them as reports / "outbox" / name.
class InFlight {
 public:
  [[nodiscard]] static InFlight mark(std::filesystem::path entry);
  InFlight(InFlight&& other) noexcept;
  InFlight& operator=(InFlight&& other) noexcept;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight();

  const std::filesystem::path& entry() const { return entry_; }

 private:
  explicit InFlight(std::filesystem::path entry) : entry_(std::move(entry)) {}
  void release();
  std::filesystem::path entry_;
  bool held_ = false;
};

bool in_flight(const std::filesystem::path& entry);

// The entry folders of the outbox, sorted (oldest first by their names);
// empty when the outbox cannot be listed.
std::vector<std::filesystem::path> entries(const std::filesystem::path& reports);

// Removes the oldest entries beyond ten; `keep`, when given, is never one of
// them and counts among the ten. Marks are not consulted.
void prune(const std::filesystem::path& reports, const std::optional<std::filesystem::path>& keep = std::nullopt);

// Older than ninety days by the record's creation time, else the name's
// leading seconds, else the folder's modification time.
bool is_stale(const std::filesystem::path& entry, const std::optional<submission::Submission>& record, uint64_t now);

// Removes every stale entry and says how many went. Marks are not consulted.
size_t expire_in(const std::filesystem::path& reports, uint64_t now);

}  // namespace brindor::report_intake::feedback
