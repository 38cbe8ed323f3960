#pragma once
// Writing a whole buffer to a file descriptor. write(2) may take less than it
// is given and may be interrupted by a signal; these loop until all is taken.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace brindor::util {

// True once every byte is written. False on the first failure, with errno
// set (EIO when the descriptor takes no byte and reports no error). It
// allocates and logs nothing, so a signal handler may call it.
bool write_all(int fd, const void* data, size_t size) noexcept;

inline bool write_all(int fd, std::string_view bytes) noexcept { return write_all(fd, bytes.data(), bytes.size()); }

// The same, with the failure as "write <path>: <reason>".
std::expected<void, IoError> write_all_to(int fd, const void* data, size_t size, const std::filesystem::path& path);

inline std::expected<void, IoError> write_all_to(int fd, std::string_view bytes, const std::filesystem::path& path) {
  return write_all_to(fd, bytes.data(), bytes.size(), path);
}

}  // namespace brindor::util
