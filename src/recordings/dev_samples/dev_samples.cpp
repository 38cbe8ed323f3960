/*
 * Copies sample recordings from the resource folder into the library, one folder at a time.
 * Control runs from the gate check through finding and sorting the sample ids to a per-id step
 * that clears the trashed copy, fills a staging folder and hands it to the store to swap in. A
 * folder whose manifest cannot be read is skipped, while a failed purge, copy or swap ends the run
 * with an error. The list-changed event is sent once, after the loop.
 */
#include "recordings/dev_samples/dev_samples.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "recordings/events/events.h"
#include "recordings/gate/gate.h"
#include "recordings/store/library.h"
#include "util/private_dirs.h"
#include "util/utf8.h"

namespace brindor::recordings::dev_samples {
namespace fs = std::filesystem;

namespace {

util::IoError io_error(const std::error_code& ec, std::string_view what, const fs::path& path) {
  return util::IoError::from_errno(ec.value(), fmt::format("{} {}", what, path.string()));
}

std::optional<fs::path> samples_in(const std::optional<fs::path>& resource_dir) {
  if (!resource_dir) return std::nullopt;
  const fs::path dir = *resource_dir / kSamplesDir;
  std::error_code ec;
  // A missing folder and a failed lookup both end as nullopt, since ec is not looked at; load then
  // answers an empty list, not an error.
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// Sample folders named as recordings, sorted.
std::expected<std::vector<std::string>, std::error_code> sample_names(const fs::path& dir) {
  auto names = store::recording_names_in(dir);
  if (names) std::stable_sort(names->begin(), names->end());
  return names;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// One sample into the library: the trashed copy purged, a fresh copy beside
// the library swapped in.
std::expected<bool, RecError> load_one(const store::Store& library, const store::Store& source,
                                       const std::string& id) {
  // Checked before the purge, so a folder without a readable manifest changes nothing in the
  // library.
  if (!source.read_manifest(id)) return false;  // not a sample after all
  // NotFound means there was nothing to purge, so loading goes on.
  if (auto purged = library.purge(id); !purged && purged.error().code != model::ErrorCode::NotFound) {
    return std::unexpected(purged.error());
  }
  const fs::path staging = library.root / fmt::format(".{}.loading", id);
  // copy_tree merges into an existing folder and would keep stale files from an interrupted run,
  // so staging has to start absent.
  remove_quietly(staging);
  if (!copy_tree(source.folder_of(id), staging)) {
    remove_quietly(staging);
    return std::unexpected(RecError::failed("io"));
  }
  if (auto swapped = library.replace_sample(id, staging); !swapped) {
    remove_quietly(staging);
    return std::unexpected(swapped.error());
  }
  return true;
}

}  // namespace

std::expected<void, util::IoError> copy_tree(const fs::path& from, const fs::path& to) {
  if (auto made = util::make_private_dirs(to); !made) return std::unexpected(made.error());
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(io_error(ec, "list", from));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    // symlink_status does not follow links, so a link shows as a link and matches neither branch
    // below.
    const auto kind = it->symlink_status(ec).type();
    if (ec) return std::unexpected(io_error(ec, "stat", entry));
    const fs::path target = to / entry.filename();
    if (kind == fs::file_type::directory) {
      if (auto copied = copy_tree(entry, target); !copied) return copied;
    } else if (kind == fs::file_type::regular) {
      // copy_file carries the permission bits with the contents.
      fs::copy_file(entry, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(io_error(ec, "copy", entry));
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // ec tells a broken listing from a complete one.
  if (ec) return std::unexpected(io_error(ec, "list", from));
  return {};
}

std::expected<std::vector<std::string>, RecError> load(const store::Store& library,
                                                       const std::optional<fs::path>& resource_dir,
                                                       std::string_view bundle_id) {
  if (auto ok = gate::require_dev(bundle_id); !ok) return std::unexpected(ok.error());
  const auto dir = samples_in(resource_dir);
  if (!dir) return std::vector<std::string>{};
  auto names = sample_names(*dir);
  if (!names) return std::unexpected(RecError{model::ErrorCode::NotFound, "recording"});
  const store::Store source{*dir};
  std::vector<std::string> loaded;
  for (const auto& id : *names) {
    auto one = load_one(library, source, id);
    if (!one) return std::unexpected(one.error());
    if (*one) loaded.push_back(id);
  }
  if (!loaded.empty()) events::emit(events::ListChanged{});
  return loaded;
}

std::expected<std::vector<std::string>, RecError> load() {
  return load(store::Store::open(), core::paths::resource_dir());
}

}  // namespace brindor::recordings::dev_samples
