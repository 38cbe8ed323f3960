#include "history/pair_store.h"

#include <cerrno>

#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/ids.h"
#include "util/log.h"

namespace brindor::history::pair_store {

std::expected<void, util::IoError> check_id(const std::string& id) {
  if (util::is_safe_record_id(id)) return {};
  return std::unexpected(util::IoError{EINVAL, std::string(kInvalidSessionId)});
}

std::filesystem::path file_in(const std::filesystem::path& dir, const std::string& id, std::string_view ext) {
  return dir / (id + std::string(ext));
}

std::expected<void, util::IoError> write_json(const std::filesystem::path& path, const util::OrderedJson& record) {
  std::string text;
  try {
    text = record.dump(2, ' ', false, util::OrderedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(util::IoError{0, e.what()});
  }
  return util::atomic_write(path, text, {.mode = store_files::kPrivateFileMode});
}

void remove_logged(std::string_view target, std::string_view name, const std::filesystem::path& path) {
  if (auto removed = store_files::remove_file(path); !removed) {
    util::log::warn(target, "{}: remove {} failed: {}", name, path.string(), removed.error().message);
  }
}

void log_skip(std::string_view target, std::string_view name, store_files::SidecarSkip why,
              const std::filesystem::path& path) {
  if (why == store_files::SidecarSkip::Malformed) {
    util::log::debug(target, "{}: skip malformed sidecar {}", name, path.string());
  } else {
    util::log::debug(target, "{}: orphan sidecar (no wav) {}", name, path.string());
  }
}

}  // namespace brindor::history::pair_store
