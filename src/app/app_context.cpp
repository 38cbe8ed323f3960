/*
 * Converts the configured free-disk figure to bytes, comparing with the maximum divided by the
 * factor before multiplying, so the product cannot wrap.
 */
#include "app/app_context.h"

#include <limits>

namespace brindor::app {

std::optional<uint64_t> disk_free_bytes(const core::config::ClientConfig& config) {
  if (!config.disk_free_mb) return std::nullopt;
  constexpr uint64_t kPerMb = 1'000'000;
  const uint64_t mb = *config.disk_free_mb;
  if (mb > std::numeric_limits<uint64_t>::max() / kPerMb) return std::numeric_limits<uint64_t>::max();
  return mb * kPerMb;
}

}  // namespace brindor::app
