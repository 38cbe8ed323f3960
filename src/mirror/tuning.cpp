/*
 * Keeps one process-wide tuning value behind a mutex, so that readers copy it whole.
 */
#include "mirror/tuning.h"

#include <mutex>

namespace brindor::mirror {

namespace {
std::mutex g_mu;
MirrorTuning g_tuning;
}  // namespace

void set_mirror_tuning(MirrorTuning tuning) {
  std::lock_guard lock(g_mu);
  g_tuning = tuning;
}

MirrorTuning mirror_tuning() {
  std::lock_guard lock(g_mu);
  return g_tuning;
}

}  // namespace brindor::mirror
