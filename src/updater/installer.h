#pragma once
// Installs an update archive over the program's own installed folder: the
// archive (gzip-compressed tar, first path component dropped) is unpacked
// into a fresh staging folder beside the install folder, refusing entries
// that would land outside it; the program the Info.plist names must be at
// Contents/MacOS/<name>; then staging and install folder trade places in one
// rename and the old tree is removed. Any failure before the exchange leaves
// the install folder untouched and removes the staging folder.
//
//   auto done = installer::install_archive(install_dir, bytes);
//
// The staging folder sits beside the install folder ([updater] install_dir); the exchange is one
// renameat2(RENAME_EXCHANGE), and a failure before it leaves the installed tree as it was.
#include <expected>
#include <filesystem>
#include <string_view>

#include "shell/updater_facility.h"

namespace brindor::updater::installer {

std::expected<void, shell::InstallError> install_archive(const std::filesystem::path& install_dir,
                                                         std::string_view archive);

// The program an installed folder's Info.plist names; none when it cannot be read.
std::expected<std::filesystem::path, shell::InstallError> installed_program(const std::filesystem::path& install_dir);

}  // namespace brindor::updater::installer
