#pragma once
// Installs an update archive over the program's own installed folder. The
// install folder must be absent, empty, or an install of this program (its
// Contents/Info.plist names our identifier); anything else is refused
// untouched. The archive (gzip-compressed tar, entries placed by
// archive_entries.h) is unpacked into a fresh staging folder beside the
// install folder, refusing what archive_entries refuses and stopping past
// the unpacked-size cap; the program the Info.plist names must be at
// Contents/MacOS/<name>; entries lose their group and world write bits, and
// the folders the install makes itself (the installed folder, and folders the
// archive does not list) are 0755 whatever the umask; then staging and install folder trade places in one
// rename and the old tree is removed. Any failure before the exchange leaves
// the install folder untouched and removes the staging folder.
//
//   auto done = installer::install_archive(install_dir, bytes, {.bundle_id = id});
//
// The staging folder sits beside the install folder ([updater] install_dir); the exchange is one
// renameat2(RENAME_EXCHANGE), and a failure before it leaves the installed tree as it was.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/updater_facility.h"
#include "updater/archive_entries.h"

namespace brindor::updater::installer {

// The cap the archive check holds a kept archive to.
inline constexpr uint64_t kUnpackedCap = archive_entries::kUnpackedCap;

struct InstallOptions {
  std::string bundle_id;  // an existing install folder must hold an install with this identifier
  uint64_t unpacked_cap = kUnpackedCap;  // past this many unpacked bytes the install stops
};

std::expected<void, shell::InstallError> install_archive(const std::filesystem::path& install_dir,
                                                         std::string_view archive, const InstallOptions& options);

// The program an installed folder's Info.plist names; none when it cannot be read.
std::expected<std::filesystem::path, shell::InstallError> installed_program(const std::filesystem::path& install_dir);

}  // namespace brindor::updater::installer
