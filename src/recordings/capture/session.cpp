/*
 * Keeps one recording's audio in two 16 kHz, 16-bit mono files, where a sample's place in the file
 * is its time since the start. on_pcm does the main work: it places an incoming block by its
 * timestamp, fills, stretches or shrinks it to fit, and feeds the level and silence state that
 * tick later reads. begin_stream has to open a lane before on_pcm writes to it, checkpoint copies
 * the state into the manifest, and finish brings the open files to one length and closes them.
 * Changes meant for listeners collect in signals_ until take_signals empties it.
 */
#include "recordings/capture/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "recordings/clock/clock.h"
#include "recordings/encode/encode.h"
#include "util/write_all.h"

namespace brindor::recordings::capture {

namespace fs = std::filesystem;
using model::ErrorCode;

namespace {

constexpr const char* kNotRecording = "not_recording";
constexpr const char* kIo = "io";
constexpr const char* kNotesDir = "notes";
constexpr mode_t kOwnerOnly = 0600;

RecError not_recording() { return RecError::invalid(kNotRecording); }

// Samples are widened to int before the absolute value, so -32768 gives 32768 instead of
// overflowing 16 bits.
int peak_of(std::span<const int16_t> block) {
  int peak = 0;
  for (const int16_t s : block) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

// Maps the block's RMS to 0..1 on a logarithmic curve, so quiet speech still moves the meter: an
// RMS of 0.1 of full scale gives log10(5) / log10(41), about 0.43, and full scale gives 1.
float level_of(std::span<const int16_t> block) {
  if (block.empty()) return 0;
  double sum = 0;
  for (const int16_t s : block) sum += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum / static_cast<double>(block.size())) / 32768.0;
  if (rms == 0) return 0;
  return static_cast<float>(std::min(std::log10(40.0 * std::min(rms, 1.0) + 1.0) / std::log10(41.0), 1.0));
}

// Closes the open span at ms and pulls every stored span back to ms, so none reaches past the end
// of the recording. With ms = 5000, a span of 4800 to 5200 becomes 4800 to 5000.
void close_spans(std::optional<uint64_t>& open, std::vector<Span>& closed, uint64_t ms) {
  if (open) closed.push_back({std::min(*open, ms), ms});
  open.reset();
  for (auto& span : closed) {
    span.start = std::min(span.start, ms);
    span.end = std::min(span.end, ms);
  }
}

model::StreamId stream_id_of(LiveStream s) { return s == LiveStream::Input ? model::StreamId::Input : model::StreamId::Output; }

}  // namespace

LiveFile::~LiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

LiveFile& LiveFile::operator=(LiveFile&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed first, or it would leak when the new one replaces it.
    // The source is left at -1, which its destructor skips.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<LiveFile, RecError> LiveFile::create(const fs::path& path, uint64_t samples) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(RecError::failed(kIo));
  LiveFile file(fd);
  // On failure the descriptor is closed by file's destructor, while the file itself stays on disk.
  if (!file.resize(samples)) return std::unexpected(RecError::failed(kIo));
  return file;
}

bool LiveFile::write(std::span<const int16_t> samples) { return util::write_all(fd_, samples.data(), samples.size_bytes()); }

// ftruncate both cuts and extends, and bytes added by extending read as zero, which is silence in
// PCM. The seek puts the next write at the new end; without it, writes after create would land at
// offset 0, over the padding.
bool LiveFile::resize(uint64_t samples) {
  const auto bytes = static_cast<off_t>(samples * 2);
  return ::ftruncate(fd_, bytes) == 0 && ::lseek(fd_, bytes, SEEK_SET) == bytes;
}

void LiveFile::sync() { (void)::fdatasync(fd_); }

// Works on a copy, so the lane's open spans stay open and can grow until the next call. Muted 0 to
// 500 and lost 400 to 900 come out as one span, 0 to 900.
std::vector<Span> spans_at(const Lane& lane, uint64_t at_ms) {
  std::vector<Span> all = lane.muted_spans;
  if (lane.muted_open) all.push_back({*lane.muted_open, std::max(*lane.muted_open, at_ms)});
  all.insert(all.end(), lane.lost_spans.begin(), lane.lost_spans.end());
  if (lane.lost_open) all.push_back({*lane.lost_open, std::max(*lane.lost_open, at_ms)});
  std::stable_sort(all.begin(), all.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  for (const auto& span : all) {
    // Sorting by start means a span can only overlap or touch the last merged one. The max keeps
    // the longer end when a span lies wholly inside its predecessor.
    if (!merged.empty() && span.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// Uses nothing but the CutNote, so it needs no session state and can run without the mutex. An
// existing file at the same path is overwritten.
std::expected<NoteClip, RecError> write_note(const CutNote& note) {
  std::error_code ec;
  fs::create_directories(note.clip.path.parent_path(), ec);
  if (ec) return std::unexpected(RecError::failed(kIo));
  auto file = LiveFile::create(note.clip.path, 0);
  if (!file || !file->write(note.samples)) return std::unexpected(RecError::failed(kIo));
  return note.clip;
}

// folder_ is computed from store_ and id_, so those two members must stay declared before it in
// the class.
Session::Session(store::Store store, std::string id, model::LiveKind kind, bool voice, uint64_t start_ns,
                 model::OutputRoute route)
    : store_(std::move(store)), id_(std::move(id)), folder_(store_.folder_of(id_)), kind_(kind), start_(start_ns) {
  route_spans_.push_back({0, route});
  lanes_[0].stream = LiveStream::Input;
  lanes_[1].stream = LiveStream::Output;
  const bool mic_muted = kind == model::LiveKind::SystemPlayback && !voice;
  const bool system_muted = kind == model::LiveKind::InPerson;
  for (auto* lane : {mic_muted ? &lanes_[0] : nullptr, system_muted ? &lanes_[1] : nullptr}) {
    if (!lane) continue;
    lane->muted = true;
    // The muted span starts at 0, not at the time the stream opens, so the manifest shows the
    // unrecorded lane as muted from the very beginning.
    lane->muted_open = 0;
  }
}

std::expected<void, RecError> Session::begin_stream(LiveStream stream, uint64_t now_ns) {
  if (finished_) return std::unexpected(not_recording());
  Lane& l = lane(stream);
  // A second call for an open lane succeeds without touching the file; creating it again would
  // truncate the audio already written.
  if (l.file) return {};
  const uint64_t n = elapsed_samples(now_ns);
  auto file = LiveFile::create(encode::live_pcm(folder_, stream), n);
  if (!file) return std::unexpected(file.error());
  l.file = std::move(*file);
  // The position starts at the padding's length, so the first block is compared with the clock and
  // not with an empty file. Opening 2 s after the start gives 32000 samples.
  l.position = n;
  l.silent_until = n;
  l.corrected = 0;
  l.gap_samples = 0;
  l.correcting = false;
  l.silent_count = 0;
  l.heard_sound = false;
  l.warning = false;
  if (!l.opened_at_ms) l.opened_at_ms = elapsed_ms(now_ns);
  if (stream == LiveStream::Output) {
    l.others.active = true;
    // An unmuted output lane counts as silent from its opening until a sound arrives. No signal is
    // queued here for that change.
    l.others.awaiting_first = !l.muted;
    l.others.judged_at_ms = elapsed_ms(now_ns);
  }
  return checkpoint(now_ns);
}

bool Session::silent(LiveStream stream) const {
  const Lane& l = lane(stream);
  if (stream == LiveStream::Input) return l.warning;
  const OtherApps& o = l.others;
  // A muted lane never counts as silent. Otherwise a loss, a still awaited first sound or a
  // standing warning each suffice.
  return o.active && !l.muted && (l.lost != LostMark::None || o.awaiting_first || o.warning);
}

// The caller reads silent() before it changes any state and passes the result in, so a signal goes
// out on a change and not on every update.
void Session::judge_output(bool before) {
  const bool now = silent(LiveStream::Output);
  if (now != before) signals_.push_back(model::Silence{id_, LiveStream::Output, now});
}

void Session::tell_silence(const Lane& lane) { signals_.push_back(model::Silence{id_, lane.stream, lane.warning}); }

// Runs for every block that reaches an open lane, even one full of zeros: arriving data ends a
// loss, whatever its loudness. The lost span closes at the block's own time, and the microphone's
// silence count starts afresh.
void Session::note_sound(Lane& l, uint64_t at_ms) {
  const bool before = silent(LiveStream::Output);
  l.lost = LostMark::None;
  if (l.stream == LiveStream::Output) judge_output(before);
  l.given_up_at_start = false;
  if (!l.lost_open) return;
  l.lost_spans.push_back({*l.lost_open, std::max(*l.lost_open, at_ms)});
  l.lost_open.reset();
  l.silent_count = 0;
  l.heard_sound = false;
  if (l.stream == LiveStream::Input && l.warning) {
    l.warning = false;
    tell_silence(l);
  }
}

void Session::judge_mic_silence(Lane& l, int peak, uint64_t gap, size_t b) {
  if (peak > kSoundAbove) {
    l.heard_sound = true;
    l.silent_count = 0;
    if (l.warning) {
      l.warning = false;
      tell_silence(l);
    }
    return;
  }
  // Inserted gap samples count as silence too. Before any sound the warning comes at 80000
  // samples, after a sound at 320000, and it is queued once until sound or a reset withdraws it.
  l.silent_count += gap + b;
  const uint64_t limit = l.heard_sound ? kSilentAfterSound : kSilentFromStart;
  if (l.silent_count >= limit && !l.warning) {
    l.warning = true;
    tell_silence(l);
  }
}

void Session::on_pcm(LiveStream stream, uint64_t t_ns, std::span<const int16_t> samples) {
  if (samples.empty() || finished_) return;
  if (stream == LiveStream::Input && note_) {
    // The note takes the raw microphone samples before the lane is looked at, so it records even
    // while the lane is muted or has no file. Samples beyond the maximum are dropped without
    // ending the note.
    const size_t room = kNoteMaxSamples - note_->samples.size();
    const size_t take = std::min(room, samples.size());
    note_->samples.insert(note_->samples.end(), samples.begin(), samples.begin() + static_cast<ptrdiff_t>(take));
  }
  Lane& l = lane(stream);
  if (!l.file) return;
  if (t_ns < start_) {
    // Samples from before the recording started are cut off: a block stamped 1 ms early loses its
    // first 16 samples. This also keeps t_ns - start_ below from wrapping around.
    const uint64_t drop = (start_ - t_ns) / kNsPerSample;
    if (drop >= samples.size()) return;
    samples = samples.subspan(drop);
    t_ns = start_;
  }
  note_sound(l, elapsed_ms(t_ns));

  const size_t b = samples.size();
  const auto p = static_cast<int64_t>((t_ns - start_) / kNsPerSample);
  // Positive when the file is behind the clock, negative when it is ahead.
  const int64_t v = p - static_cast<int64_t>(l.position);
  uint64_t gap = 0;
  size_t u = b;
  if (v > kGapOver) {
    gap = static_cast<uint64_t>(v);
    l.correcting = false;
  } else {
    // Two thresholds keep the correction from flickering: it starts at 161 samples off and runs
    // until the offset is 16 or less. Between them the previous state holds.
    if (std::abs(v) <= kSteadySamples) l.correcting = false;
    if (std::abs(v) >= kCorrectFrom) l.correcting = true;
    if (l.correcting) {
      const auto m = std::max<int64_t>(1, static_cast<int64_t>(b) / 100);
      // Changes the block by at most 1 %, and by at least one sample when needed. With b = 320 and
      // v = 200, m is 3 and 323 samples are written; with v = -200 it is 317. Audio ahead of the
      // clock is shrunk this way and never cut.
      u = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(b) + std::clamp(v, -m, m)));
    }
  }
  const uint64_t first = l.position + gap;
  l.position += u + gap;
  l.corrected += static_cast<int64_t>(u) - static_cast<int64_t>(b);
  l.gap_samples += gap;

  out_.assign(gap, 0);
  if (l.muted) {
    // A muted lane still writes as many zeros as it would have written audio, so its file stays on
    // the clock.
    out_.resize(gap + u, 0);
  } else {
    const auto block = u == b ? std::vector<int16_t>(samples.begin(), samples.end()) : clock::resize(samples, u);
    out_.insert(out_.end(), block.begin(), block.end());
    // Zeroes samples that belong before the moment of unmuting, since a block captured while muted
    // can arrive after set_muted has run.
    for (uint64_t i = gap; i < out_.size() && first + (i - gap) < l.silent_until; ++i) out_[i] = 0;
    const std::span<const int16_t> written(out_.data() + gap, u);
    // Holds the loudest block since the last tick, which reads the value and resets it.
    l.level = std::max(l.level, level_of(written));
    if (stream == LiveStream::Input) judge_mic_silence(l, peak_of(samples), gap, b);
    if (stream == LiveStream::Output && peak_of(samples) > kSoundAbove) {
      const bool before = silent(LiveStream::Output);
      OtherApps& o = l.others;
      o.awaiting_first = false;
      o.warning = false;
      o.rebuilt_since_sound = false;
      o.heard = true;
      // The watch's timing is restarted by the next others_ask_due call, which also skips one
      // question to the other apps.
      o.restart_pending = true;
      o.quiet_ms = 0;
      judge_output(before);
    }
  }
  // A failed write is only noted here; the next tick ends the recording because of it.
  if (!l.file->write(out_)) write_failed_ = true;
  l.got_audio = true;
  const uint64_t ms = l.position / kSamplesPerMs;
  if (ms >= l.last_advance + kAdvanceEveryMs) {
    l.last_advance = ms;
    signals_.push_back(Advance{stream, ms});
  }
}

// Flushes the audio before the manifest is updated. Spans are rewritten in full each time, with
// open ones ended at the current duration, so the manifest is complete even if no later checkpoint
// happens.
std::expected<void, RecError> Session::checkpoint(uint64_t now_ns) {
  duration_ms_ = elapsed_ms(now_ns);
  for (auto& l : lanes_) {
    if (l.file) l.file->sync();
  }
  auto changed = store_.update_manifest(id_, [&](model::Manifest& m) {
    m.duration_ms = duration_ms_;
    for (auto& s : m.streams) {
      for (const auto& l : lanes_) {
        if (s.id != stream_id_of(l.stream)) continue;
        s.duration_ms = duration_ms_;
        s.opened_at_ms = l.opened_at_ms;
        s.muted_spans_ms.clear();
        for (const auto& span : spans_at(l, duration_ms_)) s.muted_spans_ms.push_back({span.start, span.end});
        if (l.stream == LiveStream::Output) s.route_spans = route_spans_;
      }
    }
  });
  if (!changed) return std::unexpected(changed.error());
  return {};
}

uint64_t Session::finish(uint64_t now_ns) {
  const uint64_t n = elapsed_samples(now_ns);
  const uint64_t ms = elapsed_ms(now_ns);
  // A repeated call changes nothing and returns the length for the time it was given, not the
  // stored one.
  if (finished_) return n;
  for (auto& l : lanes_) {
    if (!l.file) continue;
    l.position = n;
    if (!l.file->resize(n)) write_failed_ = true;
    l.file->sync();
    signals_.push_back(Advance{l.stream, ms});
    l.file.reset();
  }
  // Spans are closed for both lanes, including one that never opened a file, because its mute span
  // may still be open.
  for (auto& l : lanes_) {
    close_spans(l.muted_open, l.muted_spans, ms);
    close_spans(l.lost_open, l.lost_spans, ms);
  }
  (void)checkpoint(start_ + ms * kNsPerMs);
  finished_ = true;
  return n;
}

model::LiveState Session::live_state(uint64_t now_ns) const {
  model::LiveState state;
  state.id = id_;
  state.kind = kind_;
  state.elapsed_ms = elapsed_ms(now_ns);
  for (const auto& l : lanes_) {
    model::LiveStreamState s;
    s.id = l.stream;
    s.running = l.file.has_value() && !finished_;
    s.muted = l.muted;
    s.silent = silent(l.stream);
    s.left = l.stream == LiveStream::Input && l.lost == LostMark::Gone && !finished_;
    // Stays false while a fallback is being tried, since the lane is then marked Stalled and not
    // Gone.
    s.never_connected = l.given_up_at_start && l.lost == LostMark::Gone && !finished_;
    state.streams.push_back(s);
  }
  if (note_) state.note = model::LiveNote{note_->bookmark_id, model::NoteState::Recording};
  return state;
}

bool Session::set_muted(LiveStream stream, bool muted, uint64_t now_ns) {
  Lane& l = lane(stream);
  if (l.muted == muted) return false;
  const bool output_before = silent(LiveStream::Output);
  l.muted = muted;
  if (stream == LiveStream::Output) {
    l.others.quiet_ms = 0;
    l.others.judged_at_ms = elapsed_ms(now_ns);
    judge_output(output_before);
  }
  const uint64_t ms = elapsed_ms(now_ns);
  // The silence judgement starts over; a warning showing is withdrawn.
  l.silent_count = 0;
  if (l.warning) {
    l.warning = false;
    tell_silence(l);
  }
  if (muted) {
    l.muted_open = ms;
    return true;
  }
  if (l.muted_open) l.muted_spans.push_back({*l.muted_open, std::max(*l.muted_open, ms)});
  l.muted_open.reset();
  // Blocks captured before this moment may still be on their way; on_pcm writes them as zeros up
  // to this position.
  l.silent_until = std::max(l.silent_until, elapsed_samples(now_ns));
  return true;
}

std::expected<void, RecError> Session::mark_lost_from(LiveStream stream, LostMark mark, uint64_t now_ns,
                                                      std::optional<uint64_t> at_ns) {
  Lane& l = lane(stream);
  const bool before = silent(LiveStream::Output);
  // Gone is final until audio arrives, so a later Stalled cannot weaken it, while Stalled can
  // still become Gone.
  if (l.lost != LostMark::Gone) l.lost = mark;
  if (l.opened_at_ms) {
    uint64_t point = elapsed_ms(now_ns);
    if (stream == LiveStream::Input) {
      // The microphone's loss is dated back to where its audio ends: at 10000 ms with a file
      // reaching 9400 ms, the span starts at 9400.
      point = std::min(point, l.position / kSamplesPerMs);
      if (at_ns) point = std::min(point, elapsed_ms(*at_ns));
    }
    // A repeated loss report keeps the first starting point.
    if (!l.lost_open) l.lost_open = point;
  }
  if (stream == LiveStream::Output) judge_output(before);
  return checkpoint(now_ns);
}

std::expected<void, RecError> Session::given_up_at_start(LiveStream stream, uint64_t now_ns, bool fallback) {
  const bool before = silent(LiveStream::Output);
  // The lane has to open first, because mark_lost_from starts a lost span only when opened_at_ms
  // is set.
  if (auto begun = begin_stream(stream, now_ns); !begun) return begun;
  if (finished_) return {};
  if (stream == LiveStream::Output) {
    auto marked = mark_lost_from(stream, LostMark::Gone, now_ns);
    // Opening the lane can already make it silent without a signal, and mark_lost_from then sees
    // no change. Comparing with the state from before the opening reports it.
    judge_output(before);
    return marked;
  }
  auto marked = mark_lost_from(stream, fallback ? LostMark::Stalled : LostMark::Gone, now_ns);
  lane(stream).given_up_at_start = true;
  return marked;
}

bool Session::route_changed(model::OutputRoute route, uint64_t now_ns) {
  // Only starts are stored, so a route lasts until the next entry and repeating the current one
  // would add nothing.
  if (!route_spans_.empty() && route_spans_.back().second == route) return false;
  route_spans_.push_back({elapsed_ms(now_ns), route});
  return true;
}

void Session::note_clocks(uint64_t now_ns, uint64_t continuous_ns) {
  tick_now_ = now_ns;
  tick_continuous_ = continuous_ns;
}

namespace {

constexpr uint64_t kSleptOverNs = 2'000'000'000;
constexpr uint64_t kCheckpointEveryMs = 10'000;

// Gives 0 for the first reading and for a clock that went backwards, so the unsigned subtraction
// cannot wrap.
uint64_t advance_of(std::optional<uint64_t> before, uint64_t now) { return before && now > *before ? now - *before : 0; }

}  // namespace

TickVerdict Session::tick(uint64_t now_ns, uint64_t continuous_ns, std::optional<uint64_t> free_bytes) {
  if (finished_) return {};
  const uint64_t mono = advance_of(tick_now_, now_ns);
  const uint64_t cont = advance_of(tick_continuous_, continuous_ns);
  note_clocks(now_ns, continuous_ns);
  // Sleep shows as the continuous clock running ahead of the other one: if now_ns moved 250 ms and
  // continuous_ns 30250 ms, the 30 s difference ends the recording.
  if (cont > mono && cont - mono > kSleptOverNs) return {model::EndedReason::Sleep};
  if (write_failed_) return {model::EndedReason::DiskFull};
  model::Levels levels{id_, std::nullopt, std::nullopt};
  for (auto& l : lanes_) {
    if (!l.file) continue;
    const float level = l.muted ? 0.0f : l.level;
    l.level = 0;
    (l.stream == LiveStream::Input ? levels.input : levels.output) = level;
    // on_pcm counts silence from the blocks it gets, so time is added here only when none came
    // since the last tick. A 250 ms tick adds 4000 samples.
    if (l.stream == LiveStream::Input && !l.muted && !l.got_audio) {
      l.silent_count += mono / kNsPerSample;
      const uint64_t limit = l.heard_sound ? kSilentAfterSound : kSilentFromStart;
      if (l.silent_count >= limit && !l.warning) {
        l.warning = true;
        tell_silence(l);
      }
    }
    l.got_audio = false;
  }
  signals_.push_back(levels);
  const uint64_t elapsed = elapsed_ms(now_ns);
  // Counts from the last checkpoint of any cause, since checkpoint updates duration_ms_. The disk
  // check below therefore runs on these ticks and not on the others.
  if (elapsed < duration_ms_ + kCheckpointEveryMs) return {};
  if (auto saved = checkpoint(now_ns); !saved) return {model::EndedReason::DiskFull};
  uint64_t lanes = 0;
  for (const auto& l : lanes_) lanes += l.file ? 1 : 0;
  if (free_bytes && disk_nearly_full(lanes, elapsed, *free_bytes)) return {model::EndedReason::DiskFull};
  return {};
}

// Subtracts a fixed reserve and the space the finished audio will need, then divides the rest by
// the growth rate. At the start with two lanes, the rate is 388.8 MB an hour, so 20 s need 2.16 MB
// and the answer is true below 52.16 MB free. The products use 128 bits because spare * kMsPerHour
// passes 64 bits at about 5 TB.
bool disk_nearly_full(uint64_t lanes, uint64_t elapsed_ms, uint64_t free_bytes) {
  using U128 = unsigned __int128;
  constexpr U128 kAacPerHour = 14'400'000;
  constexpr U128 kPcmPerHour = 115'200'000;
  constexpr U128 kMsPerHour = 3'600'000;
  constexpr U128 kReserve = 50'000'000;
  constexpr U128 kAtLeastMs = 20'000;
  const U128 keep = (lanes < 2 ? 1 : lanes + 1) * kAacPerHour + kPcmPerHour;
  const U128 owed = keep * elapsed_ms / kMsPerHour;
  // Both subtractions stop at 0; wrapping around would make a full disk look almost empty.
  const U128 room = free_bytes > kReserve ? free_bytes - kReserve : 0;
  const U128 spare = room > owed ? room - owed : 0;
  const U128 rate = std::max<uint64_t>(lanes, 1) * kPcmPerHour + keep;
  return spare * kMsPerHour / rate < kAtLeastMs;
}

// Not a pure query: it consumes a pending restart and answers false that time, so the next
// question comes a full interval later.
bool Session::others_ask_due(uint64_t now_ns, const OthersLimits& limits) {
  Lane& l = lane(LiveStream::Output);
  OtherApps& o = l.others;
  if (finished_ || !o.active || l.muted || l.lost != LostMark::None || o.rebuild_in_flight) return false;
  const uint64_t elapsed = elapsed_ms(now_ns);
  if (o.restart_pending) {
    o.restart_pending = false;
    o.quiet_ms = 0;
    o.judged_at_ms = elapsed;
    return false;
  }
  return elapsed >= o.judged_at_ms + limits.ask_every_ms;
}

bool Session::others_judge(bool another_plays, uint64_t now_ns, const OthersLimits& limits) {
  Lane& l = lane(LiveStream::Output);
  OtherApps& o = l.others;
  if (finished_) return false;
  const bool before = silent(LiveStream::Output);
  // Never earlier than the last judgement, so the difference added to quiet_ms cannot wrap.
  const uint64_t elapsed = std::max(elapsed_ms(now_ns), o.judged_at_ms);
  o.quiet_ms = another_plays ? o.quiet_ms + (elapsed - o.judged_at_ms) : 0;
  o.judged_at_ms = elapsed;
  bool rebuild = false;
  // With the default limits and no sound yet, 5 s of quiet while another app plays order a
  // rebuild, and 5 s more after others_restart raise the warning. Once sound was heard it takes 20
  // s, at most two rebuilds are counted for the recording, and no warning is raised here.
  if (o.quiet_ms >= (o.heard ? limits.after_sound_ms : limits.before_sound_ms)) {
    if (!o.heard) {
      if (!o.rebuilt_since_sound) {
        rebuild = true;
      } else {
        o.warning = true;
      }
    } else if (!o.rebuilt_since_sound && o.rebuilds < limits.rebuilds_after_sound) {
      rebuild = true;
      o.counted = true;
      ++o.rebuilds;
    }
  }
  if (rebuild) {
    o.rebuilt_since_sound = true;
    o.rebuild_in_flight = true;
  }
  judge_output(before);
  return rebuild;
}

// Clears rebuilt_since_sound and returns the counted attempt, so another rebuild can be ordered
// after a new full quiet period.
void Session::others_rebuild_dropped(uint64_t now_ns) {
  OtherApps& o = lane(LiveStream::Output).others;
  const bool before = silent(LiveStream::Output);
  if (o.counted && o.rebuilds > 0) --o.rebuilds;
  o.counted = false;
  o.rebuild_in_flight = false;
  o.rebuilt_since_sound = false;
  o.quiet_ms = 0;
  o.judged_at_ms = elapsed_ms(now_ns);
  judge_output(before);
}

// Leaves rebuilt_since_sound and the counter as they are, unlike others_rebuild_dropped: the
// attempt was used, so continued quiet does not order another one until sound returns.
void Session::others_restart(uint64_t now_ns) {
  OtherApps& o = lane(LiveStream::Output).others;
  const bool before = silent(LiveStream::Output);
  o.counted = false;
  o.rebuild_in_flight = false;
  o.quiet_ms = 0;
  o.judged_at_ms = elapsed_ms(now_ns);
  judge_output(before);
}

std::expected<void, RecError> Session::note_begin(const std::string& bookmark_id, uint64_t now_ns) {
  if (finished_) return std::unexpected(not_recording());
  // The id becomes a file name in note_end, so its form is checked before a note exists.
  if (!model::valid_prefixed_id(bookmark_id, "bm_", 6, 40)) return std::unexpected(RecError::invalid("bad_id"));
  if (note_) return std::unexpected(RecError(ErrorCode::Busy, "note"));
  note_ = Note{bookmark_id, {}, elapsed_ms(now_ns)};
  return {};
}

// Moves the samples out and leaves the disk alone; the result goes to write_note. It does not look
// at finished_, so a note still open when the recording finishes can be cut afterwards.
std::expected<CutNote, RecError> Session::note_end(uint64_t now_ns) {
  if (!note_) return std::unexpected(RecError::invalid("no_note"));
  Note note = std::move(*note_);
  note_.reset();
  const fs::path path = folder_ / kNotesDir / (note.bookmark_id + ".pcm");
  return CutNote{NoteClip{path, note.bookmark_id, note.start_ms, std::max(note.start_ms, elapsed_ms(now_ns))},
                 std::move(note.samples)};
}

}  // namespace brindor::recordings::capture
