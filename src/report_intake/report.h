#pragma once
// A report's request from the pages and the one vocabulary of its failures:
// which part is at fault (ReportPart), what went wrong (ReportError) and, for
// a failed send, the HTTP status that caused it (Failed).
//
// report_intake/ is the report's way out: report (the request reader and this error vocabulary), submission
// (the outbox entry record report.json written through ".part", describe and link_or_copy), fence (the check
// every attachment path from the pages passes), audio (the spoken description's compression through
// SystemTools::encode_aac and probe_audio, ffmpeg and ffprobe by absolute path), http (the transport: Http,
// and WebClient over util::HttpClient, whose uploads stream from a "report-upload-read" thread), protocol
// (initiate, uploads, finalize and their retries), feedback, send, resend, log_budget, bundle (the blocking
// part of a diagnostic bundle: report, manifest, settings snapshot, logs, the archive through
// SystemTools::zip, one bundle at a time) and working_files (the report form's leftovers and their sweep).
// The endpoint is the CMake cache setting BRINDOR_REPORT_ENDPOINT, empty here, so reports wait in the outbox;
// developer and audit builds may take it (and BRINDOR_REPORT_CA_FILE) from the environment. The reports
// folder is owner-only throughout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/json.h"

namespace brindor::report_intake {

// The kind a user chooses; "crash" is not one.
enum class ReportKind { Bug, Idea };

std::string_view report_kind_word(ReportKind kind);
std::optional<ReportKind> parse_report_kind(std::string_view word);

// What the send command receives: an unknown or repeated key makes it
// unreadable; a missing optional key and null both mean none.
struct ReportRequest {
  ReportKind kind = ReportKind::Bug;
  std::string text;
  std::optional<std::string> diagnostics_path;  // "diagnosticsPath"
  std::optional<std::string> audio_path;        // "audioPath"
};

std::optional<ReportRequest> read_report_request(std::string_view json_text);
std::optional<ReportRequest> read_report_request(const util::Json& value);

enum class ReportPart { Text, Diagnostics, Audio, Body };

std::string_view part_word(ReportPart part);
std::string_view part_debug_name(ReportPart part);  // "Text", "Diagnostics", ...

// The variants of a report's failure.
struct NotConfigured {};
struct EmptyText {};
struct TooLarge { ReportPart part; };
struct Attachment { ReportPart part; };
struct RateLimited { std::optional<uint64_t> retry_after_seconds; };
struct Rejected {};
struct Network {};
struct Server {};

class ReportError {
 public:
  using Variant = std::variant<NotConfigured, EmptyText, TooLarge, Attachment, RateLimited, Rejected, Network, Server>;

  // Implicit from each variant: `ReportError e = Network{};`.
  template <class T>
    requires std::is_constructible_v<Variant, T>
  ReportError(T v) : value_(std::move(v)) {}

  const Variant& value() const { return value_; }
  // The "kind" word of the JSON form.
  std::string_view kind() const;
  // The part, for too_large and attachment.
  std::optional<ReportPart> part() const;
  // Refused for good (empty_text, too_large, attachment, rejected), as
  // opposed to worth another try.
  bool refused_for_good() const;

  // {"kind": ..., and at most one more member}, members in name order.
  util::Json to_json() const;
  // For log lines only: "Network", "TooLarge { part: Audio }",
  // "RateLimited { retry_after_seconds: Some(60) }".
  std::string debug() const;

  friend bool operator==(const ReportError& a, const ReportError& b);

 private:
  Variant value_;
};

bool operator==(const TooLarge& a, const TooLarge& b);
bool operator==(const Attachment& a, const Attachment& b);
bool operator==(const RateLimited& a, const RateLimited& b);
inline bool operator==(NotConfigured, NotConfigured) { return true; }
inline bool operator==(EmptyText, EmptyText) { return true; }
inline bool operator==(Rejected, Rejected) { return true; }
inline bool operator==(Network, Network) { return true; }
inline bool operator==(Server, Server) { return true; }

// A failed send: the error and the status of the reply that caused it.
struct Failed {
  ReportError error;
  std::optional<uint16_t> status;

  // "Failed { error: Server, status: Some(503) }"
  std::string debug() const;
  friend bool operator==(const Failed&, const Failed&) = default;
};

}  // namespace brindor::report_intake
