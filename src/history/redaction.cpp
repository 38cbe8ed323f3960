/*
 * Lists the folder once, then sends each path down a branch chosen by its file name: comparison
 * files are deleted, while final and staged sidecars are read, emptied of texts and labels and
 * written back. Each sidecar is handled under a lock named for its clip, taken before the read and
 * held past the write. Other files, WAVs among them, are left alone.
 */
#include "history/redaction.h"

#include <fmt/format.h>

#include "history/archive.h"
#include "history/archive_lock.h"
#include "history/pair_store.h"
#include "history/store_files.h"
#include "util/log.h"

namespace brindor::history::archive {

namespace {

constexpr std::string_view kTarget = "brindor::history::archive";
constexpr std::string_view kComparisonEnding = ".comparison.json";
constexpr std::string_view kRedactComparisonFailed = "archive: redact comparison {} failed: {}";
constexpr std::string_view kRedactFailed = "archive: redact {} failed: {}";
constexpr std::string_view kUnparseable = "archive: redact deleting unparseable sidecar {}";

constexpr std::string_view kStagedSidecarEnding = ".fold-json.part";

// The versions stay in the list with their backend, latency and time; only their text is emptied.
void clear_texts(ArchiveEntry& entry) {
  for (auto& version : entry.versions) version.text.clear();
  entry.ground_truth.reset();
  entry.labeled_at.reset();
}

void redact_sidecar(const std::filesystem::path& dir, const std::filesystem::path& path) {
  // Without the lock held from read to write, a version that store_version_in appends in between
  // would be overwritten by this older copy.
  ClipLock lock(dir, path.stem().string());
  auto text = history::store_files::read_file(path);
  if (!text) return;
  auto entry = parse_archive_entry(*text);
  if (!entry) {
    util::log::debug(kTarget, fmt::runtime(kUnparseable), path.string());
    (void)history::store_files::remove_file(path);
    return;
  }
  clear_texts(*entry);
  if (auto written = write_sidecar_atomic(dir, entry->session_id, *entry); !written) {
    util::log::warn(kTarget, fmt::runtime(kRedactFailed), entry->session_id, written.error().message);
  }
}

// The folded clip an unfinished fold staged goes into place later: it loses
// its texts now as well.
void redact_staged_sidecar(const std::filesystem::path& dir, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // Cuts the whole ending, so a staged "X.fold-json.part" takes the lock of clip "X"; stem() would
  // drop only ".part".
  ClipLock lock(dir, name.substr(0, name.size() - kStagedSidecarEnding.size()));
  auto text = history::store_files::read_file(path);
  if (!text) return;
  auto entry = parse_archive_entry(*text);
  if (!entry) {
    (void)history::store_files::remove_file(path);
    return;
  }
  clear_texts(*entry);
  if (auto written = pair_store::write_json(path, entry->to_json()); !written) {
    util::log::warn(kTarget, fmt::runtime(kRedactFailed), entry->session_id, written.error().message);
  }
}

}  // namespace

void redact_transcripts_in(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  // The paths are gathered before any file changes, since entries removed or replaced during a
  // directory walk may or may not show up in it.
  std::vector<std::filesystem::path> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    files.push_back(it->path());
  }
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    // Tested before the plain ".json" check, which a comparison file's extension would also pass.
    if (name.ends_with(kComparisonEnding)) {
      if (auto removed = history::store_files::remove_file(path); !removed) {
        util::log::warn(kTarget, fmt::runtime(kRedactComparisonFailed), path.string(), removed.error().message);
      }
      continue;
    }
    if (name.ends_with(kStagedSidecarEnding)) {
      redact_staged_sidecar(dir, path);
      continue;
    }
    if (path.extension() == ".json") redact_sidecar(dir, path);
  }
}

void redact_transcripts() { redact_transcripts_in(archive_dir()); }

}  // namespace brindor::history::archive
