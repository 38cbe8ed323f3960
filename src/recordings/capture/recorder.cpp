#include "recordings/capture/recorder.h"

#include <sys/stat.h>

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

RecError busy(std::string detail) { return {ErrorCode::Busy, std::move(detail)}; }

model::SourceKind source_kind(LiveKind kind) {
  switch (kind) {
    case LiveKind::VideoCall: return model::SourceKind::VideoCall;
    case LiveKind::InPerson: return model::SourceKind::InPerson;
    case LiveKind::MacPlayback: break;
  }
  return model::SourceKind::MacPlayback;
}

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
  switch (kind) {
    case LiveKind::VideoCall: return {LiveStream::Input, LiveStream::Output};
    case LiveKind::InPerson: return {LiveStream::Input};
    case LiveKind::MacPlayback: break;
  }
  if (voice) return {LiveStream::Input, LiveStream::Output};
  return {LiveStream::Output};
}

size_t lane_index(LiveStream s) { return s == LiveStream::Input ? 0 : 1; }

}  // namespace

void post(Running& running, Msg msg) {
  std::lock_guard lock(running.sender_mu);
  if (running.sender) (void)running.sender->try_send(std::move(msg));
}

Recorder::Recorder(RecorderParts parts) : parts_(std::move(parts)), store_{parts_.store_root} {}

std::optional<model::InputRow> Recorder::wanted_input() {
  const std::string wanted = parts_.devices->preferred_input();
  if (wanted.empty()) return std::nullopt;
  for (auto& row : parts_.devices->list_inputs({}))
    if (row.name == wanted) return row;
  return std::nullopt;
}

std::expected<void, RecError> Recorder::open_stream(const std::shared_ptr<Running>& running, LiveStream stream) {
  OpenRequest request{stream == LiveStream::Input ? wanted_input() : std::nullopt, stream};
  std::weak_ptr<Running> weak = running;
  auto self = weak_from_this();
  AudioSink sink = [weak, self, stream](uint64_t t, std::span<const int16_t> pcm) {
    auto r = weak.lock();
    auto recorder = self.lock();
    if (!r || !recorder) return;
    recorder->with_session(*r, [&](Session& s) { s.on_pcm(stream, t, pcm); });
  };
  auto opened = parts_.devices->open(request, std::move(sink), [](Lost) {});
  if (!opened) return std::unexpected(RecError::failed(opened.error().describe()));
  if (stream == LiveStream::Input) {
    std::lock_guard lock(running->input_mu);
    running->input_name = opened->name ? opened->name : std::optional<std::string>(request.target ? request.target->name : "");
  }
  {
    std::lock_guard lock(running->handles_mu);
    running->handles[lane_index(stream)] = std::move(opened->handle);
  }
  std::expected<void, RecError> begun;
  with_session(*running, [&](Session& s) { begun = s.begin_stream(stream, parts_.devices->now_ns()); });
  return begun;
}

std::expected<model::LiveState, RecError> Recorder::start(LiveKind kind, bool voice, const std::string& created_at,
                                                          const std::string& title) {
  if (auto held = parts_.hold(); !held) return std::unexpected(held.error());
  auto refuse = [this](RecError e) {
    parts_.release();
    return std::unexpected(std::move(e));
  };
  {
    std::lock_guard lock(mu_);
    if (running_) return refuse(busy("ending"));
  }
  if (auto free = parts_.devices->free_bytes(store_.root); free && *free < kStartNeedsBytes)
    return refuse(RecError::failed("disk_full"));
  const uint64_t start = parts_.devices->now_ns();
  (void)parts_.devices->continuous_ns();
  const model::OutputRoute route = parts_.devices->route();

  const std::string id = store::new_id();
  if (auto made = store_.create(new_manifest(id, kind, created_at, title, parts_)); !made)
    return refuse(made.error());
  const fs::path live = store_.folder_of(id) / "audio" / "live";
  std::error_code ec;
  fs::create_directories(live, ec);
  if (ec || ::chmod(live.c_str(), 0700) != 0) return refuse(RecError::failed("io"));

  Session session(store_, id, kind, voice, start, route);
  if (auto first = session.checkpoint(start); !first) return refuse(first.error());
  auto running = std::make_shared<Running>(id, start, std::move(session));
  running->sender = std::make_shared<util::BoundedChannel<Msg>>(kMsgChannel);
  running->receiver = running->sender;
  {
    std::lock_guard lock(mu_);
    running_ = running;
  }
  for (const LiveStream stream : streams_of(kind, voice)) {
    if (auto opened = open_stream(running, stream); !opened) return std::unexpected(start_failed(running, opened.error()));
  }
  return tell_state(*running);
}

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

void Recorder::stop_keeper(Running& running) const {
  std::lock_guard lock(running.sender_mu);
  if (!running.sender) return;
  (void)running.sender->try_send(StopMsg{});
  running.sender.reset();
}

void Recorder::close_handles(Running& running) const {
  std::array<std::shared_ptr<void>, 2> handles;
  {
    std::lock_guard lock(running.handles_mu);
    handles.swap(running.handles);
  }
  for (auto& h : handles) h.reset();  // outside the lock: a close may wait for the last block
}

Outcome Recorder::finish(EndedReason why) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mu_);
    running = running_;
  }
  if (!running) return std::unexpected(RecError::invalid("not_recording"));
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
      r.ended_cv.notify_all();
    }
  } guard{*running};

  stop_keeper(*running);
  close_handles(*running);
  const uint64_t now = parts_.devices->now_ns();
  std::optional<CutNote> cut;
  uint64_t samples = 0;
  std::vector<Signal> signals;
  {
    std::lock_guard lock(running->session_mu);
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
    last = running->session.live_state(running->start_ns + samples * kNsPerSample);
  }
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
    parts_.release();
  } else {
    util::log::warn(kLog, "recordings: the recording was not closed at quit ({})", model::debug_form(marked.error()));
  }
}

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
  auto manifest = store_.read_manifest(running.id);
  state.bookmarks = manifest ? manifest->counts.bookmarks : 0;
  return state;
}

model::LiveState Recorder::tell_state(Running& running) const {
  auto state = state_of(running);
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
  return now > (*running)->start_ns ? (now - (*running)->start_ns) / kNsPerMs : 0;
}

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
      std::lock_guard lock(running.input_mu);
      events::hud_cue(cue->name, running.input_name);
    } else if (auto* s = std::get_if<model::Silence>(&signal)) {
      silence = true;
      events::emit(*s);
    } else if (auto* levels = std::get_if<model::Levels>(&signal)) {
      events::emit(*levels);
    }
  }
  if (silence && !running.ending.load()) (void)tell_state(running);
}

void init(RecorderParts parts) {
  if (RECORDER.get()) return;
  auto recorder = std::make_shared<Recorder>(std::move(parts));
  if (!RECORDER.set(recorder)) return;
  auto left = recovery::left_running(recorder->store().root);
  if (left.empty()) return;
  auto body = [recorder, left] { recovery::recover(recorder->store(), recorder->encoder(), left, hooks::fire_recording_ended); };
  if (auto thread = util::spawn_named(kRecoverThread, std::move(body))) thread->detach();
}

void finish_for_quit() {
  if (const auto* recorder = RECORDER.get()) (*recorder)->finish_for_quit();
}

}  // namespace brindor::recordings::capture
