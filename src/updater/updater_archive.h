#pragma once
// The checks an update archive passes before it is kept: it is read the way
// the installer unpacks it (a gzip-compressed tar, each entry placed and
// judged by archive_entries.h), and refused when it could write outside the
// extraction folder, holds an entry the installer refuses (an absolute path,
// a link leading out, a hard link, a FIFO, a device, a set-id file, more
// bytes than the installer unpacks), could redirect the Info.plist write, has
// no usable Info.plist at the exact path the installer reads, or names another
// version, a version not above the floor, or another application.
//
//   auto outcome = archive::check_archive(floor, offered, core::paths::bundle_id(), bytes);
//   if (auto word = archive::refusal_word(outcome)) log the refusal;
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/semver.h"

namespace brindor::updater::archive {

using util::semver::Version;

inline constexpr size_t kInfoPlistCap = 1'048'576;
inline constexpr size_t kClipLength = 120;

struct ArchiveVersionError {
  // Which kind of rule a refusal broke: one of the entries' (paths, links,
  // kinds, sizes, the program), or what the Info.plist holds.
  enum class Rule { Layout, Version };
  // Reading the gzip stream, the tar structure, an entry path or the Info.plist failed.
  struct Unreadable {
    std::string message;
  };
  // No entry lands on Contents/Info.plist.
  struct NoInfoPlist {};
  // A path, link or Info.plist rule refused the archive.
  struct Refused {
    std::string message;
    Rule rule = Rule::Layout;
  };
  // CFBundleShortVersionString (clipped) is no semantic version.
  struct NotSemver {
    std::string value;
  };
  std::variant<Unreadable, NoInfoPlist, Refused, NotSemver> kind;

  // The one-line description of the error.
  std::string detail() const;
};

struct Accepted {
  Version version;
};
struct NotNewer {
  Version version;
};
struct VersionMismatch {
  Version version;
};
struct IdentityMismatch {
  Version version;
};
struct Unusable {
  ArchiveVersionError error;
};
using ArchiveCheck = std::variant<Accepted, NotNewer, VersionMismatch, IdentityMismatch, Unusable>;

// Pure; reads the archive from memory and copies out only the Info.plist.
ArchiveCheck check_archive(const Version& floor, const Version& expected, std::string_view bundle_id,
                           std::string_view archive);

// The word a refused outcome is logged and recorded with; none for Accepted.
// Each names the reason: "archive_unreadable", "archive_version_missing" (no
// Info.plist, or none that gives a version), "archive_version_not_semver",
// "archive_refused" (a path, link, kind, size or program rule), and the three
// outcomes with a version.
std::optional<std::string_view> refusal_word(const ArchiveCheck& outcome);

// The bundle version an outcome carries; none for Unusable.
std::optional<Version> bundle_version(const ArchiveCheck& outcome);

// The floor when it ranks above running, else running.
Version install_floor(const Version& running, const std::optional<Version>& floor);

// The first 120 characters of the text and "..." when it has more.
std::string clip(std::string_view text);

// The text in double quotes with \" \\ \0 \t \r \n and \u{hex} for other control characters.
std::string quoted(std::string_view text);

}  // namespace brindor::updater::archive
