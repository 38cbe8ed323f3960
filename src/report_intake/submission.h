#pragma once
// The outbox entry: a folder in the outbox holding report.json (the
// Submission) and every file the record declares as an attachment. This
// module makes, writes and reads the record, and freezes an attachment file
// into a Frozen value (describe). Everything written here is owner-only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_intake/report.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::report_intake::submission {

inline constexpr std::string_view kReportsFolder = "reports";
inline constexpr std::string_view kOutboxFolder = "outbox";
inline constexpr std::string_view kRecordFile = "report.json";
inline constexpr uint32_t kFormatVersion = 2;

// "reports" in the application data folder, and "outbox" inside it.
std::filesystem::path reports_dir();
std::filesystem::path outbox_dir(const std::filesystem::path& reports);

// A new entry name: creation seconds zero-padded to 12 digits, "-", a fresh
// UUID v4 in simple form (45 characters; names sort by creation time).
std::string entry_name(uint64_t created_at);

// Creates the entry folder (and any missing parent) owner-only.
std::expected<std::filesystem::path, util::IoError> make_entry_dir(const std::filesystem::path& outbox,
                                                                   std::string_view name);

enum class WireKind { Bug, Idea, Crash };
std::string_view wire_kind_word(WireKind kind);
std::optional<WireKind> parse_wire_kind(std::string_view word);
WireKind wire_kind_of(ReportKind kind);

enum class AttachmentKind { Diagnostics, Audio, Crash };
std::string_view attachment_kind_word(AttachmentKind kind);
std::optional<AttachmentKind> parse_attachment_kind(std::string_view word);
std::string_view attachment_file(AttachmentKind kind);          // "diagnostics.zip", "audio.m4a", "crash.zip"
std::string_view attachment_content_type(AttachmentKind kind);  // "application/zip", "audio/mp4"
uint64_t attachment_limit(AttachmentKind kind);                 // bytes
std::string_view attachment_debug_name(AttachmentKind kind);    // "Diagnostics", "Audio", "Crash"
ReportPart attachment_part(AttachmentKind kind);                // audio, else diagnostics

inline constexpr uint64_t kDiagnosticsLimit = 26'214'400;
inline constexpr uint64_t kAudioLimit = 10'485'760;

// The sending system's facts.
struct Meta {
  std::string app;
  std::string os;
  std::string engine;
  std::optional<std::string> severity;
  friend bool operator==(const Meta&, const Meta&) = default;
};

// One frozen attachment.
struct Frozen {
  AttachmentKind kind = AttachmentKind::Diagnostics;
  std::string file;          // the name inside the entry folder
  uint64_t bytes = 0;
  std::string content_type;
  std::string sha256;        // standard Base64 with padding, 44 characters
  friend bool operator==(const Frozen&, const Frozen&) = default;
};

struct Submission {
  uint32_t v = kFormatVersion;
  std::string idempotency_key;  // 64 lower-case hexadecimal digits
  WireKind kind = WireKind::Bug;
  std::string text;
  Meta meta;
  std::vector<Frozen> attachments;
  uint64_t created_at = 0;

  // Version 2 and a fresh key: SHA-256 over two random UUIDs v4.
  static Submission create(WireKind kind, std::string text, Meta meta, std::vector<Frozen> attachments,
                           uint64_t created_at);
  // The report without every attachment of `kind`, under a new key.
  Submission without(AttachmentKind kind) const;

  // The record as report.json holds it, members in order.
  util::OrderedJson to_json() const;
};

// The record's text form: two-space indent, no newline at the end.
std::string serialize(const Submission& submission);

// Writes the record at `path` through path + ".part" (0600, fsync, rename);
// a failure removes the ".part" file and leaves any earlier record in place.
std::expected<void, util::IoError> persist(const std::filesystem::path& path, const Submission& submission);

// The record at `path`, or nothing when it is missing, malformed, of another
// version or wrongly keyed.
std::optional<Submission> load(const std::filesystem::path& path);
std::optional<Submission> parse_record(std::string_view text);

// Freezes folder/name as an attachment of `kind`: one descriptor (opened
// without following a link) gives the size, the bytes, the digest and the
// magic. `after_metadata` runs between reading the size and reading the
// bytes (tests change the file there).
std::expected<Frozen, ReportError> describe(const std::filesystem::path& folder, std::string_view name,
                                            AttachmentKind kind, const std::function<void()>& after_metadata = {});

// Puts `source` at `destination` (owner-only): a hard link, else a copy.
std::expected<void, util::IoError> link_or_copy(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

}  // namespace brindor::report_intake::submission
