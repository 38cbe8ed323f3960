#pragma once
// Owner-only folders for the private stores (recorded speech, meeting notes):
// every folder this creates is 0700, whatever the umask.
#include <expected>
#include <filesystem>

#include "util/error.h"

namespace brindor::util {

inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates the folder and each missing parent 0700; folders already there are left as they are;
// a file where the folder should be is an error.
std::expected<void, IoError> make_private_dirs(const std::filesystem::path& dir);

}  // namespace brindor::util
