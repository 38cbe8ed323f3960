#pragma once
// The one way to replace a file: write a temporary file beside the target,
// fsync it, rename it over the target, and (when asked) fsync the folder so
// that the rename itself survives a power cut.
//
// Thread-safe for distinct targets. Two writers of the same target must be
// serialised by their caller; each still leaves either the old or a new
// whole file, never a mix.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"

namespace brindor::util {

// Which step of atomic_write failed, for callers whose messages name the step.
enum class AtomicWriteStep { Create, Write, Sync, Close, Rename, SyncFolder };

struct AtomicWriteOptions {
  bool sync_folder = false;          // fsync the folder after the rename
  std::optional<mode_t> mode;        // set with fchmod on the open temporary file (e.g. 0600)
  AtomicWriteStep* failed_step = nullptr;  // when set, receives the failing step
};

std::expected<void, IoError> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                          const AtomicWriteOptions& options = {});

// fsync of a folder, for callers that rename on their own.
std::expected<void, IoError> fsync_dir(const std::filesystem::path& dir);

}  // namespace brindor::util
