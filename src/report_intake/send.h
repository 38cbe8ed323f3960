#pragma once
// The send driver: a report from the request to its answer. It stamps the
// request with the sending system's facts, freezes it into a new outbox
// entry, marks the entry while it runs the intake protocol over a fresh
// transport, then removes the entry (sent, or refused for good) or keeps it
// for a later launch. Every call here blocks; callers run them on the
// runtime's blocking pool.
//
// send_request stamps (Stamp::current), freezes, marks, sends and settles the entry (answer, finish); the
// send_report row runs it on the blocking pool like every Async row, so protocol's blocking deliver runs
// there too. Failed sends are counted through app::commands::Services::report_failures (the process's statistics
// handle when none).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/system_facts.h"
#include "platform/system_tools.h"
#include "report_intake/http.h"
#include "report_intake/protocol.h"
#include "report_intake/report.h"
#include "report_intake/submission.h"
#include "util/json.h"

namespace brindor::report_intake {

inline constexpr size_t kLongestEngine = 64;

// The sending system's facts; they become the record's meta.
struct Stamp {
  std::string app_version;
  std::string os_version;  // "unknown" unless it reads as 1 to 3 dotted parts of 1 to 3 digits
  std::string engine;      // the chosen model, "tier:<tier>" without one, else "unknown"
  std::optional<std::string> severity;

  // Reads the settings and the system's product version.
  static Stamp current(std::string_view app_version, const platform::SystemFacts& facts);
  submission::Meta meta() const;
};

// The parts of a stamp, from what was read.
std::string os_version_from(const std::optional<std::string>& product_version);
std::string engine_from(std::string_view model_key, std::string_view tier);

// What a send came to: the report code, kept in the outbox for a later
// launch, or the error the caller answers.
struct Sent {
  std::string code;
  friend bool operator==(const Sent&, const Sent&) = default;
};
struct Queued {
  friend bool operator==(Queued, Queued) { return true; }
};
using SendOutcome = std::variant<Sent, Queued, ReportError>;

// Where a failure is counted: its kind word, the status, and whether the report was dropped.
using FailureRecorder = std::function<void(std::string_view kind, std::optional<uint16_t> status, bool dropped)>;

struct SendServices {
  platform::SystemTools* tools = nullptr;
  const platform::SystemFacts* facts = nullptr;
  std::filesystem::path reports;  // the reports folder
  FailureRecorder record_failure;
  // The transport of one send; a fresh WebClient (trusting the configured CA file) when empty.
  std::function<std::unique_ptr<http::Http>()> transport;
  // The endpoint; configured_url() when empty.
  std::function<std::optional<std::string>()> endpoint;
};

SendOutcome send_request(const SendServices& services, const ReportRequest& request, std::string_view app_version);

// One frozen entry through the protocol; not configured without an endpoint.
protocol::Outcome send_frozen(const SendServices& services, const submission::Submission& record,
                              const std::filesystem::path& entry);

// Settles the entry after a send: removed when sent or refused for good, else kept.
SendOutcome answer(const SendServices& services, const std::filesystem::path& entry, const protocol::Outcome& result);

// Logs the outcome of a send; the code, or the error.
std::expected<std::string, ReportError> finish(const protocol::Outcome& result);

// The answer of a crash report's send: {"short_id", "outcome": "queued"} or,
// once sent, {"short_id", "outcome": "sent", "code"}.
util::OrderedJson sent_info(std::string_view short_id, const std::optional<std::string>& code);

}  // namespace brindor::report_intake
