#pragma once
// The free-disk guard: how much recording time is left on the volume that
// holds the application data, so that a long dictation can end before the
// disk fills up.
//
// AppDataVolume is created once at start-up and shared; it is thread-safe.
// With a simulated free space (developer builds: MERLOW_DISK_FREE_MB as
// bytes), the first real reading becomes its baseline, so the simulated disk
// starts at the given size and shrinks as fast as the real one.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "util/error.h"

namespace brindor::history::disk_guard {

// Recording time never counts this much of the free space.
inline constexpr uint64_t kReserveBytes = 20'000'000;

class FreeSpace {
 public:
  virtual ~FreeSpace() = default;
  virtual std::expected<uint64_t, util::IoError> available_bytes() const = 0;
};

// Blocks available to unprivileged users times the fragment size, measured on
// the path or, when it does not exist yet, its nearest existing ancestor.
std::expected<uint64_t, util::IoError> statvfs_available(const std::filesystem::path& path);

class AppDataVolume final : public FreeSpace {
 public:
  using RealReading = std::function<std::expected<uint64_t, util::IoError>()>;

  // `override_bytes`: the simulated free space, none for the real disk.
  AppDataVolume(std::filesystem::path data_dir, std::optional<uint64_t> override_bytes);
  // The same with another source of real readings, for tests.
  AppDataVolume(std::filesystem::path data_dir, std::optional<uint64_t> override_bytes, RealReading real);

  std::expected<uint64_t, util::IoError> available_bytes() const override;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::optional<uint64_t> override_bytes() const { return override_; }

 private:
  std::filesystem::path data_dir_;
  std::optional<uint64_t> override_;
  RealReading real_;
  mutable std::mutex baseline_mu_;
  mutable std::optional<uint64_t> baseline_;
};

// The recording time left at `byte_rate` bytes per second (below 1 counts as
// 1), to the millisecond; none when the free space cannot be read (logged).
std::optional<std::chrono::milliseconds> room(const FreeSpace& volume, uint64_t byte_rate);

}  // namespace brindor::history::disk_guard
