#pragma once
// The free-disk guard of the data folder's volume.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace brindor::disk_guard {

class AppDataVolume {
 public:
  AppDataVolume(std::filesystem::path data_dir, std::optional<uint64_t> floor_bytes);
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::optional<uint64_t> floor_bytes() const { return floor_bytes_; }

 private:
  std::filesystem::path data_dir_;
  std::optional<uint64_t> floor_bytes_;
};

}  // namespace brindor::disk_guard
