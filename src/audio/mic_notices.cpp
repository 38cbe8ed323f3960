/*
 * Runs one named thread that takes silence-watch notices from a bounded channel, logs each and
 * calls the matching cue. The channel exists from construction, so senders work before start()
 * supplies the cues. The cues are set before the thread is spawned and not changed while it runs,
 * which lets handle() read them without the lock.
 */
#include "audio/mic_notices.h"

#include "util/log.h"

namespace brindor::audio::mic_rule {

namespace {

constexpr std::string_view kTarget = "brindor::audio::mic_rule";
constexpr std::string_view kThreadName = "mic-rule-notices";

std::string device_of(const Facts& facts) {
  return facts && facts->device ? *facts->device : std::string("?");
}
Transport transport_of(const Facts& facts) { return facts ? facts->transport : Transport::Other; }

}  // namespace

NoticeListener::NoticeListener()
    : chan_(std::make_shared<util::BoundedChannel<Notice>>(kNoticeSlots)), sender_(chan_, nullptr) {}

NoticeListener::~NoticeListener() {
  // Closing comes before the join: the thread sits in recv() and would otherwise never return,
  // leaving the join waiting.
  chan_->close();
  std::lock_guard lock(mu_);
  if (thread_) thread_->join();
}

void NoticeListener::start(NoticeCues cues) {
  std::lock_guard lock(mu_);
  // After a failed spawn thread_ is still empty, so a later call may try again with new cues.
  if (thread_) return;
  cues_ = std::move(cues);
  auto spawned = util::spawn_named(std::string(kThreadName), [this] {
    util::Receiver<Notice> rx(chan_);
    while (auto notice = rx.recv()) handle(*notice);
  });
  if (!spawned) {
    util::log::warn(kTarget, "mic rule: notice listener failed to spawn: {}", spawned.error().message);
    return;
  }
  thread_ = std::move(*spawned);
}

void NoticeListener::handle(const Notice& notice) const {
  if (const auto* w = std::get_if<Waiting>(&notice)) {
    const auto transport = transport_of(w->facts);
    util::log::warn(kTarget, "capture: no sound in the first {} ms (exact zeros or no buffers; device={:?} transport={})",
                    kWaitingAfterMs, device_of(w->facts), log_word(transport));
    // A wireless device showed its waiting cue when the take started.
    if (!is_wireless(transport) && cues_.waiting) cues_.waiting(transport);
    return;
  }
  if (const auto* s = std::get_if<Silent>(&notice)) {
    const auto transport = transport_of(s->facts);
    util::log::warn(kTarget,
                    "capture: {} ms without sound (exact zeros or no buffers; device={:?} transport={}); stopping the "
                    "dictation",
                    transport == Transport::BuiltIn ? kBuiltInSilentMs : kOtherSilentMs, device_of(s->facts),
                    log_word(transport));
    if (cues_.silent) cues_.silent();
    return;
  }
  // Waiting and Silent have returned above, so Sound is the one alternative left and std::get
  // cannot throw for a wrong type.
  const auto& sound = std::get<Sound>(notice);
  util::log::info(kTarget, "capture: first sound after {} ms on {:?} ({})", sound.after_ms, device_of(sound.facts),
                  log_word(transport_of(sound.facts)));
  if (sound.waiting_shown && cues_.waiting_done) cues_.waiting_done();
}

}  // namespace brindor::audio::mic_rule
