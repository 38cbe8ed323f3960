/*
 * Names the store folders below one data folder and decides which ids may become part of a file
 * name there.
 */
#include "kept_audio/layout.h"

#include "core/paths.h"

namespace brindor::kept_audio {

namespace {

constexpr size_t kMaxIdBytes = 96;

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Layout Layout::production() { return in(core::paths::app_data_dir(), core::paths::bundle_id()); }

Layout Layout::in(const fs::path& data_dir, std::string bundle_id) {
  // Positional: the order here must match the fields of Layout.
  return Layout{data_dir / "cancelled", data_dir / "pending", data_dir / "recordings", data_dir / "archive",
                std::move(bundle_id)};
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes || !ascii_alnum(id.front())) return false;
  for (char c : id) {
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  // "a.b" passes, "a..b" does not; path separators were already refused above.
  return id.find("..") == std::string_view::npos;
}

}  // namespace brindor::kept_audio
