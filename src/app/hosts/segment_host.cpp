/*
 * Joins the long-dictation pipeline and its segment timer to the running application. Turns and
 * held texts go to the shared records in `parts_`, while cuts, stops and events go to the take
 * context and the application handle that `attach` supplies. Both are held weakly, so each call
 * that needs them locks them first and falls back to an empty result, false or no event once they
 * are gone. Timer steps come in through `run_at`, which waits on the runtime and then moves the
 * step to the blocking pool.
 */
#include "app/hosts/segment_host.h"

#include <algorithm>

#include "audio/audio_controller.h"
#include "core/events.h"
#include "dictation/long_dictation.h"
#include "dictation/take.h"
#include "history/disk_guard.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::hosts {

namespace {
constexpr std::string_view kTarget = "brindor::long_recording";
}  // namespace

AppSegmentHost::AppSegmentHost(Parts parts) : parts_(std::move(parts)) {
  // Filling in the clock here lets `clock()` dereference the pointer without a check.
  if (!parts_.clock) parts_.clock = &util::system_clock();
}

// Until this has run both weak handles are empty, so calls that need them behave just as they do
// after the application has gone.
void AppSegmentHost::attach(const shell::AppHandle& app, const std::shared_ptr<dictation::TakeContext>& takes) {
  app_ = shell::WeakAppHandle(app);
  takes_ = takes;
}

std::shared_ptr<void> AppSegmentHost::wait_turn(const std::string& recording_id, uint64_t segment, bool final) {
  // Converting to `shared_ptr<void>` keeps the guard's own deleter, so the guard is destroyed when
  // the caller drops the last copy. The caller must keep the result for as long as the turn should
  // last.
  return std::shared_ptr<dictation::long_recording::TurnGuard>(
      parts_.turns->wait_turn(recording_id, static_cast<uint32_t>(segment), final));
}

std::vector<std::string> AppSegmentHost::take_held(const std::string& recording_id) {
  return parts_.held->take(recording_id);
}

void AppSegmentHost::hold(const std::string& recording_id, uint64_t segment, const std::string& text) {
  parts_.held->hold(recording_id, static_cast<uint32_t>(segment), text);
}

bool AppSegmentHost::settle_held(const shell::AppHandle& app, const std::string& session_id,
                                 dictation::ClipTrace& trace, const std::vector<std::string>& held) {
  auto takes = takes_.lock();
  if (!takes) return false;
  // Only a final clip takes held texts, so a list with texts is a final clip's.
  return dictation::settle_held_transcripts(app, *takes, trace, !held.empty(), session_id, held) !=
         dictation::HeldSettled::Nothing;
}

std::string AppSegmentHost::join(const std::vector<std::string>& held, const std::string& own) {
  return dictation::long_recording::join_transcripts(held, own);
}

size_t AppSegmentHost::discard_held(const std::string& session_id) { return parts_.held->discard(session_id); }

void AppSegmentHost::schedule_timer(const shell::AppHandle&, const std::string& session_id) {
  const auto clocks = dictation::long_recording::SegmentClocks::of(*parts_.state, session_id, clock().monotonic());
  // `shared_from_this` needs the host to be owned by a `shared_ptr` already; on a stack object it
  // throws `std::bad_weak_ptr`.
  dictation::long_recording::run_segment_timer(shared_from_this(), session_id, clocks, 1);
}

void AppSegmentHost::emit_cancel_reply(const shell::AppHandle& app, const std::string& session_id) {
  app.emit(dictation::kCancelledEvent, dictation::cancel_long_recording_reply(session_id).to_json());
}

void AppSegmentHost::run_at(util::Instant when, std::function<void()> job) {
  // A moment already past runs at once: with `when` at 10.0 s and the clock at 10.2 s, the
  // difference of -0.2 s becomes zero. `when` must come from this same monotonic clock.
  const auto delay = std::max(when - clock().monotonic(), util::Instant::duration::zero());
  // A step may wait for the audio thread (the pause probe): it runs on the blocking pool.
  std::weak_ptr<util::Runtime> runtime = parts_.runtime;
  (void)parts_.runtime->run_after(delay, [runtime, job = std::move(job)] {
    // The delayed callback holds the runtime weakly, so a waiting step does not keep it alive; if
    // the runtime is gone by then, the step is dropped.
    if (auto live = runtime.lock()) live->spawn_blocking(job);
  });
}

bool AppSegmentHost::run_blocking(std::function<void()> job) {
  parts_.runtime->spawn_blocking(std::move(job));
  return true;
}

void AppSegmentHost::abandon_cut(dictation::long_recording::CutClaim claim, std::string_view outcome) {
  if (claim.trace) claim.trace->finalize(outcome);
}

void AppSegmentHost::emit_prompt(const dictation::long_recording::LongRecordingPrompt& prompt) {
  // Set before the event goes out, so a listener that reads the flag while handling the prompt
  // finds it true.
  core::events::HUD_SHADOW_BANNER_ACTIVE = true;
  if (auto app = app_.lock()) app->emit(kPromptEvent, prompt.to_json());
}

void AppSegmentHost::emit_stopped(const dictation::long_recording::LongRecordingStopped& stopped) {
  if (auto app = app_.lock()) app->emit(kStoppedEvent, stopped.to_json());
}

void AppSegmentHost::spawn_cut_pipeline(dictation::long_recording::CutSegment segment) {
  auto app = app_.lock();
  auto takes = takes_.lock();
  if (!app || !takes) {
    // Nothing will run the segment's clip; its turn still passes.
    abandon_cut(std::move(segment.claim), "error:cut_failed");
    // Only the claim was moved from, so the recording id and number are still intact to copy. The
    // job owns a reference to the turns and does not depend on this host staying alive.
    parts_.runtime->spawn_blocking(
        [turns = parts_.turns, id = segment.recording_id, n = segment.segment] { turns->skip_turn(id, n); });
    return;
  }
  dictation::spawn_cut_pipeline(*app, *takes, std::move(segment));
}

dictation::long_recording::CutClaim AppSegmentHost::claim_cut(const std::string& recording_id, uint32_t segment) {
  auto takes = takes_.lock();
  if (!takes) return {};
  return dictation::claim_cut(*takes, recording_id, segment);
}

audio::CutHandle AppSegmentHost::request_cut() { return parts_.audio->request_cut(); }

std::optional<std::chrono::milliseconds> AppSegmentHost::disk_room() {
  if (!parts_.volume) return std::nullopt;
  // The capture format's byte rate turns free space into recording time; without a volume the
  // answer is nullopt, meaning unknown, not zero.
  return history::disk_guard::room(*parts_.volume, dictation::long_recording::byte_rate_of(audio::last_capture_format()));
}

std::optional<audio::PauseProbe> AppSegmentHost::probe_pause() {
  auto probe = parts_.audio->probe_pause();
  if (probe) return *probe;
  // A failed probe is no error for the timer: it gets nullopt, and the reason goes only to the
  // debug log.
  util::log::debug(kTarget, "long recording: pause probe unavailable: {}", probe.error().display());
  return std::nullopt;
}

bool AppSegmentHost::stop_segment(const std::string& recording_id, uint32_t segment) {
  auto app = app_.lock();
  auto takes = takes_.lock();
  if (!app || !takes) return false;
  // Both the recording and the segment are passed on, so the stop is asked for one particular
  // segment and not for whatever is being recorded.
  return dictation::stop_and_transcribe_matching(*app, *takes, recording_id, segment, dictation::EndedBy::AutoStop,
                                                 std::nullopt);
}

void AppSegmentHost::skip_turn(const std::string& recording_id, uint32_t segment) {
  parts_.turns->skip_turn(recording_id, segment);
}

}  // namespace brindor::app::hosts
