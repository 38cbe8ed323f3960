/*
 * Runs at most one recording at a time: start creates its folder and session, opens the devices
 * and spawns the microphone keeper, and finish closes them and has the result kept. Device
 * callbacks, the ticker and the route watch reach the Session through with_session, which makes a
 * change under session_mu and sends the queued signals after unlocking. Opens, losses and give-ups
 * of the microphone are also posted as messages to the keeper, over a channel that exists before
 * the first device opens. The ending flag is set once by whoever ends the recording; code that
 * opens a device reads it again under handles_mu before storing the device. The note functions at
 * the end forward to RECORDER and answer NotBuilt until init has set it.
 */
#include "recordings/capture/recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "recordings/capture/inputs.h"

#include "recordings/capture/keeper_host.h"
#include "recordings/events/events.h"
#include "recordings/hooks/hooks.h"
#include "recordings/recovery/recovery.h"
#include "recordings/store/store.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::recordings::capture {

namespace fs = std::filesystem;
using model::EndedReason;
using model::ErrorCode;
using model::LiveKind;
using model::RecordingState;

namespace {

constexpr const char* kLog = "recordings";
constexpr const char* kRecoverThread = "recordings-recover";
constexpr const char* kTrialThread = "recordings-trial";
constexpr const char* kStillWaitingThread = "recordings-still-waiting";
constexpr const char* kNeverConnectedCue = "meeting_mic_never_connected";
constexpr const char* kMicEndedCue = "meeting_mic_ended";
constexpr const char* kMicLostCue = "meeting_mic_lost";
constexpr const char* kEndThread = "recordings-end";
constexpr const char* kRebuildThread = "recordings-rebuild";

RecError busy(std::string detail) { return {ErrorCode::Busy, std::move(detail)}; }

// The SystemPlayback case breaks to the return after the switch, so a value outside the listed
// cases also gets a defined answer.
model::SourceKind source_kind(LiveKind kind) {
  switch (kind) {
    case LiveKind::VideoCall: return model::SourceKind::VideoCall;
    case LiveKind::InPerson: return model::SourceKind::InPerson;
    case LiveKind::SystemPlayback: break;
  }
  return model::SourceKind::SystemPlayback;
}

// Both streams are listed whatever the kind opens: an in-person recording has an Output entry too,
// although streams_of opens just its microphone. The state is Recording from the first write.
model::Manifest new_manifest(const std::string& id, LiveKind kind, const std::string& created_at,
                             const std::string& title, const RecorderParts& parts) {
  model::Manifest m;
  m.id = id;
  m.title = title;
  m.created_at = created_at;
  m.state = RecordingState::Recording;
  m.source.kind = source_kind(kind);
  model::Stream in;
  in.id = model::StreamId::Input;
  in.origin = model::Origin::Mic;
  model::Stream out;
  out.id = model::StreamId::Output;
  out.origin = model::Origin::System;
  m.streams = {in, out};
  m.made_with = {parts.app_version, parts.dev};
  return m;
}

// The streams a kind opens, in order.
std::vector<LiveStream> streams_of(LiveKind kind, bool voice) {
  // Input comes before Output, so the microphone is opened or given up before the system audio is
  // tried. The voice flag matters for SystemPlayback alone: with it both streams open, without it
  // just Output.
  switch (kind) {
    case LiveKind::VideoCall: return {LiveStream::Input, LiveStream::Output};
    case LiveKind::InPerson: return {LiveStream::Input};
    case LiveKind::SystemPlayback: break;
  }
  if (voice) return {LiveStream::Input, LiveStream::Output};
  return {LiveStream::Output};
}

size_t lane_index(LiveStream s) { return s == LiveStream::Input ? 0 : 1; }

}  // namespace

// The mutex keeps stop_keeper from taking the sender away in the middle of a send. Once the sender
// is gone, or the channel refuses, the message is dropped without a word, so callers must not
// count on delivery.
void post(Running& running, Msg msg) {
  std::lock_guard lock(running.sender_mu);
  if (running.sender) (void)running.sender->try_send(std::move(msg));
}

// Returns true when the channel took the message. On false, with no sender or a refused send, msg
// stays with the caller, who still owns a device it may carry.
bool post_keep(Running& running, Msg& msg) {
  std::lock_guard lock(running.sender_mu);
  return running.sender && !running.sender->try_send_keep(msg);
}

Recorder::Recorder(RecorderParts parts) : parts_(std::move(parts)), store_{parts_.store_root} {}

// The saved choice by name, else the system default input.
// The saved choice, else the default row by name: the keeper must know the
// microphone in use to carry out a later pick.
std::optional<model::InputRow> Recorder::resolve_row(const std::vector<model::InputRow>& rows) {
  return capture::resolve_row(rows, parts_.devices->preferred_input());
}

namespace {

// Each sample is widened before abs, so -32768 gives 32768, which int16_t cannot hold. An empty
// block gives 0.
uint32_t loudest_of(std::span<const int16_t> pcm) {
  uint32_t loudest = 0;
  for (const int16_t s : pcm) loudest = std::max(loudest, static_cast<uint32_t>(std::abs(static_cast<int32_t>(s))));
  return loudest;
}

// A lock-free maximum. A failed exchange reloads seen, so the loop stops once another thread has
// stored something as high: raising 5 to 9 while another thread stores 12 ends with 12.
template <class T>
void raise_to(std::atomic<T>& value, T to) {
  T seen = value.load(std::memory_order_relaxed);
  while (seen < to && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
  }
}

// A block whose loudest sample is 0 or 1 counts as silence: it does not move last_sound_ns and
// does not open the gate in mic_callbacks.
constexpr uint32_t kSoundPeak = 2;
constexpr uint64_t kPeakWindowNs = 1'000'000'000;

// What a microphone sink keeps between its blocks (one drain thread calls it).
struct MicSinkState {
  // Set just for a trial that listens, and emptied after the first report, so one open reports
  // sound once.
  std::optional<mic_keeper::Sender> sound_seen;
  // Empty between two windows; the next traced block starts the new one.
  std::optional<uint64_t> window_start;
  uint32_t window_loudest = 0;
};

}  // namespace

// The sinks of one microphone open, known by its number. They hold Running and Recorder weakly,
// because Running keeps the handle of the very device that calls them and a strong reference could
// keep both alive. The audio sink filters in order: armed, current open, measuring, ignored,
// gated; what passes all of them reaches the session.
Sinks Recorder::mic_callbacks(const std::shared_ptr<Running>& running, uint64_t open, Armed armed,
                              std::optional<mic_keeper::Sender> sound_seen) {
  std::weak_ptr<Running> weak = running;
  std::weak_ptr<Recorder> self = weak_from_this();
  auto state = std::make_shared<MicSinkState>();
  state->sound_seen = std::move(sound_seen);
  AudioSink audio = [weak, self, open, armed, state](uint64_t t, std::span<const int16_t> pcm) {
    // Comes before the armed check, so a trial's device can show that it delivers sound while its
    // open is still unfinished. Any non-zero sample counts here, even a peak of 1 that kSoundPeak
    // would call silence.
    if (state->sound_seen && std::any_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; })) {
      (void)state->sound_seen->try_send(mic_keeper::In{mic_keeper::SoundSeen{open}});
      state->sound_seen.reset();
    }
    // The acquire pairs with the release store made once the open has succeeded. Blocks that
    // arrive earlier, or after the device was disarmed, are dropped.
    if (!armed->load(std::memory_order_acquire)) return;
    auto r = weak.lock();
    auto recorder = self.lock();
    if (!r || !recorder) return;
    // A trial's device can be armed and running while another microphone is recorded; its blocks
    // stay out until current_mic carries its number.
    if (r->current_mic.load(std::memory_order_acquire) != open) return;
    const uint32_t loudest = loudest_of(pcm);
    raise_to(r->loudest, loudest);
    r->mic_blocks.fetch_add(1, std::memory_order_relaxed);
    // The end of the block, not its start: t plus the time its samples last.
    if (loudest >= kSoundPeak) raise_to(r->last_sound_ns, t + pcm.size() * kNsPerSample);
    // A window closes with the first block that starts a second or more after it began, and that
    // block still counts in its peak. Blocks at 0, 0.6 and 1.2 s give one line for all three, and
    // the next block opens a new window. A window cut off by the end of tracing writes no line.
    if (t < r->peak_trace_end.load(std::memory_order_relaxed)) {
      if (!state->window_start) state->window_start = t;
      state->window_loudest = std::max(state->window_loudest, loudest);
      if (t >= *state->window_start + kPeakWindowNs) {
        if (recorder->parts_.trace_line)
          recorder->parts_.trace_line(fmt::format("meetings_mic_peak {}", state->window_loudest));
        state->window_start.reset();
        state->window_loudest = 0;
      }
    }
    // An ignored open has already been measured above, so its loudness and last sound stay known
    // while its audio is kept out of the session.
    if (r->ignored_open.load() == open) return;
    // The gate, set in lose_mic_from, holds back silent blocks of a microphone reported lost until
    // it is heard again. The exchange clears the gate just if it still names this open, so a gate
    // set meanwhile for another open survives.
    if (r->gated_open.load() == open) {
      if (loudest < kSoundPeak) return;
      uint64_t gated = open;
      r->gated_open.compare_exchange_strong(gated, 0);
    }
    recorder->with_session(*r, [&](Session& s) { s.on_pcm(LiveStream::Input, t, pcm); });
  };
  // A disarmed device may still report its loss late; without this check that would mark the
  // stream lost although another device now serves it.
  LossCallback lost = [weak, self, open, armed](Lost why) {
    if (!armed->load(std::memory_order_acquire)) return;
    auto r = weak.lock();
    auto recorder = self.lock();
    if (r && recorder) recorder->lose_mic_from(*r, open, why, false, recorder->parts_.devices->now_ns());
  };
  return {std::move(audio), std::move(lost)};
}

// The armed flag alone tells an old tap from its replacement here, as there is no open number to
// compare. A loss goes straight to lose_at, since the keeper looks after the microphone and not
// the system audio.
Sinks Recorder::system_callbacks(const std::shared_ptr<Running>& running, Armed armed) {
  std::weak_ptr<Running> weak = running;
  std::weak_ptr<Recorder> self = weak_from_this();
  AudioSink audio = [weak, self, armed](uint64_t t, std::span<const int16_t> pcm) {
    if (!armed->load(std::memory_order_acquire)) return;
    auto r = weak.lock();
    auto recorder = self.lock();
    if (!r || !recorder) return;
    recorder->with_session(*r, [&](Session& s) { s.on_pcm(LiveStream::Output, t, pcm); });
  };
  LossCallback lost = [weak, self, armed](Lost why) {
    if (!armed->load(std::memory_order_acquire)) return;
    auto r = weak.lock();
    auto recorder = self.lock();
    if (r && recorder) recorder->lose_at(*r, LiveStream::Output, why, recorder->parts_.devices->now_ns());
  };
  return {std::move(audio), std::move(lost)};
}

namespace {

std::string_view lost_name(Lost why) { return why == Lost::Gone ? "Gone" : "Stalled"; }
LostMark mark_of(Lost why) { return why == Lost::Gone ? LostMark::Gone : LostMark::Stalled; }

// Nothing is left to record: every lane that opened is gone.
bool nothing_left(const Session& s) {
  // A lane that did not open counts as done, so losing the microphone of an in-person recording
  // leaves nothing. A stalled lane is not done, which keeps the recording going while its device
  // may come back.
  auto done = [](const Lane& l) { return l.lost == LostMark::Gone || !l.opened_at_ms; };
  return done(s.lane(LiveStream::Input)) && done(s.lane(LiveStream::Output));
}

}  // namespace

// Decides whether a microphone loss is final or the keeper should look for a fallback. With no
// keeper, or no other microphone worth trying, the loss goes to lose_at. Otherwise the lane is
// marked stalled and the keeper gets MicLost with true. The mutexes are taken one after another,
// not nested.
void Recorder::lose_mic_from(Running& running, uint64_t open, Lost why, bool record, uint64_t at_ns) {
  const uint64_t now = parts_.devices->now_ns();
  bool keeper = false;
  {
    std::lock_guard lock(running.sender_mu);
    keeper = running.sender && running.keeper_running.load();
  }
  const uint64_t current = running.current_mic.load(std::memory_order_acquire);
  // Nobody could look for a fallback, so the loss is final; a loss of an open that is no longer
  // current is ignored.
  if (!keeper) {
    if (open == current) lose_at(running, LiveStream::Input, why, now);
    return;
  }
  bool given_up = false;
  {
    // An open recorded as given up does not trigger another search for a fallback.
    std::lock_guard lock(running.given_up_open_mu);
    given_up = running.given_up_open == open;
  }
  std::optional<std::string> built_in;
  {
    std::lock_guard lock(running.listing_mu);
    for (const auto& row : running.last_listing) {
      if (row.transport != model::InputTransport::BuiltIn) continue;
      built_in = row.name;
      break;
    }
  }
  std::optional<std::string> in_use;
  {
    std::lock_guard lock(running.input_mu);
    in_use = running.input_name;
  }
  // The lane now belongs to another open, so just the keeper hears of this loss and the session
  // stays untouched.
  if (open != current) {
    post(running, mic_keeper::MicLost{open, why, false});
    return;
  }
  // A fallback means the built-in microphone from the last listing. With a USB microphone in use
  // and a built-in one listed, seek is true; when the built-in one is itself the one lost, there
  // is nothing to fall back to and seek is false.
  const bool seek = in_use && !given_up && built_in && *in_use != *built_in;
  if (!seek) {
    // Told before the loss is applied: an end it starts takes the sender.
    post(running, mic_keeper::MicLost{open, why, false});
    lose_at(running, LiveStream::Input, why, now);
    return;
  }
  util::log::warn(kLog, "recordings: the microphone was lost ({}); asking the keeper for a fallback", lost_name(why));
  // The device may go on delivering after it was reported lost; the gate keeps its silence out
  // until an audible block comes.
  if (record) running.gated_open.store(open);
  // Marked Stalled and not Gone, whatever the cause, so that nothing_left stays false and the
  // recording does not end while the keeper searches. The caller's own time is passed on just with
  // record.
  with_session(running, [&](Session& s) {
    if (!s.finished()) (void)s.mark_lost_from(LiveStream::Input, LostMark::Stalled, now,
                                              record ? std::optional<uint64_t>(at_ns) : std::nullopt);
  });
  if (!running.ending.load()) (void)tell_state(running);
  post(running, mic_keeper::MicLost{open, why, true});
}

// Applies a loss to the session and starts the end when no lane is left. The verdict is collected
// in end and acted on after with_session returns, because finish takes session_mu itself.
void Recorder::lose_at(Running& running, LiveStream stream, Lost why, uint64_t at_ns) {
  util::log::warn(kLog, "recordings: a stream's device was lost ({}, {})", stream_name(stream), lost_name(why));
  std::optional<EndedReason> end;
  with_session(running, [&](Session& s) {
    if (s.finished()) return;
    const Lane& mic = s.lane(LiveStream::Input);
    // Output losses, stalls and a repeated loss of the microphone take this short way without a
    // cue; the first real loss of the microphone goes on below.
    if (stream == LiveStream::Output || why == Lost::Stalled || mic.lost == LostMark::Gone) {
      (void)s.mark_lost_from(stream, mark_of(why), at_ns);
      if (nothing_left(s)) end = EndedReason::DeviceLost;
      return;
    }
    const bool opened = mic.opened_at_ms.has_value();
    (void)s.mark_lost_from(LiveStream::Input, LostMark::Gone, at_ns);
    if (nothing_left(s)) end = EndedReason::DeviceLost;
    if (!opened) return;
    const Lane& system = s.lane(LiveStream::Output);
    // The cue depends on what remains: with nothing left the microphone's loss ends the recording,
    // while with the system audio still open the recording goes on without a voice.
    if (end) {
      s.queue_cue(kMicEndedCue);
    } else if (system.opened_at_ms && system.lost != LostMark::Gone) {
      s.queue_cue(kMicLostCue);
    }
  });
  if (!running.ending.load()) (void)tell_state(running);
  // This can run on a device's own callback, and finish closes that device, so the end gets a
  // thread of its own.
  if (end) end_on_thread(*end);
}

// The name is the one give_up_mic stored; it is empty when no microphone could be resolved, and
// the cue then names none.
void Recorder::tell_never_connected(Running& running) const {
  std::optional<std::string> name;
  {
    std::lock_guard lock(running.given_up_mu);
    name = running.given_up_name;
  }
  events::hud_cue(kNeverConnectedCue, std::move(name));
}

// Starts the route watch and the ticker. Both callbacks hold weak references, so a callback that
// comes after the recording is gone does nothing.
void Recorder::install_checks(const std::shared_ptr<Running>& running) {
  std::weak_ptr<Recorder> self = weak_from_this();
  std::weak_ptr<Running> weak = running;
  auto route = parts_.devices->watch_route([self, weak](model::OutputRoute changed) {
    auto recorder = self.lock();
    auto r = weak.lock();
    if (recorder && r) recorder->route_changed(*r, changed);
  });
  auto ticker = parts_.devices->ticker(static_cast<uint64_t>(parts_.limits.tick.count()), [self, weak] {
    auto recorder = self.lock();
    auto r = weak.lock();
    if (recorder && r) recorder->tick(r);
  });
  // Declared outside the locked block so that a replaced watch or ticker is destroyed after
  // handles_mu is released; its destructor then cannot hold up others who need the handles.
  std::unique_ptr<RouteWatch> old_route;
  std::unique_ptr<Ticker> old_ticker;
  {
    std::lock_guard lock(running->handles_mu);
    old_route = std::exchange(running->handles.route, std::move(route));
    old_ticker = std::exchange(running->handles.ticker, std::move(ticker));
  }
}

void Recorder::route_changed(Running& running, model::OutputRoute route) {
  const uint64_t now = parts_.devices->now_ns();
  with_session(running, [&](Session& s) {
    if (!s.finished() && s.route_changed(route, now)) (void)s.checkpoint(now);  // the tick notices a failed write
  });
}

// A tick for a recording that is ending or has been replaced returns at once, since current()
// answers an error while ending is set. The clocks and the free space are read before the session
// is locked, so a slow file system does not stall the audio sinks.
void Recorder::tick(const std::shared_ptr<Running>& running) {
  auto current_one = current();
  if (!current_one || *current_one != running) return;
  const uint64_t now = parts_.devices->now_ns();
  const uint64_t continuous = parts_.devices->continuous_ns();
  const auto free = parts_.devices->free_bytes(store_.root);
  TickVerdict verdict;
  with_session(*running, [&](Session& s) { verdict = s.tick(now, continuous, free); });
  if (verdict.end) {
    (void)finish(*verdict.end);  // a finish at work answers busy "ending"
    return;
  }
  others_check(running);
}

// Works in two locked steps with the question to the platform between them. The session may have
// finished during the question, so that is checked again before the answer is judged. Unknown is
// judged like No, and the log line about it appears once per recording.
void Recorder::others_check(const std::shared_ptr<Running>& running) {
  const OthersLimits& limits = parts_.limits.others;
  bool due = false;
  {
    const uint64_t now = parts_.devices->now_ns();
    std::lock_guard lock(running->session_mu);
    due = running->session.others_ask_due(now, limits);
  }
  if (!due) return;
  const Playing answer = parts_.devices->others_playing();  // outside the mutex: it asks the sound server
  if (answer == Playing::Unknown && !running->others_unknown_logged.exchange(true))
    util::log::info(kLog, "recordings: whether another app is playing cannot be told");
  bool rebuild = false;
  const uint64_t now = parts_.devices->now_ns();
  with_session(*running, [&](Session& s) {
    if (!s.finished()) rebuild = s.others_judge(answer == Playing::Yes, now, limits);
  });
  if (rebuild) start_rebuild(running);
}

// Runs the rebuild on its own thread, as closing and opening a tap would block the ticker. The
// count goes up before the thread exists, so a rebuild that has not begun is counted as well.
void Recorder::start_rebuild(const std::shared_ptr<Running>& running) {
  running->rebuilds_pending.fetch_add(1);
  auto self = shared_from_this();
  std::weak_ptr<Running> weak = running;
  auto body = [self, weak] {
    auto r = weak.lock();
    if (!r) return;
    self->rebuild(r);
    r->rebuilds_pending.fetch_sub(1);
  };
  if (auto thread = util::spawn_named(kRebuildThread, std::move(body))) {
    thread->detach();
    return;
  }
  // No thread started, so the count is taken back and the session, which had asked for a rebuild,
  // is told that none is coming.
  running->rebuilds_pending.fetch_sub(1);
  running->rebuild_starts_failed.fetch_add(1);
  const uint64_t now = parts_.devices->now_ns();
  with_session(*running, [&](Session& s) {
    if (!s.finished()) s.others_rebuild_dropped(now);
  });
}

// Replaces the system audio tap: take the old one out of the handles, close it, open a new one
// with one retry, then store it. rebuild_mu lets one rebuild run at a time, and the slow steps run
// with no other mutex held.
void Recorder::rebuild(const std::shared_ptr<Running>& running) {
  std::lock_guard one_at_a_time(running->rebuild_mu);
  bool in_flight = false;
  bool rebuilt_before = false;
  bool muted = false;
  {
    std::lock_guard lock(running->session_mu);
    const Lane& lane = running->session.lane(LiveStream::Output);
    in_flight = lane.others.rebuild_in_flight;
    rebuilt_before = lane.others.rebuilt_ever;
    muted = lane.muted;
  }
  // Restarts the session's check if it still waits for this rebuild, and remembers a success in
  // rebuilt_ever, which changes how the next rebuild opens.
  auto settle = [&](bool rebuilt) {
    const uint64_t now = parts_.devices->now_ns();
    with_session(*running, [&](Session& s) {
      if (s.finished()) return;
      if (rebuilt) s.lane(LiveStream::Output).others.rebuilt_ever = true;
      if (s.lane(LiveStream::Output).others.rebuild_in_flight) s.others_restart(now);
    });
    if (!running->ending.load()) (void)tell_state(*running);
  };
  if (running->ending.load() || muted) {
    settle(false);  // the rebuild is dropped; the check starts over
    return;
  }
  util::log::info(kLog, "recordings: rebuilding the system audio tap");
  // If no new tap opens, the loss is dated from here, when the old tap was about to be taken out,
  // and not from the end of the failed attempts.
  const uint64_t began = parts_.devices->now_ns();
  std::optional<Device> old;
  {
    std::lock_guard lock(running->handles_mu);
    old = std::exchange(running->handles.system, std::nullopt);
  }
  close_aside(std::move(old), parts_.limits.close_one);
  // False just when an earlier rebuild succeeded and the playing check asked for this one: (true,
  // true) gives false, while (true, false) and (false, true) give true. It allows open_with_reopen
  // to replace a slow first tap.
  const bool second_tap = !(rebuilt_before && in_flight);
  auto device = open_device(running, LiveStream::Output, second_tap, false);
  if (!device && !running->ending.load()) {
    util::log::info(kLog, "recordings: the rebuilt tap did not open; trying once more");
    device = open_device(running, LiveStream::Output, second_tap, false);
  }
  if (!device) {
    if (!running->ending.load()) lose_at(*running, LiveStream::Output, Lost::Gone, began);
    return;
  }
  std::optional<Device> spare;
  {
    std::lock_guard lock(running->handles_mu);
    // finish sets ending before close_handles empties the handles under this mutex. So either the
    // new tap is stored in time for that close, or ending is seen here and the tap is closed as a
    // spare; it cannot be left open unnoticed.
    if (running->ending.load()) {
      spare = std::move(*device);
    } else {
      spare = std::exchange(running->handles.system, std::move(*device));
    }
  }
  close_later(std::move(spare));
  settle(true);
}

std::expected<Opened, OpenError> Recorder::open_bounded(const OpenRequest& request, Sinks sinks, LateCallback late) {
  return capture::open_bounded(parts_.devices, slot_, request, std::move(sinks), std::move(late), parts_.limits.open);
}

// Opens a stream, and opens the system audio a second time when the first open was slow. There are
// three results: an error, an opened device, or an empty optional when still_wanted said no
// between the two opens.
Reopened Recorder::open_with_reopen(LiveStream stream, std::optional<model::InputRow> target,
                                    const SinkFactory& factory, const std::function<bool()>& still_wanted,
                                    bool second_tap, bool bounded, LateCallback late) {
  const OpenRequest request{std::move(target), stream};
  // The factory runs for each open, so the second device gets its own sinks and flag and the first
  // one's are not used again.
  auto open = [&](LateCallback late_one) -> std::expected<Opened, OpenError> {
    Sinks sinks = factory();
    if (bounded) return open_bounded(request, std::move(sinks), std::move(late_one));
    return parts_.devices->open(request, std::move(sinks.audio), std::move(sinks.lost));
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto first = open(std::move(late));
  if (!first) return std::unexpected(first.error());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  // A tap that took exactly slow_tap already counts as slow: with a limit of 500 ms, 499 ms is
  // kept and 500 ms is opened again.
  if (stream != LiveStream::Output || !second_tap || took < parts_.limits.slow_tap) return std::optional<Opened>(std::move(*first));
  util::log::info(kLog, "recordings: the tap took {} ms to open; opening it once more", took.count());
  close_aside(std::move(first->handle), parts_.limits.close_one);
  if (!still_wanted()) {
    util::log::info(kLog, "recordings: the recording is ending; no second tap");
    return std::optional<Opened>();
  }
  // The second tap is taken however long it needed, so there is at most one reopen. If it fails,
  // its error is the result, as the first tap is already closed.
  auto second = open(nullptr);
  if (!second) return std::unexpected(second.error());
  return std::optional<Opened>(std::move(*second));
}

// Opens a device and arms it, but leaves it to the caller to store it in the handles. For the
// microphone it also resolves the row, informs the keeper and records the open as current. The
// device returned is live, so a caller that cannot use it must close it.
std::expected<Device, RecError> Recorder::open_device(const std::shared_ptr<Running>& running, LiveStream stream,
                                                      bool second_tap, bool fallback) {
  // Armed is itself a shared flag; the outer pointer lets the factory swap it between two opens,
  // so that the device ends up with the flag its own sinks read.
  auto armed = std::make_shared<Armed>(disarmed());
  const uint64_t open = running->next_open();
  std::optional<model::InputRow> row;
  std::vector<model::InputRow> rows;
  LateCallback late;
  const bool mic = stream == LiveStream::Input;
  if (mic) {
    const auto began = std::chrono::steady_clock::now();
    rows = parts_.devices->list_inputs({});
    row = resolve_row(rows);
    util::log::info(kLog, "recordings: microphone resolved in {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    {
      // lose_mic_from looks here for the built-in microphone, without having to ask the devices
      // during a loss.
      std::lock_guard lock(running->listing_mu);
      running->last_listing = rows;
    }
    // During start the keeper does not run yet; the message waits in the channel until it does.
    post(*running, mic_keeper::InputsFound{rows});
    if (row) {
      std::weak_ptr<Running> weak = running;
      // Called when an open returns after its deadline was given up, to tell the keeper that the
      // microphone of this name no longer hangs.
      late = [weak, name = row->name] {
        if (auto r = weak.lock()) post(*r, mic_keeper::In{mic_keeper::Unstuck{name}});
      };
    }
  }
  auto factory = [&]() -> Sinks {
    *armed = disarmed();  // each set gets a fresh flag: only the last one is ever armed
    return mic ? mic_callbacks(running, open, *armed, std::nullopt) : system_callbacks(running, *armed);
  };
  auto still_wanted = [&] { return !running->ending.load(); };
  auto opened = open_with_reopen(stream, row, factory, still_wanted, second_tap, true, std::move(late));
  if (opened && *opened) {
    // Arming follows a successful open, so blocks delivered during the open are dropped. A
    // microphone's blocks stay out a little longer, until current_mic is stored below.
    Opened& o = **opened;
    (*armed)->store(true, std::memory_order_release);
    log_refused(o.probe);
    Device device{*armed, std::move(o.handle)};
    if (!mic) return device;
    running->current_mic.store(open, std::memory_order_release);
    // The peaks are traced for a limited time, for a Bluetooth microphone and with tracing on.
    // raise_to can extend a running trace but not shorten it.
    if (row && row->transport == model::InputTransport::Bluetooth && parts_.trace_on && parts_.trace_on()) {
      const auto until = parts_.devices->now_ns() + static_cast<uint64_t>(parts_.limits.peak_trace.count()) * kNsPerMs;
      raise_to(running->peak_trace_end, until);
    }
    if (o.name) post(*running, mic_keeper::In{mic_keeper::MicInUse{*o.name, open}});
    std::lock_guard lock(running->input_mu);
    // The system default input goes by the empty name.
    running->input_name = o.name ? o.name : std::optional<std::string>(row ? row->name : "");
    return device;
  }
  // The open worked but gave no device: still_wanted turned false before the second tap, which
  // means the recording is ending.
  if (opened) return std::unexpected(RecError::invalid("not_recording"));
  const OpenError& error = opened.error();
  const bool deadline = error.kind == OpenError::Kind::Deadline;
  // Just a missed deadline gives the microphone up for the rest of the recording. After another
  // error mic_given_up stays unset, so a later unmute tries again.
  if (deadline && mic) give_up_mic(*running, rows, row, fallback);
  util::log::warn(kLog, "recordings: a stream's device did not open ({})", open_error_name(error));
  if (deadline) return std::unexpected(RecError::failed("open_deadline"));
  return std::unexpected(RecError::failed(mic ? "open_input" : "open_output"));
}

// Records that the microphone hung, so later calls do not open one into the same wait, and works
// out whether the keeper can be expected to bring a replacement.
void Recorder::give_up_mic(Running& running, const std::vector<model::InputRow>& rows,
                           const std::optional<model::InputRow>& row, bool fallback) {
  std::optional<std::string> built_in;
  for (const auto& r : rows) {
    if (r.transport == model::InputTransport::BuiltIn) {
      built_in = r.name;
      break;
    }
  }
  const bool differs = !row || (built_in && *built_in != row->name);
  // Needs a caller that wants a fallback, a running keeper and a built-in microphone other than
  // the one that hung. A hung USB microphone beside a built-in one gives true; a hung built-in one
  // gives false. With no row resolved, any built-in one will do.
  running.fallback_expected.store(fallback && running.keeper_running.load() && built_in && differs);
  std::optional<std::string> name = row ? std::optional<std::string>(row->name) : std::nullopt;
  {
    std::lock_guard lock(running.given_up_mu);
    running.given_up_name = name;
  }
  // Set after the name and fallback_expected, so whoever sees this flag finds both already in
  // place.
  running.mic_given_up.store(true);
  post(running, mic_keeper::In{mic_keeper::MicGaveUp{name, fallback}});
}

// Brings a stream into the recording: the device is opened and stored first, then the session
// begins the lane. If the session refuses, the device is taken out again and closed.
std::expected<void, RecError> Recorder::open_stream(const std::shared_ptr<Running>& running, LiveStream stream) {
  const bool mic = stream == LiveStream::Input;
  bool held = false;
  if (mic) {
    std::lock_guard lock(running->handles_mu);
    held = running->handles.mic.has_value();
    // A microphone opened earlier for a note is reused; clearing the flag records that it now
    // serves the recording too.
    if (held) running->mic_for_note_only = false;
  }
  // Answers success although no device opens, so an unmute is not refused. The lane is begun and
  // at once marked Stalled if the keeper may still bring a fallback, else Gone, and in that case
  // the user is told.
  if (mic && !held && running->mic_given_up.load()) {
    util::log::info(kLog, "recordings: the microphone was given up in this recording; not opening another");
    const uint64_t now = parts_.devices->now_ns();
    const bool fallback = running->fallback_expected.load();
    with_session(*running, [&](Session& s) {
      if (s.begin_stream(stream, now) && !running->ending.load())
        (void)s.mark_lost_from(stream, fallback ? LostMark::Stalled : LostMark::Gone, now);
    });
    if (!fallback) tell_never_connected(*running);
    return {};
  }
  if (!held) {
    auto device = open_device(running, stream, true, mic);
    if (!device) return std::unexpected(device.error());
    std::optional<Device> replaced;
    bool ending = false;
    {
      std::lock_guard lock(running->handles_mu);
      ending = running->ending.load();
      // As ending is read under handles_mu, a finish that has already emptied the handles is
      // noticed here and the fresh device is closed instead of stored.
      if (!ending) {
        auto& slot = mic ? running->handles.mic : running->handles.system;
        replaced = std::exchange(slot, std::move(*device));
        if (mic) running->mic_for_note_only = false;
      }
    }
    if (ending) {
      close_aside(std::move(*device), parts_.limits.close_one);
      return std::unexpected(RecError::invalid("not_recording"));
    }
    close_later(std::move(replaced));  // a close that hangs must not hold the handles
  }
  const uint64_t now = parts_.devices->now_ns();
  std::expected<void, RecError> begun;
  with_session(*running, [&](Session& s) { begun = s.begin_stream(stream, now); });
  if (begun) return {};
  // Also takes out a microphone that was already held, as the lane it was meant for could not
  // begin.
  std::optional<Device> back;
  {
    std::lock_guard lock(running->handles_mu);
    back = std::exchange(mic ? running->handles.mic : running->handles.system, std::nullopt);
  }
  close_aside(std::move(back), parts_.limits.close_one);
  return begun;
}

// Opens a candidate microphone for the keeper on a separate thread. True means just that the
// thread started; the result comes later as TrialDone through answers.
bool Recorder::trial_open(const std::shared_ptr<Running>& running, Trial trial, mic_keeper::Sender answers) {
  std::weak_ptr<Running> weak = running;
  auto self = shared_from_this();
  auto body = [self, weak, trial, answers] {
    auto r = weak.lock();
    if (!r) return;
    Armed armed = disarmed();
    Sinks sinks = self->mic_callbacks(r, trial.open, armed, trial.listen ? std::optional(answers) : std::nullopt);
    // Counted before the open. An open that returns in time is taken off below; one past its
    // deadline stays counted until the late callback runs. So the count goes 1, 0 for a quick
    // failure, and stays at 1 for as long as a device hangs.
    r->hanging_trials.fetch_add(1);
    LateCallback late = [weak, answers, name = trial.row.name] {
      if (auto later = weak.lock()) later->hanging_trials.fetch_sub(1);
      (void)answers.try_send(mic_keeper::In{mic_keeper::Unstuck{name}});
    };
    r.reset();  // the open may hang: the recording is not kept alive by it
    auto opened = self->open_bounded({trial.row, LiveStream::Input}, std::move(sinks), std::move(late));
    // Starts as a plain failure; the first field becomes true just for a missed deadline, which
    // tells the keeper that the device may still be hanging.
    mic_keeper::TrialDone done{trial.open, mic_keeper::TrialFailure{false, trial.row.device_id}};
    if (opened) {
      // Armed but not yet part of the recording: the sink drops its blocks until current_mic names
      // this open.
      armed->store(true, std::memory_order_release);
      done.outcome = Device{armed, std::move(opened->handle)};
    } else if (opened.error().kind == OpenError::Kind::Deadline) {
      done.outcome = mic_keeper::TrialFailure{true, trial.row.device_id};
    }
    const bool hung = !opened && opened.error().kind == OpenError::Kind::Deadline;
    if (auto later = weak.lock(); later && !hung) later->hanging_trials.fetch_sub(1);  // a hung one counts until it returns
    Msg msg = std::move(done);
    if (!answers.try_send_keep(msg)) return;
    // Nobody takes it: the device is closed here, silenced first.
    if (auto* device = std::get_if<Device>(&std::get<mic_keeper::TrialDone>(msg).outcome)) device->disarm();
  };
  if (auto thread = util::spawn_named(kTrialThread, std::move(body))) {
    thread->detach();
    return true;
  }
  util::log::warn(kLog, "recordings: no thread for a trial open");
  return false;
}

// Reserves, creates the folder, writes a first checkpoint, publishes running_ and only then opens
// devices. Before running_ is set, failures go through refuse, which gives back the hold; after
// that start_failed undoes the rest. A stream that misses its deadline does not fail the start
// while another one lives.
std::expected<model::LiveState, RecError> Recorder::start(LiveKind kind, bool voice, const std::string& created_at,
                                                          const std::string& title) {
  dev_trace("start " + model::debug_name(kind));
  if (auto held = parts_.hold(); !held) return std::unexpected(held.error());
  auto refuse = [this](RecError e) {
    parts_.release();
    return std::unexpected(std::move(e));
  };
  {
    // finish gives back the hold before it keeps the recording and clears running_, so a start can
    // obtain the hold and still meet the old recording here.
    std::lock_guard lock(mu_);
    if (running_) return refuse(busy("ending"));
  }
  // Refuses just on a known shortage; when the free space cannot be read, the start goes on.
  if (auto free = parts_.devices->free_bytes(store_.root); free && *free < kStartNeedsBytes)
    return refuse(RecError::failed("disk_full"));
  const uint64_t start = parts_.devices->now_ns();
  const uint64_t continuous = parts_.devices->continuous_ns();
  const model::OutputRoute route = parts_.devices->route();

  const std::string id = store::new_id();
  if (auto made = store_.create(new_manifest(id, kind, created_at, title, parts_)); !made)
    return refuse(made.error());
  const fs::path live = store_.folder_of(id) / "audio" / "live";
  std::error_code ec;
  fs::create_directories(live, ec);
  // The process's umask shapes the mode a new folder gets, so it is set explicitly: the owner has
  // full access and nobody else any.
  if (ec || ::chmod(live.c_str(), 0700) != 0) return refuse(RecError::failed("io"));

  Session session(store_, id, kind, voice, start, route);
  session.note_clocks(start, continuous);
  if (auto first = session.checkpoint(start); !first) return refuse(first.error());
  auto running = std::make_shared<Running>(id, start, std::move(session));
  {
    // Made before the devices open, so that their messages queue up. The channel is unbounded
    // because nobody reads it until spawn_keeper.
    auto [sender, receiver] = util::make_unbounded<Msg>();
    running->sender = std::move(sender);
    running->receiver = std::move(receiver);
  }
  running->keeper_running.store(true);  // from the streams' first messages on; cleared when it cannot start
  {
    std::lock_guard lock(mu_);
    running_ = running;
  }
  // In place before the opens, which can be slow, so route changes and ticks during them count. A
  // tick may therefore end the recording while start is still opening, which is why ending is
  // checked below.
  install_checks(running);
  std::vector<LiveStream> late;
  for (const LiveStream stream : streams_of(kind, voice)) {
    auto opened = open_stream(running, stream);
    if (opened) continue;
    if (opened.error() == RecError::failed("open_deadline") && !running->ending.load()) {
      late.push_back(stream);  // it may still open; the start goes on
      continue;
    }
    return std::unexpected(start_failed(running, opened.error()));
  }
  if (!late.empty()) {
    give_up_late(*running, late);
    // One lane with a file that is not Gone is enough to go on, and that includes a stalled
    // microphone waiting for its fallback.
    bool live = false;
    {
      std::lock_guard lock(running->session_mu);
      for (const LiveStream s : {LiveStream::Input, LiveStream::Output}) {
        const Lane& lane = running->session.lane(s);
        live = live || (lane.file && lane.lost != LostMark::Gone);
      }
    }
    if (!live) {
      const bool mic_late = std::find(late.begin(), late.end(), LiveStream::Input) != late.end();
      const bool never_connected = kind == LiveKind::InPerson && mic_late;
      if (never_connected) tell_never_connected(*running);
      const char* why = never_connected ? "mic_never_connected" : "open_deadline";
      return std::unexpected(start_failed(running, RecError::failed(why)));
    }
  }
  const bool mic_late = std::find(late.begin(), late.end(), LiveStream::Input) != late.end();
  const bool wait = kind == LiveKind::InPerson && mic_late && running->fallback_expected.load();
  // Must come before the keeper starts: tell_start refuses an answer while waiting is false, so a
  // quick keeper would otherwise go unheard. While it is set, tell_state emits no state either.
  running->waiting.store(wait);
  spawn_keeper(running);
  if (wait && !wait_for_microphone(*running)) {
    if (!running->ending.load()) tell_never_connected(*running);
    return std::unexpected(start_failed(running, RecError::failed("mic_never_connected")));
  }
  return tell_state(*running);
}

// Blocks the start until the keeper answers, the recording ends or the limit passes. With an open
// limit of 5 s, a trial window of 3 s and a lookup spacing of 2 s, the limit is 2 × 10 = 20 s.
bool Recorder::wait_for_microphone(Running& running) const {
  const auto& t = parts_.keeper_timing;
  const auto limit = std::chrono::nanoseconds(2 * (static_cast<uint64_t>(parts_.limits.open.count()) * kNsPerMs +
                                                   t.trial_window_ns + t.lookup_spacing_ns));
  bool connected = false;
  {
    std::unique_lock lock(running.start_mu);
    running.start_cv.wait_for(lock, limit, [&] {
      return running.start_answer != Running::StartAnswer::Unknown || running.ending.load();
    });
    connected = running.start_answer == Running::StartAnswer::Connected;
  }
  // From here tell_start rejects a late answer and tell_state emits again. A connection made while
  // the recording is ending does not count.
  running.waiting.store(false);
  return connected && !running.ending.load();
}

// The first answer wins. True means that a waiting start received it; false means that nobody
// waits or an answer was already given, so the caller must not take the answer as delivered.
bool Recorder::tell_start(Running& running, bool connected) const {
  std::lock_guard lock(running.start_mu);
  if (!running.waiting.load() || running.start_answer != Running::StartAnswer::Unknown) return false;
  running.start_answer = connected ? Running::StartAnswer::Connected : Running::StartAnswer::NeverConnected;
  running.start_cv.notify_all();
  return true;
}

void Recorder::spawn_keeper(const std::shared_ptr<Running>& running) {
  auto host = std::make_shared<KeeperHost>(shared_from_this(), running);
  bool started = false;
  if (parts_.spawn_keeper) {
    started = parts_.spawn_keeper(host);
  } else {
    auto devices = parts_.devices;
    auto clock = std::make_shared<mic_keeper::MonotonicClock>([devices] { return devices->now_ns(); });
    auto thread = mic_keeper::spawn_keeper(host, clock, parts_.keeper_timing);
    started = thread.has_value();
    if (thread) thread->detach();
  }
  if (!started) host->drop_sender();
}

// Ends the recording away from the calling thread, which may belong to a device that finish will
// close. The strong reference keeps the recorder alive until then.
void Recorder::end_on_thread(EndedReason why) {
  auto self = shared_from_this();
  if (parts_.run_end) {
    parts_.run_end([self, why] { (void)self->finish(why); });
    return;
  }
  if (auto thread = util::spawn_named(kEndThread, [self, why] { (void)self->finish(why); })) thread->detach();
}

// Undoes a start that failed after running_ was published. If an end has begun meanwhile, finish
// owns the cleanup and gives back the hold, so just the error is passed on; otherwise the hold
// would be released twice.
RecError Recorder::start_failed(const std::shared_ptr<Running>& running, RecError error) {
  if (running->ending.load()) return error;
  stop_keeper(*running);
  close_handles(*running);
  {
    std::lock_guard lock(mu_);
    if (running_ == running) running_.reset();
  }
  (void)store_.discard_unstarted(running->id);
  parts_.release();
  return error;
}

// Takes the sender, after which post drops what it is given, then sends End as the keeper's last
// message from here. A receiver still stored means that no keeper took it; it is destroyed outside
// the mutex together with its unread messages.
void Recorder::stop_keeper(Running& running) const {
  std::optional<mic_keeper::Sender> sender;
  std::optional<mic_keeper::Receiver> unread;
  {
    std::lock_guard lock(running.sender_mu);
    sender = std::exchange(running.sender, std::nullopt);
    unread = std::exchange(running.receiver, std::nullopt);  // no keeper took it: nobody will read
  }
  running.keeper_running.store(false);
  unread.reset();
  // Outside the mutex; the channel grows, so the keeper always gets its End.
  if (sender) (void)sender->send(mic_keeper::In{mic_keeper::End{}});
}

void Recorder::close_handles(Running& running) const {
  Handles handles;
  {
    std::lock_guard lock(running.handles_mu);
    // The swap leaves empty handles behind, so a second call finds nothing to close.
    std::swap(handles, running.handles);
  }
  close_bounded(std::move(handles), parts_.limits.close);  // outside the lock: a close may hang
}

namespace {

std::string stream_list(const std::vector<LiveStream>& streams) {
  std::vector<std::string_view> names;
  for (const LiveStream s : streams) names.push_back(stream_name(s));
  return fmt::format("[{}]", fmt::join(names, ", "));
}

}  // namespace

// Marks the lanes whose open missed its deadline. A fallback can be expected for the microphone
// alone, so Output is passed false. The list of warned lanes serves the log line.
void Recorder::give_up_late(Running& running, const std::vector<LiveStream>& late) {
  const uint64_t now = parts_.devices->now_ns();
  std::vector<LiveStream> warned;
  with_session(running, [&](Session& s) {
    const bool fallback = running.fallback_expected.load();
    for (const LiveStream stream : late)
      (void)s.given_up_at_start(stream, now, stream == LiveStream::Input && fallback);
    const Lane& system = s.lane(LiveStream::Output);
    if (s.lane(LiveStream::Input).warning) warned.push_back(LiveStream::Input);
    if (s.silent(LiveStream::Output) && (system.lost != LostMark::None || system.others.warning))
      warned.push_back(LiveStream::Output);
  });
  util::log::warn(kLog, "recordings: given up at Start: {}; silence warning on: {}", stream_list(late),
                  stream_list(warned));
}

// Ends the recording in a fixed order: stop the keeper, close the devices, finish the session,
// give back the hold, keep the recording, clear running_, publish the outcome. Until running_ is
// cleared, a new start is answered busy.
Outcome Recorder::finish(EndedReason why) {
  dev_trace("stop " + model::debug_name(why));
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mu_);
    running = running_;
  }
  if (!running) return std::unexpected(RecError::invalid("not_recording"));
  // The exchange picks one caller to do the work. Another caller asking for Stopped waits for the
  // same outcome. Other reasons come from ticks and lost devices, whose threads must not block
  // while their handles are being closed, so they get busy.
  if (running->ending.exchange(true)) {
    if (why != EndedReason::Stopped) return std::unexpected(busy("ending"));
    std::unique_lock lock(running->ended_mu);
    running->ended_cv.wait(lock, [&] { return running->ended.has_value(); });
    return *running->ended;
  }
  // Whatever cuts this short, waiters get an answer.
  struct EndingGuard {
    Running& r;
    ~EndingGuard() {
      std::lock_guard lock(r.ended_mu);
      if (!r.ended) r.ended = std::unexpected(RecError::failed("ending"));
      // The one place that wakes the waiters: on the normal path the outcome is already stored
      // when the guard is destroyed at return.
      r.ended_cv.notify_all();
    }
  } guard{*running};

  {
    std::lock_guard lock(running->start_mu);  // a start waiting for its microphone sees the ending
    running->start_cv.notify_all();
  }
  stop_keeper(*running);
  close_handles(*running);
  const uint64_t now = parts_.devices->now_ns();
  std::optional<CutNote> cut;
  uint64_t samples = 0;
  std::vector<Signal> signals;
  {
    std::lock_guard lock(running->session_mu);
    // A note still open is cut at the end. Its clip is kept in last_note_, where note_end finds it
    // once no recording runs.
    if (auto note = running->session.note_end(now)) cut = std::move(*note);
    samples = running->session.finish(now);
    signals = running->session.take_signals();
  }
  send(*running, std::move(signals));
  if (cut) {
    auto clip = write_note(*cut);
    std::lock_guard lock(note_mu_);
    if (clip) last_note_ = *clip;
  }
  parts_.release();
  const auto state = why == EndedReason::Stopped ? RecordingState::Stopped : RecordingState::Interrupted;
  auto kept = encode::keep_recording(store_, *parts_.encoder, running->id, {samples, state, why});
  {
    std::lock_guard lock(mu_);
    if (running_ == running) running_.reset();
  }
  model::LiveState last;
  {
    std::lock_guard lock(running->session_mu);
    // The state is taken at the length of the recorded samples, not at the present clock, which
    // has moved on while the recording was being kept.
    last = running->session.live_state(running->start_ns + samples * kNsPerSample);
  }
  // At 16 samples per millisecond, for example, 160,000 samples give 10,000 ms.
  last.elapsed_ms = samples / kSamplesPerMs;
  events::emit(model::LiveStateChanged{last, why});
  hooks::fire_recording_ended(running->id);
  Outcome outcome = kept ? Outcome(kept->summary()) : Outcome(std::unexpected(kept.error()));
  {
    std::lock_guard lock(running->ended_mu);
    running->ended = outcome;
  }
  return outcome;
}

// The short end for a quitting process: nothing is encoded, and the folder is closed and marked
// Failed with the reason Stopped. If a finish is already at work, it is left to it.
void Recorder::finish_for_quit() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mu_);
    running = running_;
  }
  if (!running) return;
  util::log::info(kLog, "recordings: quitting; the running recording is closed for the next launch to save");
  if (running->ending.exchange(true)) return;
  stop_keeper(*running);
  close_handles(*running);
  {
    std::lock_guard lock(running->session_mu);
    (void)running->session.note_end(parts_.devices->now_ns());
    running->session.finish(parts_.devices->now_ns());
  }
  auto marked = store_.update_manifest(running->id, [](model::Manifest& m) {
    m.state = RecordingState::Failed;
    m.ended_reason = EndedReason::Stopped;
  });
  if (marked) {
    // The hold is given back just when the manifest was written; otherwise the failure is logged
    // and the hold stays.
    parts_.release();
  } else {
    util::log::warn(kLog, "recordings: the recording was not closed at quit ({})", model::debug_form(marked.error()));
  }
}

// A recording that is ending counts as none. The returned pointer keeps Running alive but does not
// stop an end from starting right afterwards, so callers check finished() or ending again before
// they change anything.
std::expected<std::shared_ptr<Running>, RecError> Recorder::current() const {
  std::lock_guard lock(mu_);
  if (!running_ || running_->ending.load()) return std::unexpected(RecError::invalid("not_recording"));
  return running_;
}

std::optional<model::LiveState> Recorder::live_state() const {
  auto running = current();
  if (!running) return std::nullopt;
  return state_of(**running);
}

model::LiveState Recorder::state_of(Running& running) const {
  model::LiveState state;
  {
    std::lock_guard lock(running.session_mu);
    state = running.session.live_state(parts_.devices->now_ns());
  }
  // Read after session_mu is released, because the manifest comes from disk and must not hold up
  // the sinks. An unreadable manifest gives 0 bookmarks.
  auto manifest = store_.read_manifest(running.id);
  state.bookmarks = manifest ? manifest->counts.bookmarks : 0;
  return state;
}

model::LiveState Recorder::tell_state(Running& running) const {
  auto state = state_of(running);
  // While a start still waits for its microphone, the state is returned but not emitted, so no
  // live recording is announced that may yet fail.
  if (!running.waiting.load()) events::emit(model::LiveStateChanged{state, std::nullopt});
  return state;
}

std::optional<std::string> Recorder::recorded_input() const {
  auto running = current();
  if (!running) return std::nullopt;
  std::lock_guard lock((*running)->input_mu);
  return (*running)->input_name;
}

std::optional<uint64_t> Recorder::now_ms() const {
  auto running = current();
  if (!running) return std::nullopt;
  const uint64_t now = parts_.devices->now_ns();
  // Milliseconds since the start, and 0 when the clock reads at or before it: a start at
  // 5,000,000,000 ns and now 5,250,000,000 ns give 250.
  return now > (*running)->start_ns ? (now - (*running)->start_ns) / kNsPerMs : 0;
}

// The way to change the session from here. Signals are sent after the unlock because send can
// reach tell_state, which locks session_mu again. For the same reason the change passed in must
// not call with_session or state_of.
void Recorder::with_session(Running& running, const std::function<void(Session&)>& change) const {
  std::vector<Signal> signals;
  {
    std::lock_guard lock(running.session_mu);
    change(running.session);
    signals = running.session.take_signals();
  }
  send(running, std::move(signals));
}

void Recorder::send(Running& running, std::vector<Signal> signals) const {
  bool silence = false;
  for (auto& signal : signals) {
    if (auto* advance = std::get_if<Advance>(&signal)) {
      hooks::fire_pcm_advanced(running.id, advance->stream, advance->ms);
    } else if (auto* cue = std::get_if<Cue>(&signal)) {
      std::optional<std::string> device;
      {
        std::lock_guard lock(running.input_mu);
        device = running.input_name;
      }
      if (device && device->empty()) device.reset();  // the system default: the cue names no device
      events::hud_cue(cue->name, std::move(device));
    } else if (auto* s = std::get_if<model::Silence>(&signal)) {
      silence = true;
      events::emit(*s);
    } else if (auto* levels = std::get_if<model::Levels>(&signal)) {
      events::emit(*levels);
    }
  }
  // One state for the whole batch, however many silence signals it held, and none once the
  // recording is ending.
  if (silence && !running.ending.load()) (void)tell_state(running);
}

std::expected<model::LiveState, RecError> Recorder::set_muted(LiveStream stream, bool muted) {
  auto current_one = current();
  if (!current_one) return std::unexpected(current_one.error());
  const std::shared_ptr<Running>& running = *current_one;
  // One mutex per stream, so two unmutes at once cannot both find no file and open the device
  // twice, while the other stream can still be changed.
  std::lock_guard mute(running->mute_mu[lane_index(stream)]);
  if (!muted) {
    bool has_file = false;
    {
      std::lock_guard lock(running->session_mu);
      has_file = running->session.lane(stream).file.has_value();
    }
    // An unmute of a stream without a file opens it first; muting opens nothing.
    if (!has_file) {
      auto opened = open_stream(running, stream);
      const bool late_mic = !opened && stream == LiveStream::Input &&
                            opened.error() == RecError::failed("open_deadline") && !running->ending.load();
      if (!opened && !late_mic) return std::unexpected(opened.error());
      // A microphone that missed its deadline does not fail the unmute: its lane is given up as in
      // start, and the mute is still lifted below.
      if (late_mic) give_up_late(*running, {LiveStream::Input});
    }
  }
  const uint64_t now = parts_.devices->now_ns();
  bool finished = false;
  std::vector<Signal> signals;
  {
    std::lock_guard lock(running->session_mu);
    finished = running->session.finished();
    // A checkpoint is written just when the mute really changed. A failed write is logged and the
    // change stays in effect.
    if (!finished && running->session.set_muted(stream, muted, now)) {
      if (auto saved = running->session.checkpoint(now); !saved)
        util::log::warn(kLog, "recordings: the mute was not saved ({})", model::debug_form(saved.error()));
    }
    signals = running->session.take_signals();
  }
  send(*running, std::move(signals));
  if (finished) return std::unexpected(RecError::invalid("not_recording"));
  return tell_state(*running);
}

namespace {

// Logs once when the ask is still open at the limit; closing it ends the wait.
class StillWaiting {
 public:
  // The detached thread owns a share of the state, so it can still read it after this object is
  // gone.
  explicit StillWaiting(std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
    auto body = [state = state_, limit] {
      std::unique_lock lock(state->mu);
      // False just when the limit has passed and done is still unset; an early close wakes the
      // thread without a line.
      if (!state->cv.wait_for(lock, limit, [&] { return state->done; }))
        util::log::warn(kLog, "recordings: system audio ask still waiting after {} ms", limit.count());
    };
    if (auto thread = util::spawn_named(kStillWaitingThread, std::move(body))) {
      thread->detach();
    } else {
      util::log::warn(kLog, "recordings: no thread for a wait's log line");
    }
  }
  ~StillWaiting() {
    {
      // Set under the mutex, so the thread cannot miss the wake-up between testing done and going
      // to sleep.
      std::lock_guard lock(state_->mu);
      state_->done = true;
    }
    state_->cv.notify_all();
  }
  StillWaiting(const StillWaiting&) = delete;
  StillWaiting& operator=(const StillWaiting&) = delete;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace

// Opens the system audio once, drops what it delivers, and reports from its probe whether it was
// passed or refused. A refusal is a normal answer here; an error means that the ask was busy or
// the open failed.
std::expected<std::string, RecError> Recorder::ask_system_audio() {
  {
    std::lock_guard lock(mu_);
    if (running_) return std::unexpected(busy("recording"));
  }
  if (asking_.exchange(true)) return std::unexpected(busy("asking"));
  // Declared after the exchange succeeded, so a caller turned away as busy does not clear the flag
  // of the ask at work. It clears on each way out below.
  struct ClearAsking {
    std::atomic<bool>& asking;
    ~ClearAsking() { asking.store(false); }
  } clear{asking_};
  if (!parts_.dictation_idle || !parts_.dictation_idle()) return std::unexpected(busy("dictation"));
  util::log::info(kLog, "recordings: system audio ask begun");
  const auto begun = std::chrono::steady_clock::now();
  StillWaiting waiting(parts_.limits.ask_wait);
  auto drop_all = [] { return Sinks{[](uint64_t, std::span<const int16_t>) {}, [](Lost) {}}; };
  // Neither bounded by a deadline nor reopened when slow: the ask may wait as long as the open
  // does, with StillWaiting to log it.
  auto opened = open_with_reopen(LiveStream::Output, std::nullopt, drop_all, [] { return true; }, false, false, nullptr);
  if (!opened) {
    util::log::warn(kLog, "recordings: the system audio ask did not open ({})", open_error_name(opened.error()));
    return std::unexpected(RecError::failed("open_output"));
  }
  if (!*opened) return std::unexpected(RecError::failed("open_output"));
  log_refused((*opened)->probe);
  const std::string word = (*opened)->probe.allowed ? "passed" : "refused";
  util::log::info(kLog, "recordings: system audio ask answered {} after {} ms", word,
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
  close_aside(std::move((*opened)->handle), parts_.limits.close_one);
  return word;
}

std::expected<void, RecError> Recorder::note_begin(const std::string& bookmark_id) {
  auto running = current();
  if (!running) return std::unexpected(running.error());
  const uint64_t now = parts_.devices->now_ns();
  std::expected<void, RecError> begun;
  with_session(**running, [&](Session& s) { begun = s.note_begin(bookmark_id, now); });
  if (!begun) return begun;
  (void)tell_state(**running);
  return {};
}

// Makes sure that a microphone is open for a note without beginning the Input lane. The mutex
// keeps two notes from opening one each, and a microphone already held is simply used.
std::expected<void, RecError> Recorder::note_mic() {
  auto current_one = current();
  if (!current_one) return std::unexpected(current_one.error());
  const std::shared_ptr<Running>& running = *current_one;
  std::lock_guard note(running->note_mic_mu);
  {
    std::lock_guard lock(running->handles_mu);
    if (running->handles.mic) return {};
  }
  if (running->mic_given_up.load()) {
    util::log::info(kLog, "recordings: the microphone was given up in this recording; the note stays silent");
    return {};
  }
  // Opened outside the handles mutex: a finish must not wait behind a slow open.
  auto device = open_device(running, LiveStream::Input, false, false);
  if (!device) return std::unexpected(device.error());
  std::optional<Device> spare;
  {
    std::lock_guard lock(running->handles_mu);
    // An unmute may have stored a microphone during the open; that one is kept and this one
    // closed. The call still succeeds then, unless the recording is ending.
    if (running->ending.load() || running->handles.mic) {
      spare = std::move(*device);
    } else {
      running->handles.mic = std::move(*device);
      running->mic_for_note_only = true;
    }
  }
  if (!spare) return {};
  const bool ending = running->ending.load();
  close_later(std::move(spare));
  if (ending) return std::unexpected(RecError::invalid("not_recording"));
  return {};
}

// With a running recording the note is cut from its session. Without one, the clip that finish
// kept is handed out once: the exchange empties it, so a second call answers no_note.
std::expected<NoteClip, RecError> Recorder::note_end() {
  auto running = current();
  if (!running) {
    std::lock_guard lock(note_mu_);
    if (!last_note_) return std::unexpected(RecError::invalid("no_note"));
    return *std::exchange(last_note_, std::nullopt);
  }
  const uint64_t now = parts_.devices->now_ns();
  std::expected<CutNote, RecError> cut = std::unexpected(RecError::invalid("no_note"));
  with_session(**running, [&](Session& s) { cut = s.note_end(now); });
  if (!cut) return std::unexpected(cut.error());
  auto clip = write_note(*cut);  // after the session mutex: a slow disk stalls no audio
  (void)tell_state(**running);
  return clip;
}

// A repeated call does nothing, also when two calls meet, as the set that comes second answers
// false. Recordings left running by an earlier process are recovered on a detached thread, which
// keeps the recorder alive and the caller free.
void init(RecorderParts parts) {
  if (RECORDER.get()) return;
  auto recorder = std::make_shared<Recorder>(std::move(parts));
  if (!RECORDER.set(recorder)) return;
  auto left = recovery::left_running(recorder->store().root);
  if (left.empty()) return;
  auto body = [recorder, left] { recovery::recover(recorder->store(), recorder->encoder(), left, hooks::fire_recording_ended); };
  if (auto thread = util::spawn_named(kRecoverThread, std::move(body))) thread->detach();
}

// Does nothing when init has not run.
void finish_for_quit() {
  if (const auto* recorder = RECORDER.get()) (*recorder)->finish_for_quit();
}

}  // namespace brindor::recordings::capture

namespace brindor::recordings::capture {

namespace {

RecError not_built() { return {ErrorCode::NotBuilt, "capture"}; }

}  // namespace

std::expected<void, RecError> note_begin(const std::string& bookmark_id) {
  const auto* recorder = RECORDER.get();
  if (!recorder) return std::unexpected(not_built());
  return (*recorder)->note_begin(bookmark_id);
}

std::expected<void, RecError> note_mic() {
  const auto* recorder = RECORDER.get();
  if (!recorder) return std::unexpected(not_built());
  return (*recorder)->note_mic();
}

std::expected<NoteClip, RecError> note_end() {
  const auto* recorder = RECORDER.get();
  if (!recorder) return std::unexpected(not_built());
  return (*recorder)->note_end();
}

}  // namespace brindor::recordings::capture
