/*
 * Runs each segment's timer as a chain of scheduled steps: start plans the stop and the first
 * probe, search looks for a place to cut, prompt announces the coming stop and stop ends the take.
 * A cut goes to the blocking pool, where cut_live_segment claims it and finish_cut hands the audio
 * on or skips the segment's turn, then starts the next timer. The task and its failure path share
 * one CutProgress, so neither repeats what the other has done.
 */
#include "dictation/segment_timer.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::dictation::long_recording {

namespace {

constexpr std::string_view kTarget = "brindor::long_recording";
using std::chrono::milliseconds;

uint64_t ms_between(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// The timer of one segment; each step schedules the next on the host.
class SegmentTimer : public std::enable_shared_from_this<SegmentTimer> {
 public:
  SegmentTimer(std::shared_ptr<TimerHost> host, std::string recording_id, SegmentClocks clocks, uint32_t segment)
      : host_(std::move(host)), id_(std::move(recording_id)), clocks_(clocks), segment_(segment) {}

  // Kept out of the constructor because `at` needs a shared_ptr to own the timer already. The disk
  // room is read once here, so later changes count only for the next segment's timer.
  void start() {
    const auto d = host_->durations();
    t0_ = now();
    plan_ = plan_stop(t0_, clocks_.window_start, d.prompt_after, d.stop_after, host_->disk_room());
    if (plan_.disk_low) {
      util::log::warn(kTarget,
                      "long recording: session={} segment={} disk space runs short in {}ms; stopping there instead "
                      "of at the window's end",
                      id_, segment_, ms_between(t0_, plan_.stop));
    }
    // Cuts run on the segment's clock, stops on the window's. With the defaults, a segment begun
    // 1,300 s into the window is probed from 1,420 s; one begun at 1,400 s would reach 1,520 s,
    // past the prompt at 1,440 s, so it is not probed.
    cut_ = add_capped(clocks_.segment_start, d.cut_after, t0_);
    cut_limit_ = add_capped(clocks_.segment_start, d.cut_limit, t0_);
    if (cut_ < plan_.prompt) {
      last_probe_ = cut_;
      at(cut_, &SegmentTimer::search);
    } else {
      at(plan_.prompt, &SegmentTimer::prompt);
    }
  }

 private:
  Instant now() const { return host_->clock().monotonic(); }
  bool live() { return is_live_segment(host_->recorder(), id_, segment_); }

  // The job's shared_ptr keeps the timer alive until its next step. Jobs are not cancelled, hence
  // the live checks in the steps.
  void at(Instant when, void (SegmentTimer::*step)()) {
    host_->run_at(when, [self = shared_from_this(), step] { ((*self).*step)(); });
  }

  void search() {
    if (!live()) return;
    const auto t = now();
    // The prompt is tested before the cut limit, so it wins when both are due; from then on this
    // timer probes no more.
    if (t >= plan_.prompt) {
      prompt();
      return;
    }
    if (t >= cut_limit_) {
      cut(CutReason::Forced);
      return;
    }
    // The quietest level must be at most a tenth of `rms`, or 0.0056 if that is higher: rms 0.08
    // allows 0.008, rms 0.02 allows 0.0056. Without a usable probe the search just goes on.
    if (auto probe = host_->probe_pause();
        probe && probe->quietest_rms && *probe->quietest_rms <= std::max(kPauseRatio * probe->rms, kPauseFloor)) {
      cut(CutReason::Pause);
      return;
    }
    // Counted from the planned instant, not from now, so late jobs do not shift the 2 s grid; the
    // minimum below prevents overshooting a deadline.
    last_probe_ += kProbeEvery;
    at(std::min({last_probe_, cut_limit_, plan_.prompt}), &SegmentTimer::search);
  }

  void cut(CutReason reason) {
    util::log::info(kTarget, "long recording: session={} segment={} cutting ({}) at {}ms", id_, segment_,
                    reason_name(reason), ms_between(clocks_.segment_start, now()));
    cut_and_go_on(host_, id_, segment_, reason, clocks_);
  }

  void prompt() {
    if (!live()) return;
    // A timer started after the planned prompt counts from its own start: 1,450 s into a default
    // window it reports 50,000 ms left. A stop already due gets no prompt.
    const Instant moment = std::max(plan_.prompt, t0_);
    if (plan_.stop > moment) {
      LongRecordingPrompt p;
      p.recording_id = id_;
      p.segment_index = segment_;
      p.elapsed_ms = ms_between(clocks_.window_start, moment);
      p.segment_elapsed_ms = host_->recorder().snapshot().elapsed_ms.value_or(0);
      p.stops_in_ms = ms_between(moment, plan_.stop);
      p.disk_low = plan_.disk_low;
      util::log::info(kTarget, "long recording: session={} segment={} prompting at {}ms (disk_low={})", id_, segment_,
                      p.elapsed_ms, p.disk_low);
      host_->emit_prompt(p);
    }
    at(plan_.stop, &SegmentTimer::stop);
  }

  void stop() {
    // The host checks the segment again: after a "continue" the old segment is no longer live, so
    // this returns false and nothing is reported.
    if (!host_->stop_segment(id_, segment_)) return;
    LongRecordingStopped s{id_, segment_, plan_.disk_low ? "disk_space" : "no_answer"};
    util::log::warn(kTarget, "long recording: session={} segment={} prompt unanswered; stopped ({}) {}ms into the window",
                    id_, segment_, s.reason, ms_between(clocks_.window_start, plan_.stop));
    host_->emit_stopped(s);
  }

  std::shared_ptr<TimerHost> host_;
  std::string id_;
  SegmentClocks clocks_;
  uint32_t segment_;
  Instant t0_{};
  StopPlan plan_{};
  Instant cut_{};
  Instant cut_limit_{};
  Instant last_probe_{};
};

// skip_turn blocks until the segment's turn comes, so it belongs on the pool; if the pool refuses,
// the calling thread waits instead, so that later clips are not held up.
void spawn_skip(const std::shared_ptr<TimerHost>& host, const std::string& recording_id, uint32_t segment) {
  auto skip = [host, recording_id, segment] { host->skip_turn(recording_id, segment); };
  if (!host->run_blocking(skip)) skip();
}

// Clocks after a failed cut. The window start stays, so a failed Continue does not extend the
// take. The other reasons count the segment from now, which delays the next search by cut_after.
SegmentClocks next_clocks(CutReason reason, const SegmentClocks& given, Instant now) {
  return {reason == CutReason::Continue ? given.segment_start : now, given.window_start};
}

void start_next_timer(const std::shared_ptr<TimerHost>& host, const std::string& recording_id, uint32_t segment,
                      SegmentClocks clocks, CutProgress& progress) {
  // finish_cut may have started the timer before the task threw; the exchange lets just one of the
  // two callers start it.
  if (progress.timer_started.exchange(true)) return;
  run_segment_timer(host, recording_id, clocks, segment);
}

CutOutcome finish_cut(const std::shared_ptr<TimerHost>& host, const std::string& id, uint32_t e, CutReason reason,
                      const SegmentClocks& clocks, CutResult result, CutProgress& progress) {
  const auto why = reason_name(reason);
  if (std::holds_alternative<CutNotRecording>(result)) {
    util::log::info(kTarget, "long recording: session={} cut ({}) refused: not recording", id, why);
    return {CutOutcome::Kind::NotRecording, 0};
  }
  if (auto* stale = std::get_if<CutStaleSegment>(&result)) {
    util::log::info(kTarget, "long recording: session={} cut ({}) for segment {} refused: stale (segment {} is live)",
                    id, why, e, stale->live);
    return {CutOutcome::Kind::Stale, stale->live};
  }
  const Instant now = host->clock().monotonic();
  if (auto* failed = std::get_if<CutFailed>(&result)) {
    util::log::warn(kTarget, "long recording: session={} segment={} cut ({}) failed: {}", id, e, why,
                    failed->error.display());
    // The claim already moved the recorder to e + 1, so segment e gives up its turn and the timer
    // follows e + 1. An exception before turn_passed is set leaves the skip to the recovery.
    host->abandon_cut(std::move(failed->claim), "error:cut_failed");
    spawn_skip(host, id, e);
    progress.turn_passed = true;
    start_next_timer(host, id, e + 1, next_clocks(reason, clocks, now), progress);
    return {CutOutcome::Kind::Failed, 0};
  }
  auto& cut = std::get<CutSegment>(result);
  const uint32_t n = e + 1;
  // Only Continue restarts the window. With the defaults, a pause cut at 125 s gives {125, 0} and
  // keeps the prompt at 1,440 s; a Continue at 1,450 s moves it to 2,890 s.
  SegmentClocks fresh{now, reason == CutReason::Continue ? now : clocks.window_start};
  (void)host->recorder().with_live_anchors(id, n, [&](core::state::AppState::Anchors& anchors) {
    anchors.segment = now;
    if (reason == CutReason::Continue) anchors.stop = now;
  });
  // An empty segment has no clip to serve its turn, so the turn is skipped, yet the answer is
  // still Cut: segment n is live.
  if (cut.head.head_samples == 0) {
    util::log::info(kTarget, "long recording: session={} empty cut; nothing to transcribe", id);
    host->abandon_cut(std::move(cut.claim), "cancelled:empty_cut");
    spawn_skip(host, id, e);
  } else {
    // At least 1, since both divide below. With 96,000 tail samples over 2 channels at 48,000 Hz,
    // 48,000 x 1000 / 48,000 gives 1,000 ms.
    const uint64_t channels = std::max<uint64_t>(cut.head.channels, 1);
    const uint64_t rate = std::max<uint64_t>(cut.head.rate, 1);
    util::log::info(kTarget,
                    "long recording: session={} segment={} cut ({}; {} raw samples, {}ms moved to segment {}); "
                    "recording goes on",
                    id, e, why, cut.head.head_samples, cut.head.tail_samples / channels * 1000 / rate, n);
    host->spawn_cut_pipeline(std::move(cut));
  }
  // From here the segment's clip (or its skip) serves its turn.
  progress.turn_passed = true;
  start_next_timer(host, id, n, fresh, progress);
  return {CutOutcome::Kind::Cut, n};
}

}  // namespace

Durations Durations::of(const core::config::ClientConfig& config) {
  return {config.auto_stop, config.auto_stop_limit, config.cut_after, config.cut_limit};
}

SegmentClocks SegmentClocks::of(const core::state::AppState& recorder, const std::string& recording_id, Instant now) {
  auto anchors = recorder.anchors_of(recording_id);
  if (!anchors) return {now, now};
  return {anchors->segment.value_or(now), anchors->stop.value_or(now)};
}

std::string_view reason_name(CutReason reason) {
  switch (reason) {
    case CutReason::Continue: return "Continue";
    case CutReason::Pause: return "Pause";
    case CutReason::Forced: return "Forced";
  }
  return "Forced";
}

StopPlan plan_stop(Instant now, Instant window_start, Seconds prompt_after, Seconds stop_after,
                   std::optional<milliseconds> disk_room) {
  StopPlan plan{add_capped(window_start, prompt_after, now), add_capped(window_start, stop_after, now), false};
  if (!disk_room) return plan;
  const Instant disk_stop = add_capped(now, *disk_room, now);
  if (disk_stop >= plan.stop) return plan;
  // An earlier stop keeps the usual lead, 60 s with the defaults: 300 s of disk room prompts in
  // 240 s, 40 s prompts at once. A stop_after below prompt_after gives a lead of 0.
  const auto countdown = std::max(stop_after - prompt_after, Seconds(0));
  plan.stop = disk_stop;
  plan.prompt = disk_stop - now > countdown ? disk_stop - countdown : now;
  plan.disk_low = true;
  return plan;
}

uint64_t byte_rate_of(const std::optional<audio::CaptureFormat>& format) {
  if (!format || format->sample_rate == 0 || format->channels == 0) return kDefaultByteRate;
  return uint64_t{format->sample_rate} * format->channels * 4 + 32'000;
}

std::string segment_session_id(const std::string& recording_id, uint32_t segment) {
  return fmt::format("{}-s{:02}", recording_id, segment);
}

util::OrderedJson LongRecordingPrompt::to_json() const {
  util::OrderedJson j;
  j["recording_id"] = recording_id;
  j["segment_index"] = segment_index;
  j["elapsed_ms"] = elapsed_ms;
  j["segment_elapsed_ms"] = segment_elapsed_ms;
  j["stops_in_ms"] = stops_in_ms;
  j["disk_low"] = disk_low;
  return j;
}

util::OrderedJson LongRecordingStopped::to_json() const {
  util::OrderedJson j;
  j["recording_id"] = recording_id;
  j["segment_index"] = segment_index;
  j["reason"] = reason;
  return j;
}

std::string_view ContinueRefused::code() const {
  switch (kind) {
    case CutOutcome::Kind::NotRecording: return "not_recording";
    case CutOutcome::Kind::Stale: return "stale_prompt";
    default: return "cut_failed";
  }
}

bool is_live_segment(core::state::AppState& recorder, const std::string& recording_id, uint32_t segment) {
  return recorder.with_live_anchors(recording_id, segment, [](core::state::AppState::Anchors&) {});
}

void run_segment_timer(std::shared_ptr<TimerHost> host, std::string recording_id, SegmentClocks clocks,
                       uint32_t segment) {
  std::make_shared<SegmentTimer>(std::move(host), std::move(recording_id), clocks, segment)->start();
}

CutResult cut_live_segment(TimerHost& host, const std::string& recording_id, uint32_t segment, CutProgress& progress) {
  struct Claimed {
    CutClaim claim;
    audio::CutHandle handle;
  };
  auto granted = host.recorder().try_cut_listening_session(recording_id, segment, [&](uint32_t s) {
    // If either call throws, `claimed` stays false, and the recovery then leaves the turn and the
    // timer alone.
    auto claim = host.claim_cut(recording_id, s);
    Claimed out{std::move(claim), host.request_cut()};
    // Nothing after this can fail: the recorder now moves on to the next segment.
    progress.claimed = true;
    return out;
  });
  if (std::holds_alternative<core::state::CutNotListening>(granted)) return CutNotRecording{};
  if (auto* stale = std::get_if<core::state::CutStale>(&granted)) return CutStaleSegment{stale->current};
  auto& claimed = std::get<Claimed>(granted);
  // Waiting after the grant has returned keeps the recorder lock free meanwhile. A failure carries
  // the claim back so finish_cut can end its trace.
  auto head = std::move(claimed.handle).wait();
  if (!head) return CutFailed{head.error(), std::move(claimed.claim)};
  return CutSegment{segment_session_id(recording_id, segment), recording_id, segment, std::move(claimed.claim),
                    std::move(*head)};
}

void cut_and_go_on(std::shared_ptr<TimerHost> host, const std::string& recording_id, uint32_t segment,
                   CutReason reason, SegmentClocks clocks, CutDone done) {
  auto progress = std::make_shared<CutProgress>();
  auto answer = [done](CutOutcome outcome) {
    if (done) done(outcome);
  };
  auto task = [host, recording_id, segment, reason, clocks, progress, answer] {
    try {
      auto result = cut_live_segment(*host, recording_id, segment, *progress);
      answer(finish_cut(host, recording_id, segment, reason, clocks, std::move(result), *progress));
    } catch (const std::exception& e) {
      recover_from_a_failed_cut_task(host, recording_id, segment, reason, clocks, *progress, e.what());
      answer({CutOutcome::Kind::Failed, 0});
    }
  };
  if (host->run_blocking(task)) return;
  // A refused task never ran, so `claimed` is false and this only logs; `done` still gets an
  // answer.
  recover_from_a_failed_cut_task(host, recording_id, segment, reason, clocks, *progress,
                                 "the blocking pool refused the task");
  answer({CutOutcome::Kind::Failed, 0});
}

void recover_from_a_failed_cut_task(const std::shared_ptr<TimerHost>& host, const std::string& recording_id,
                                    uint32_t segment, CutReason reason, SegmentClocks clocks, CutProgress& progress,
                                    std::string_view failure) {
  const bool claimed = progress.claimed;
  util::log::error(kTarget, "long recording: session={} segment={} cut task failed (claimed={}): {}", recording_id,
                   segment, claimed, failure);
  if (!claimed) return;
  // A claim means segment + 1 is already live. The exchange avoids a second skip when finish_cut
  // had already passed the turn on.
  if (!progress.turn_passed.exchange(true)) spawn_skip(host, recording_id, segment);
  start_next_timer(host, recording_id, segment + 1, next_clocks(reason, clocks, host->clock().monotonic()), progress);
}

void continue_recording(std::shared_ptr<TimerHost> host, const std::string& recording_id, uint32_t segment,
                        CutDone done) {
  // Read before `host` is moved below. A successful Continue sets both clocks to now, so these
  // values matter when the cut fails.
  const auto clocks = SegmentClocks::of(host->recorder(), recording_id, host->clock().monotonic());
  cut_and_go_on(std::move(host), recording_id, segment, CutReason::Continue, clocks, std::move(done));
}

}  // namespace brindor::dictation::long_recording
