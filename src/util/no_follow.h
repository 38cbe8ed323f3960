#pragma once
// The stores' one way to touch their own files without following links. A
// link inside the data folder points outside it as easily as inside, so a
// store treats a link where it expects a file or a folder as absent: it is not
// listed, read, written through or replaced, and the first sight of each link
// is logged once.
#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace brindor::util::no_follow {

// open(2) with O_NOFOLLOW added. A link at the path answers -1 with errno
// ENOENT (absent) and is logged once; every other failure keeps its errno.
int open(const std::filesystem::path& path, int flags, mode_t mode = 0);

// open() of `relative` below `root`, where no folder on the way is followed
// either: each one is opened with O_NOFOLLOW from the one before it. A link
// anywhere below the root answers -1 with errno ENOENT, logged once.
int open_below(const std::filesystem::path& root, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// The whole file through open() above: the bytes, or the errno.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// Kinds by lstat: a link is none of them (and is logged once).
bool is_dir(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

// Whether the path itself is a link; logs it once when it is.
bool is_link(const std::filesystem::path& path);

}  // namespace brindor::util::no_follow
