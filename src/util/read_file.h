#pragma once
// Reading a whole file into memory, the one way every store does it.
#include <expected>
#include <filesystem>
#include <string>

namespace brindor::util {

// The file's bytes, or the errno of opening or reading it (ENOENT when it is
// missing). Reads are retried on EINTR.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// The rest of an open file's bytes, or the errno of reading it; retried on EINTR.
std::expected<std::string, int> read_all(int fd);

}  // namespace brindor::util
