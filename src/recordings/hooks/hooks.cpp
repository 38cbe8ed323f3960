/*
 * Keeps two lists of callbacks, each behind its own mutex, and calls them in the order they were
 * added.
 */
#include "recordings/hooks/hooks.h"

namespace brindor::recordings::hooks {

namespace {
template <class F>
std::vector<F> copy_of(std::mutex& mu, const std::vector<F>& list) {
  // The copy is made before the guard unlocks. Hooks then run with no lock held, and one added
  // meanwhile waits for the next call.
  std::lock_guard lock(mu);
  return list;
}
}  // namespace

void on_pcm_advanced(PcmAdvanced hook) {
  std::lock_guard lock(HOOKS.pcm_mu);
  HOOKS.pcm.push_back(std::move(hook));
}

void on_recording_ended(RecordingEnded hook) {
  std::lock_guard lock(HOOKS.ended_mu);
  HOOKS.ended.push_back(std::move(hook));
}

void fire_pcm_advanced(const std::string& id, model::LiveStream stream, uint64_t ms) {
  for (const auto& hook : copy_of(HOOKS.pcm_mu, HOOKS.pcm)) hook(id, stream, ms);
}

void fire_recording_ended(const std::string& id) {
  for (const auto& hook : copy_of(HOOKS.ended_mu, HOOKS.ended)) hook(id);
}

}  // namespace brindor::recordings::hooks
