#pragma once
// The finished sample recordings a developer build carries in its resource
// folder ("recordings-samples"), copied into the library on request, each
// replacing an earlier copy of itself (also one in the trash).
//
// The resource folder is resources/ in the tree, share/brindor beside bin/ in the build
// (core::paths::resource_dir).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "recordings/model/errors.h"
#include "recordings/store/store.h"
#include "util/error.h"

namespace brindor::recordings::dev_samples {

using model::RecError;

inline constexpr std::string_view kSamplesDir = "recordings-samples";

// The ids loaded, ascending; one "recordings_list_changed" when any was.
// Without a resource folder, or without the samples in it, nothing.
std::expected<std::vector<std::string>, RecError> load(const store::Store& library,
                                                       const std::optional<std::filesystem::path>& resource_dir,
                                                       std::string_view bundle_id = core::paths::bundle_id());
// The application's own: its resource folder into core::paths::recordings_dir().
std::expected<std::vector<std::string>, RecError> load();

// Folders and regular files with their contents and modes; links, devices,
// sockets and pipes are left out. The first error ends it; what was copied stays.
std::expected<void, util::IoError> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brindor::recordings::dev_samples
