#pragma once
// The shell's updater facility: built from the configured endpoint and public
// key, it checks the update manifest against the running version and hands
// out a copyable handle for the offered update. The download with its chunk
// callbacks and the install from bytes join the same Updater (see the seam
// below). The updater plugin registers its facility as managed state
// (`UpdaterFacility`), so commands reach it without knowing its form.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::shell {

// A date and time with its UTC offset, as a manifest gives it.
struct ReleaseDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC

  // "2026-11-20T09:30:00Z", "2026-11-20T09:30:00.25+01:00"; none when a field is out of range.
  std::optional<std::string> rfc3339() const;
  bool operator==(const ReleaseDate&) const = default;
};

// RFC 3339 date-time ("T" or "t" or a space between date and time, "Z" or a numeric offset).
std::optional<ReleaseDate> parse_rfc3339(std::string_view text);

// What a check offers; copied into the flow's slots and later handed to the download and the install.
struct Update {
  std::string version;  // as the manifest spells it
  std::optional<ReleaseDate> date;
  std::optional<std::string> body;  // release notes
  std::string archive_url;          // where the download fetches the archive
  std::string signature;            // the archive's minisign signature text
};

struct UpdaterError {
  std::string message;  // the display text
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing when the manifest's version is not newer than the running one.
  virtual std::expected<std::optional<Update>, UpdaterError> check() = 0;
  // Seam for the download (chunk and end callbacks, signature verification
  // against the configured key, the body in memory) and the install from
  // bytes: both are added here with the download and apply commands.
};

class UpdaterFacility {
 public:
  virtual ~UpdaterFacility() = default;
  // Fails with a display text when the configuration cannot make an updater.
  virtual std::expected<std::unique_ptr<Updater>, UpdaterError> build(std::chrono::milliseconds timeout) const = 0;
};

}  // namespace brindor::shell
