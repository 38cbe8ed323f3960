#pragma once
// Sending a crash report: the last check for names, the freeze into the
// report outbox, and the set of entries being delivered right now.
//
// The payload passes the tripwire, is frozen into the report outbox as a stored crash.zip (crash::pack), and
// the entry folders being delivered are kept in InFlight. The commands (app/commands/crash_commands) deliver
// through report_intake::protocol::deliver.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "crash/sanitize.h"
#include "report_intake/submission.h"

namespace brindor::crash::send {

// Why a report was not handed to the outbox.
struct NoReport {};  // none, or not "prompted"
struct Tokens {      // the tripwire's finds, "[user]", "[host]", ...
  std::vector<std::string> tokens;
};
struct KeepFailed {  // the freeze or the status write failed
  std::string text;
};
using SendError = std::variant<NoReport, Tokens, KeepFailed>;

struct Entry {
  std::filesystem::path folder;
  report_intake::submission::Submission submission;
};

struct Prepared {
  std::string short_id;
  Entry entry;
};

// An outbox entry of kind crash: "crash.zip" holding the payload as
// "brindor-crash-report-<short id>.json", and its record. A failure after the
// entry folder exists removes the folder. The outbox's pruning is its own.
std::expected<Entry, std::string> freeze_crash(const std::filesystem::path& reports_dir, std::string_view short_id,
                                               std::string_view payload,
                                               const report_intake::submission::Meta& stamp, uint64_t now);

// The preparation, on a blocking worker: only a prompted report, only when
// the tripwire finds nothing; the payload carries the stored note; the
// status becomes "sent" once the entry exists.
std::expected<Prepared, SendError> send_with(const std::filesystem::path& crash_dir,
                                             const std::filesystem::path& reports_dir,
                                             const sanitize::Identity& identity,
                                             const report_intake::submission::Meta& stamp, uint64_t now);

// Entry folders being delivered: a resend skips them.
class InFlight {
 public:
  class Guard {
   public:
    Guard(InFlight& set, std::filesystem::path folder) : set_(&set), folder_(std::move(folder)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { set_->release(folder_); }

   private:
    InFlight* set_;
    std::filesystem::path folder_;
  };

  [[nodiscard]] Guard mark(const std::filesystem::path& folder);
  bool contains(const std::filesystem::path& folder) const;

 private:
  void release(const std::filesystem::path& folder);
  mutable std::mutex mu_;
  std::set<std::filesystem::path> folders_;
};

}  // namespace brindor::crash::send
