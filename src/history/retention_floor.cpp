/*
 * Keeps each folder's floor as one small text file, read and parsed on each request and replaced
 * through util::atomic_write. retention_floor_in starts a floor when none can be read, while
 * restart_retention_floors overwrites whatever is there. Nothing is cached, so a restart shows at
 * the next read.
 */
#include "history/retention_floor.h"

#include <charconv>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/secrets_document.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::history::pending {

namespace {

constexpr std::string_view kTarget = "brindor::history::pending";
constexpr std::string_view kFloorWriteFailed = "pending: writing the retention floor failed: {}";
constexpr std::string_view kRestartFailed = "recovery audio: restarting the retention floor in {:?} failed: {}";
constexpr std::string_view kRestartedFolders[] = {"archive", "pending", "cancelled"};

bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The number must fill the trimmed text: "1700000000" reads, while "17x", a blank file or a value
// past 64 bits gives none.
std::optional<int64_t> parse_floor(std::string_view text) {
  const auto trimmed = util::trim(text);
  int64_t v = 0;
  const auto* end = trimmed.data() + trimmed.size();
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, v);
  if (ec != std::errc() || ptr != end || trimmed.empty()) return std::nullopt;
  return v;
}

std::expected<void, util::IoError> write_floor(const std::filesystem::path& dir, int64_t t) {
  return util::atomic_write(dir / kRetentionStartFile, fmt::format("{}", t), {.mode = history::store_files::kPrivateFileMode});
}

}  // namespace

int64_t plus_retention(int64_t t) {
  // Compares against the maximum minus the retention, because adding first could overflow a signed
  // value, which is undefined behaviour.
  if (t > std::numeric_limits<int64_t>::max() - kRetentionSeconds) return std::numeric_limits<int64_t>::max();
  return t + kRetentionSeconds;
}

std::optional<int64_t> read_retention_floor_in(const std::filesystem::path& dir) {
  auto text = history::store_files::read_file(dir / kRetentionStartFile);
  if (!text) return std::nullopt;
  return parse_floor(*text);
}

int64_t retention_floor_in(const std::filesystem::path& dir, int64_t now) {
  // kNoFloor is the smallest value, so it never wins when the later of landing and floor is taken.
  if (!is_dir(dir)) return kNoFloor;
  if (auto floor = read_retention_floor_in(dir)) return *floor;
  if (auto written = write_floor(dir, now); !written) {
    util::log::warn(kTarget, fmt::runtime(kFloorWriteFailed), written.error().message);
  }
  // After a failed write no new floor is stored, so a later call starts over with its own time.
  return now;
}

std::expected<void, std::string> restart_retention_floors(const std::filesystem::path& data_dir, int64_t now) {
  std::optional<std::string> first;
  for (std::string_view name : kRestartedFolders) {
    const auto dir = data_dir / name;
    if (!is_dir(dir)) continue;
    if (auto written = write_floor(dir, now); !written) {
      util::log::warn(kTarget, fmt::runtime(kRestartFailed), dir.string(), written.error().message);
      if (!first) first = written.error().message;
    }
  }
  if (first) return std::unexpected(*first);
  return {};
}

}  // namespace brindor::history::pending
