#pragma once
// File helpers shared by the stores of this folder: owner-only folders,
// whole-file reads, quiet removals and the audio writes that stream through a
// temporary name. Every replacement of a whole small file goes through
// util::atomic_write; these helpers cover what it does not (streams, moves).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/private_dirs.h"
#include "util/private_files.h"
#include "util/ids.h"
#include "util/no_follow.h"
#include <vector>

namespace brindor::history::store_files {

// Files of the private stores (audio, transcripts) are owner-only.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirMode = 0700;

// Owner-only folders: the one shared helper.
using util::make_private_dirs;

// The whole file, or the error of opening or reading it. A link is absent.
std::expected<std::string, util::IoError> read_file(const std::filesystem::path& path);

// Removes a file; a file that does not exist counts as removed.
std::expected<void, util::IoError> remove_file(const std::filesystem::path& path);

bool exists(const std::filesystem::path& path);

// Why a sidecar was passed over by read_sidecars.
// Damaged: it does not read (or names no plain id) and a WAV of its name is
// there, so a clip is hidden; Malformed: the same without such a WAV (another
// file of the folder, or a leftover).
enum class SidecarSkip { Damaged, Malformed, NoWav };
inline constexpr std::string_view kNotAPlainId = "its session id is not a plain name";

// The records of every "<id>.json" sidecar in `dir` that parses (`parse`
// answers std::expected<Record, ...> with a `session_id`), names a safe id and
// has its "<id>.wav" beside it. The others go to `skipped` with their path
// and, for a malformed one, what is wrong with it.
template <class Record, class Parse, class Skipped>
std::vector<Record> read_sidecars(const std::filesystem::path& dir, Parse&& parse, Skipped&& skipped) {
  std::vector<Record> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    auto text = history::store_files::read_file(path);
    if (!text) continue;
    auto record = parse(*text);
    if (!record || !util::is_safe_record_id(record->session_id)) {
      std::filesystem::path wav = path;
      wav.replace_extension(".wav");
      const auto why = util::no_follow::is_file(wav) ? SidecarSkip::Damaged : SidecarSkip::Malformed;
      skipped(why, path, record ? kNotAPlainId : std::string_view(record.error()));
      continue;
    }
    if (!util::no_follow::is_file(dir / (record->session_id + ".wav"))) {
      skipped(SidecarSkip::NoWav, path, std::string_view());
      continue;
    }
    out.push_back(std::move(*record));
  }
  return out;
}
bool is_regular_file(const std::filesystem::path& path);  // without following a link

// The streamed writes through a temporary name: the shared helpers.
using util::copy_through_temp;
using util::rename_no_replace;
using util::write_through_temp;

}  // namespace brindor::history::store_files
