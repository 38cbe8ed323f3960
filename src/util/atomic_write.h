#pragma once
// The one way to replace a file: write a temporary file beside the target,
// fsync it, rename it over the target, and fsync the folder so that the
// rename itself survives a power cut (a caller writing nothing the user keeps
// may leave that out; a caller whose file is rebuilt from elsewhere after a
// crash may leave out both syncs).
//
// An existing file is swapped with the temporary in one step and its old
// bytes then unlinked: on ext4 a rename over a file took milliseconds where
// the swap and the unlink take a fraction of one.
//
// Thread-safe for distinct targets. Two writers of the same target must be
// serialised by their caller; each still leaves either the old or a new
// whole file, never a mix.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"

namespace brindor::util {

// Which step of atomic_write failed, for callers whose messages name the step.
enum class AtomicWriteStep { Create, Write, Sync, Close, Rename, SyncFolder };

struct AtomicWriteOptions {
  bool sync_folder = true;           // fsync the folder after the rename
  bool sync_file = true;             // fsync the temporary before the rename
  std::optional<mode_t> mode;        // set with fchmod on the open temporary file (e.g. 0600)
  AtomicWriteStep* failed_step = nullptr;  // when set, receives the failing step
};

std::expected<void, IoError> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                          const AtomicWriteOptions& options = {});

// A new name for a temporary beside the target, ".<target>.tmp-<pid>-<16 hex>",
// the form atomic_write uses and the sweep below knows. Callers that stream a
// file themselves create it with O_EXCL and try another name on EEXIST.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Removes the temporaries a killed atomic_write left in `folder` (not below
// it): names ".<target>.tmp-<pid>-<16 hex>" whose pid is no live process of
// this program (ours, or another copy of it, may be writing that one now).
// When `targets` is not empty only temporaries of those file names go.
// Logs one line with the count when something went; answers the count.
size_t sweep_stale_temporaries(const std::filesystem::path& folder,
                               std::span<const std::string_view> targets = {});

// fsync of a folder, for callers that rename on their own.
std::expected<void, IoError> fsync_dir(const std::filesystem::path& dir);

}  // namespace brindor::util
