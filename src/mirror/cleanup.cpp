/*
 * Runs the end of a stopped take's mirror when its guard is destroyed. The destructor takes over
 * the Finished, fixes the fate from the two flags and passes a task to the host, to a thread of
 * its own or, failing that, to the current thread; run_cleanup then keeps or deletes the pair and
 * sweeps.
 */
#include "mirror/cleanup.h"

#include <fmt/format.h>

#include "mirror/adoption.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::mirror {

namespace {

constexpr std::string_view kTarget = "brindor::mirror";
constexpr std::string_view kKeeping = "session={} a segment is stored nowhere else; keeping the mirror in the rescue store";
constexpr std::string_view kFateFailed = "session={} mirror {} failed: {}";
constexpr std::string_view kNoCleanupThread = "session={} mirror cleanup could not start ({}); running it here";

void run_cleanup(const std::shared_ptr<CleanupHost>& app, Finished finished, MirrorFate fate) {
  // Copied first, because retain and discard consume the Finished and the id is still needed for
  // the log.
  const std::string id = finished.spec().recording_id;
  WriterResult result;
  if (fate == MirrorFate::Retain) {
    util::log::warn(kTarget, kKeeping, id);
    result = std::move(finished).retain();
  } else {
    result = std::move(finished).discard();
  }
  if (!result) util::log::warn(kTarget, kFateFailed, id, mirror_fate_name(fate), result.error().message);
  if (app) {
    app->sweep_recovery_stores();
  } else {
    sweep_cancelled();
  }
}

}  // namespace

std::string_view mirror_fate_name(MirrorFate fate) { return fate == MirrorFate::Retain ? "Retain" : "Release"; }

// Both flags start false, so a guard dropped on an early exit keeps the audio.
MirrorFate fate_of(bool released, bool keep) { return keep || !released ? MirrorFate::Retain : MirrorFate::Release; }

MirrorCleanup::~MirrorCleanup() {
  // Shared because std::function needs a copyable task. The task moves the Finished out, so it
  // must run only once.
  std::shared_ptr<Finished> taken(std::move(finished));
  std::shared_ptr<CleanupHost> host = std::move(app);
  // A guard that was moved from has nothing to do.
  if (!taken) return;
  const MirrorFate fate = fate_of(released, keep);
  auto task = [host, taken, fate] { run_cleanup(host, std::move(*taken), fate); };
  if (host) {
    host->spawn_blocking(task);
    return;
  }
  const std::string id = taken->spec().recording_id;
  auto thread = util::spawn_named(fmt::format("merlow-mirror-cleanup-{}", id), task);
  if (thread) {
    thread->detach();
    return;
  }
  util::log::warn(kTarget, kNoCleanupThread, id, thread.error().message);
  task();
}

}  // namespace brindor::mirror
