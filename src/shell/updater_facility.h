#pragma once
// The shell's updater facility: built from the configured endpoint and public
// key, it checks the update manifest against the running version and hands
// out a copyable handle for the offered update. The download with its chunk
// callbacks and the install from bytes join the same Updater (see the seam
// below). The updater plugin registers its facility as managed state
// (`UpdaterFacility`), so commands reach it without knowing its form.
//
// shell::UpdaterPlugin registers a shell::UpdaterFacility at its setup, by default the https feed of
// shell/updater_feed.h (a JSON manifest of our own over util::HttpClient, the minisign key from the embedded
// configuration); tests give the plugin a scripted facility. shell::Updater also downloads (curl chunks
// through HttpRequest::on_chunk, the body capped by archive_cap, then shell/minisign with libsodium) and
// installs through the installer the configuration gives it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

struct DownloadError {
  enum class Kind {
    Io,                 // reading or writing locally failed
    Http,               // the HTTP client: connection, TLS, the body stream
    Network,            // the server answered, but not with a success status
    Signature,          // the archive does not verify against the signature
    SignatureEncoding,  // the signature text does not decode
    Other,              // anything else, among it a body past the size cap
  };
  Kind kind = Kind::Other;
  std::string message;
};

struct InstallError {
  enum class Kind {
    Io,              // with `io_kind`, the CamelCase name of the system error
    ExtractPath,     // no install folder is known
    BinaryNotFound,  // the archive holds no program for this machine
    Other,
  };
  Kind kind = Kind::Other;
  std::string io_kind;
  std::string message;
};

// Called per body chunk in the order received: its byte count, and the whole length when the reply gave one.
using ChunkCallback = std::function<void(uint64_t chunk, std::optional<uint64_t> total)>;
using EndCallback = std::function<void()>;

class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing when the manifest's version is not newer than the running one.
  virtual std::expected<std::optional<Update>, UpdaterError> check() = 0;
  // Fetches the archive the update names, calls `on_end` once the body is
  // whole, verifies it against the update's signature and gives the body.
  virtual std::expected<std::string, DownloadError> download(const Update& update, const ChunkCallback& on_chunk,
                                                             const EndCallback& on_end) = 0;
  // Replaces the installed program with the one in the archive's bytes; the
  // running version stays whole when it fails.
  virtual std::expected<void, InstallError> install(const Update& update, std::string_view archive) = 0;
};

class UpdaterFacility {
 public:
  virtual ~UpdaterFacility() = default;
  // Fails with a display text when the configuration cannot make an updater.
  virtual std::expected<std::unique_ptr<Updater>, UpdaterError> build(std::chrono::milliseconds timeout) const = 0;
};

}  // namespace brindor::shell
