#include "history/disk_guard.h"

namespace brindor::disk_guard {

AppDataVolume::AppDataVolume(std::filesystem::path data_dir, std::optional<uint64_t> floor_bytes)
    : data_dir_(std::move(data_dir)), floor_bytes_(floor_bytes) {}

}  // namespace brindor::disk_guard
