/*
 * Turns the free space of a volume into the recording time it still allows. A reading climbs from
 * the data folder to the nearest path that exists and asks statvfs there; AppDataVolume can shift
 * that reading to a simulated size, and room() takes off the reserve and divides by the byte rate.
 * Sums that could overflow are done in 128 bits and then clamped.
 */
#include "history/disk_guard.h"

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "util/log.h"

namespace brindor::history::disk_guard {

namespace {

constexpr std::string_view kTarget = "brindor::history::disk_guard";
constexpr std::string_view kUnreadable = "disk guard: free space unreadable ({}); the recording window rules alone";
constexpr std::string_view kNoAncestor = "no existing ancestor";
constexpr std::string_view kNulByte = "path holds a NUL byte";
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::optional<std::filesystem::path> nearest_existing(std::filesystem::path p) {
  if (p.empty()) p = ".";
  while (true) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return p;
    auto parent = p.parent_path();
    // A bare relative name has an empty parent, so the climb goes on to the working directory. It
    // ends once the parent equals the path, as with "/" or ".".
    if (parent.empty() && p.is_relative()) parent = ".";
    if (parent.empty() || parent == p) return std::nullopt;
    p = std::move(parent);
  }
}

}  // namespace

std::expected<uint64_t, util::IoError> statvfs_available(const std::filesystem::path& path) {
  // The C calls stop at a NUL and would measure a different, shorter path.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(util::IoError{EINVAL, std::string(kNulByte)});
  auto existing = nearest_existing(path);
  if (!existing) return std::unexpected(util::IoError{ENOENT, std::string(kNoAncestor)});
  struct statvfs vfs {};
  if (::statvfs(existing->c_str(), &vfs) != 0) {
    return std::unexpected(util::IoError::from_errno(errno, "statvfs " + existing->string()));
  }
  const unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  return bytes > kMax ? kMax : static_cast<uint64_t>(bytes);
}

AppDataVolume::AppDataVolume(std::filesystem::path data_dir, std::optional<uint64_t> override_bytes)
    : data_dir_(std::move(data_dir)), override_(override_bytes) {
  real_ = [dir = data_dir_] { return statvfs_available(dir); };
}

AppDataVolume::AppDataVolume(std::filesystem::path data_dir, std::optional<uint64_t> override_bytes, RealReading real)
    : data_dir_(std::move(data_dir)), override_(override_bytes), real_(std::move(real)) {}

std::expected<uint64_t, util::IoError> AppDataVolume::available_bytes() const {
  auto real = real_();
  // A failed reading is returned as it is and never becomes the baseline.
  if (!real || !override_) return real;
  uint64_t baseline;
  {
    std::lock_guard lock(baseline_mu_);
    // The first good reading is kept for the object's life, so later changes on the real volume
    // show up in the simulated figure. With an override of 1000 and a baseline of 5000, a real
    // reading of 4800 gives 800.
    if (!baseline_) baseline_ = *real;
    baseline = *baseline_;
  }
  // override - baseline + real, kept within [0, real].
  const __int128 simulated = static_cast<__int128>(*override_) - baseline + *real;
  // The simulation never promises more than is there: an override of 8000 in the same case comes
  // to 7800 and is cut to 4800.
  if (simulated <= 0) return 0;
  return simulated > static_cast<__int128>(*real) ? *real : static_cast<uint64_t>(simulated);
}

// An empty answer means the space is unknown and sets no limit, whereas zero milliseconds means
// the reserve is already reached.
std::optional<std::chrono::milliseconds> room(const FreeSpace& volume, uint64_t byte_rate) {
  auto free = volume.available_bytes();
  if (!free) {
    util::log::warn(kTarget, fmt::runtime(kUnreadable), free.error().message);
    return std::nullopt;
  }
  const uint64_t usable = *free > kReserveBytes ? *free - kReserveBytes : 0;
  // 64000 usable bytes at 32000 bytes a second give 2000 ms; a rate of 0 counts as 1 to avoid
  // dividing by zero.
  const unsigned __int128 ms = static_cast<unsigned __int128>(usable) * 1000 / (byte_rate < 1 ? 1 : byte_rate);
  const uint64_t clamped = ms > kMax ? kMax : static_cast<uint64_t>(ms);
  // The millisecond count is signed, so a larger unsigned value would turn negative without this
  // cap.
  const auto limit = static_cast<uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(clamped > limit ? limit : clamped));
}

}  // namespace brindor::history::disk_guard
