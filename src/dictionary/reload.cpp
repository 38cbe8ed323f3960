#include "dictionary/reload.h"

#include "util/log.h"

namespace brindor::dictionary::reload {

namespace {
constexpr std::string_view kTarget = "brindor::dictionary::reload";
}  // namespace

void run(GenerationReceiver receiver, Host& host) {
  while (receiver.wait_changed()) {
    // Held until the take in flight is delivered; the generation is read
    // after the wait, so edits made meanwhile join this one restart.
    host.wait_until_recorder_idle();
    const int64_t generation = receiver.borrow_and_update();
    util::log::info(kTarget, "dictionary: generation {}; restarting inference", generation);
    if (auto restarted = host.restart_inference(); !restarted) {
      util::log::error(kTarget, "vocab: inference restart failed: {}", restarted.error());
    }
  }
}

}  // namespace brindor::dictionary::reload
