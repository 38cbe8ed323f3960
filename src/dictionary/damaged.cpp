#include "dictionary/damaged.h"

#include <array>
#include <string_view>
#include <sys/stat.h>

#include <fmt/format.h>

namespace brindor::dictionary::damaged {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kFiles = {"", "-wal", "-shm"};
constexpr int kMaxTries = 100;

fs::path with_suffix(const fs::path& db_file, std::string_view suffix) {
  return fs::path(db_file.native() + std::string(suffix));
}

bool is_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder of its own: never one an earlier copy made.
std::expected<fs::path, std::string> new_folder(const fs::path& dict_dir, int64_t now_ms) {
  for (int n = 0; n < kMaxTries; ++n) {
    const fs::path folder =
        dict_dir / (n == 0 ? fmt::format("damaged-{}", now_ms) : fmt::format("damaged-{}-{}", now_ms, n));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  }
  return std::unexpected(std::string("no free name for the copy"));
}

}  // namespace

bool has_log(const fs::path& db_file) { return is_file(with_suffix(db_file, "-wal")); }

std::expected<fs::path, std::string> keep_aside(const Paths& paths, int64_t now_ms) {
  auto folder = new_folder(paths.dict_dir, now_ms);
  if (!folder) return folder;
  for (auto suffix : kFiles) {
    const fs::path from = with_suffix(paths.db_file, suffix);
    if (!is_file(from)) continue;
    std::error_code ec;
    fs::copy_file(from, *folder / from.filename(), fs::copy_options::none, ec);
    if (ec) {
      drop(*folder);
      return std::unexpected(fmt::format("{}: {}", from.filename().string(), ec.message()));
    }
  }
  return folder;
}

void drop(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace brindor::dictionary::damaged
