/*
 * The parts of the pair store that do not depend on the record type, called by the PairStore
 * template and by the stores' own record code. Ids are checked here, paths built, sidecars
 * written, and removals and skipped sidecars logged.
 */
#include "history/pair_store.h"

#include <cerrno>

#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/log_bounds.h"
#include "history/record_json.h"

namespace brindor::history::pair_store {

std::expected<ClipHead, std::string> read_clip_head(const util::Json& record) {
  auto session = record_json::req_string(record, "session_id");
  if (!session) return std::unexpected(session.error());
  auto captured = record_json::req_i64(record, "captured_at");
  if (!captured) return std::unexpected(captured.error());
  auto duration = record_json::req_u64(record, "duration_ms");
  if (!duration) return std::unexpected(duration.error());
  auto peak = record_json::req_u16(record, "peak");
  if (!peak) return std::unexpected(peak.error());
  auto language = record_json::req_string(record, "language");
  if (!language) return std::unexpected(language.error());
  return ClipHead{std::move(*session), *captured, *duration, *peak, std::move(*language)};
}

// The keys and their types must match what read_clip_head requires, or a written record would not
// read back.
void write_clip_head(util::OrderedJson& record, const std::string& session_id, int64_t captured_at,
                     uint64_t duration_ms, uint16_t peak, const std::string& language) {
  record["session_id"] = session_id;
  record["captured_at"] = captured_at;
  record["duration_ms"] = duration_ms;
  record["peak"] = peak;
  record["language"] = language;
}

std::expected<void, util::IoError> check_id(const std::string& id) {
  if (util::is_safe_record_id(id)) return {};
  return std::unexpected(util::IoError{EINVAL, std::string(kInvalidSessionId)});
}

// Does no check of its own: an id goes into the path as it stands, so callers run check_id first.
std::filesystem::path file_in(const std::filesystem::path& dir, const std::string& id, std::string_view ext) {
  return dir / (id + std::string(ext));
}

std::expected<void, util::IoError> write_json(const std::filesystem::path& path, const util::OrderedJson& record) {
  std::string text;
  try {
    // The strict handler throws on invalid UTF-8 instead of replacing bytes. The dump is finished
    // before the target path is touched, so a record that cannot be encoded leaves the earlier
    // sidecar as it was.
    text = record.dump(2, ' ', false, util::OrderedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(util::IoError{0, e.what()});
  }
  return util::atomic_write(path, text, {.mode = store_files::kPrivateFileMode});
}

// Nothing is returned, so a caller removing several files goes on to the next after a failure.
void remove_logged(std::string_view target, std::string_view name, const std::filesystem::path& path) {
  if (auto removed = store_files::remove_file(path); !removed) {
    util::log::warn(target, "{}: remove {} failed: {}", name, path.string(), removed.error().message);
  }
}

void log_skip(std::string_view target, std::string_view name, store_files::SidecarSkip why,
              const std::filesystem::path& path, std::string_view reason) {
  // One set serves every store in the process. It is keyed by the full path, so files of the same
  // name in two folders each get their own warning, while listing a folder repeatedly does not
  // repeat it.
  static util::log::OnceSet said;
  if (why == store_files::SidecarSkip::Damaged) {
    if (said.first(path.string())) {
      util::log::warn(target, "{}: the record {} is damaged ({}); its clip is left out of the list", name,
                      path.string(), reason);
    }
  } else if (why == store_files::SidecarSkip::Malformed) {
    util::log::debug(target, "{}: skip malformed sidecar {}", name, path.string());
  } else {
    util::log::debug(target, "{}: orphan sidecar (no wav) {}", name, path.string());
  }
}

}  // namespace brindor::history::pair_store
