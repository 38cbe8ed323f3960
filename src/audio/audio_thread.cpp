/*
 * Runs the audio thread: it takes commands one at a time and owns the single active capture they
 * act on. A start opens the fake input or a device, whose callback fills a shared CaptureBuf under
 * the buffer's mutex. While a capture runs, the loop also wakes on a tick to prepare spare memory
 * and convert what has arrived, so that a stop has little left to do. A cut takes the held audio
 * out, splits it at a quiet point and puts the tail back in front of newer audio. Since held
 * samples are removed only on this thread, positions read under one lock still hold under the
 * next.
 */
#include "audio/audio_thread.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/cut.h"
#include "audio/mic_notices.h"
#include "audio/resample.h"
#include "util/log.h"

namespace brindor::audio {

namespace {

constexpr std::string_view kTarget = "brindor::audio";
constexpr std::string_view kAlreadyCapturing = "already capturing";
constexpr std::string_view kNoActiveCapture = "no active capture";
constexpr std::string_view kCaptureMode = "retain";
// While a capture runs the thread wakes this often to make the next spare run.
constexpr std::chrono::milliseconds kTopUpTick{250};
// Passed to each of the two mirror sends of a cut, so a slow mirror delays the cut's reply by a
// bounded time.
constexpr std::chrono::milliseconds kMirrorSendLimit{250};
constexpr uint64_t kRunSeconds = 30;
constexpr uint64_t kCutSearchSeconds = 10;
constexpr uint64_t kCutWindowMs = 100;
constexpr uint64_t kProbeSeconds = 3;
constexpr uint64_t kProbeWindowMs = 300;

ClientError audio_error(std::string_view text) { return ClientError::audio(std::string(text)); }

std::string quoted_or_unknown(const std::optional<std::string>& name) { return fmt::format("{:?}", name.value_or("?")); }

// Truncates toward zero, so 1.9 ms is logged as 1.
int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool accepted_format(platform::SampleFormat f) {
  return f == platform::SampleFormat::F32 || f == platform::SampleFormat::I16 || f == platform::SampleFormat::U16;
}

// Replacing the sender destroys the old one, which closes its channel. A caller waiting for the
// transport then gets nothing instead of blocking on. After a value was sent this changes nothing
// for the receiver.
void close_unused(util::OneshotSender<audio::mic_rule::Transport>& transport) {
  transport = util::OneshotSender<audio::mic_rule::Transport>(nullptr);
}

// The device name stays unset, so log lines show "?" for it and a mirror begins without a name.
ActiveCapture from_fake(FakeCapture fake) {
  ActiveCapture capture;
  capture.started = fake.started;
  capture.buf = std::move(fake.buf);
  capture.source = std::move(fake.source);
  capture.rate = kFakeRate;
  capture.channels = 1;
  return capture;
}

// Ends the audio of a capture: no block arrives after this returns.
void release_source(ActiveCapture& capture) { capture.source = std::monostate{}; }

// Serves a start in a fixed order: open the capture, start the silence clock, answer the ack, and
// open the mirror last. The caller therefore does not wait for the mirror, and a mirror that fails
// to open costs a warning but not the recording.
void handle_start(platform::AudioHost& host, const CaptureHooks& hooks, std::optional<ActiveCapture>& active,
                  AudioCommand::Start& start) {
  // The running capture is left untouched; the second start alone fails.
  if (active) {
    close_unused(start.transport);
    start.ack.send(std::unexpected(audio_error(kAlreadyCapturing)));
    return;
  }
  auto capture = start_capture(host, hooks, start.device, std::move(start.level), std::move(start.silent),
                               &start.transport);
  close_unused(start.transport);
  if (!capture) {
    start.ack.send(std::unexpected(capture.error()));
    return;
  }
  CaptureBuf& buf = *capture->buf;
  bool has_facts = false;
  uint64_t limit = 0;
  // The hook's clock is used when there is one, so that watch_started_at and the time handed to
  // start_clock() come from the same source.
  const auto watch_start = hooks.silence ? hooks.silence->now() : std::chrono::steady_clock::now();
  {
    std::lock_guard lock(buf.mu);
    has_facts = buf.facts != nullptr;
    if (has_facts) {
      buf.watch_started_at = watch_start;
      limit = buf.silent_after_ms;
    }
  }
  // Called after the lock is released, since the clock receives the same buffer. If it fails to
  // start, the recording goes on without it.
  if (has_facts && hooks.silence) {
    if (auto err = hooks.silence->start_clock(capture->buf, watch_start, limit)) {
      util::log::warn(kTarget, "audio: silence clock failed to spawn: {}", *err);
    }
  }
  active = std::move(*capture);
  start.ack.send({});

  if (!start.mirror) return;
  auto mirror = start.mirror->begin(active->device, active->rate, active->channels, attach_mirror(active->buf));
  if (!mirror) {
    util::log::warn(kTarget, "mirror: could not open; recording goes on unmirrored: {}", mirror.error());
    return;
  }
  // The feed goes into the buffer under its lock because the stream is already running and its
  // callback may be using the buffer.
  auto feed = (*mirror)->feed();
  {
    std::lock_guard lock(active->buf->mu);
    active->buf->mirror = std::move(feed);
  }
  active->mirror = std::move(*mirror);
}

template <class T>
void reply_no_capture(Reply<T>& reply) {
  reply.send(std::unexpected(audio_error(kNoActiveCapture)));
}

}  // namespace

// Opens a capture and returns it already running. The transport is sent as soon as the device is
// chosen, before the slower opening steps, so a caller may have received it and still get an error
// from the ack.
std::expected<ActiveCapture, ClientError> start_capture(platform::AudioHost& host, const CaptureHooks& hooks,
                                                        const std::string& requested, LevelSender level,
                                                        SilentSender silent,
                                                        util::OneshotSender<audio::mic_rule::Transport>* transport) {
  const auto t0 = std::chrono::steady_clock::now();
  if (auto path = fake_input_wav()) {
    auto fake = start_fake_capture(*path, std::move(level), std::move(silent));
    if (!fake) return std::unexpected(fake.error());
    return from_fake(std::move(*fake));
  }

  // The hook replaces the built-in choice completely; pick_device() is not tried when the hook
  // chooses nothing.
  auto chosen = hooks.choose_device ? hooks.choose_device(host, requested) : pick_device(host, requested);
  if (!chosen) return std::unexpected(ClientError::no_microphone());
  const audio::mic_rule::Resolution& res = chosen->resolution;
  util::log::info(kTarget, "audio: mic rule {}: recording on {:?} ({}, preferred {:?})", audio::mic_rule::pick_word(res.pick),
                  res.name, audio::mic_rule::log_word(res.transport), requested);
  if (transport) transport->send(res.transport);

  auto config = host.default_input_config(chosen->id);
  if (!config) return std::unexpected(ClientError::audio(fmt::format("default_input_config: {}", config.error())));
  const uint32_t rate = config->sample_rate;
  const uint16_t channels = config->channels;

  // Each run has room for 30 seconds: at 48 kHz stereo that is 48000 * 2 * 30 = 2880000 samples.
  auto buf = std::make_shared<CaptureBuf>(rate, channels, uint64_t(rate) * channels * kRunSeconds, std::move(level),
                                          std::move(silent));
  const bool built_in = res.transport == audio::mic_rule::Transport::BuiltIn;
  // The lid is asked about for the built-in microphone only, and an unknown answer counts as open.
  const bool lid_closed = built_in && hooks.lid_closed && hooks.lid_closed() == std::optional<bool>(true);
  {
    // These fields are filled in before the stream is built, so the first block already finds the
    // facts and the silence limit in place.
    std::lock_guard lock(buf->mu);
    buf->facts = std::make_shared<const CaptureFacts>(CaptureFacts{res.name, lid_closed, res.transport});
    buf->silent_after_ms = built_in ? audio::mic_rule::kBuiltInSilentMs : audio::mic_rule::kOtherSilentMs;
    buf->wireless = audio::mic_rule::is_wireless(res.transport);
    buf->watch = hooks.silence;
  }

  std::unique_ptr<OpenTrace> trace;
  if (hooks.open_begun) trace = hooks.open_begun(OpenFacts{res.name, res.transport, rate, channels});
  auto failed = [&](std::string detail) -> std::unexpected<ClientError> {
    ClientError e = ClientError::audio(std::move(detail));
    if (trace) trace->set_outcome(e.display());
    return std::unexpected(std::move(e));
  };

  if (!accepted_format(config->sample_format)) {
    return std::unexpected(
        ClientError::audio(fmt::format("unsupported format: {}", platform::sample_format_name(config->sample_format))));
  }
  // Both callbacks hold the buffer by shared pointer, so it lives at least as long as the stream
  // does.
  auto stream = host.build_input_stream(
      chosen->id, *config,
      [buf, watch = trace ? trace->block_watch() : nullptr](const platform::InputBlock& block) {
        if (watch) watch(block);
        push_block(*buf, block);
      },
      [buf](std::string_view error) { note_stream_error(*buf, error); });
  if (!stream) return failed(fmt::format("build_input_stream: {}", stream.error()));
  if (auto played = (*stream)->play(); !played) return failed(fmt::format("stream.play: {}", played.error()));
  if (trace) trace->set_outcome("");
  trace.reset();

  auto name = host.device_name(chosen->id);
  util::log::info(kTarget, "capture started: device={} sample_rate={} channels={} mode={} build_ms={}",
                  quoted_or_unknown(name), rate, channels, kCaptureMode,
                  whole_ms(std::chrono::steady_clock::now() - t0));
  // Reached only after play() succeeded, so a failed start leaves the previously recorded format
  // in place.
  record_capture_format(CaptureFormat{name.value_or("?"), std::string(platform::sample_format_name(config->sample_format)),
                                      rate, channels});

  ActiveCapture capture;
  capture.device = std::move(name);
  if (res.fell_back) capture.fallback_from = requested;
  // The time from before the device was chosen, so the first-sample delay logged at the stop
  // includes choosing and opening the device.
  capture.started = t0;
  capture.buf = std::move(buf);
  capture.source = std::move(*stream);
  capture.rate = rate;
  capture.channels = channels;
  return capture;
}

// Creates the converter on first use. After a cut has reset it, the next call starts a new one for
// the tail.
LiveConversion& live_of(ActiveCapture& capture) {
  if (!capture.live) capture.live.emplace(capture.rate, capture.channels);
  return *capture.live;
}

// Converts the held samples the converter has not seen yet. With 96000 fed and 120000 held, it
// copies samples 96000 to 120000, which is one 250 ms tick of 48 kHz stereo. Samples that arrive
// between the two locks wait for the next call.
void convert_arrived(ActiveCapture& capture) {
  LiveConversion& live = live_of(capture);
  CaptureBuf& buf = *capture.buf;
  const uint64_t from = live.fed();
  uint64_t to = 0;
  {
    std::lock_guard lock(buf.mu);
    to = buf.held();
  }
  if (to <= from) return;
  // Room is made before the lock is taken, so the copy under it does not allocate.
  capture.arrived.clear();
  capture.arrived.reserve(static_cast<size_t>(to - from));
  {
    std::lock_guard lock(buf.mu);
    buf.copy_held(from, to, capture.arrived);
  }
  // The conversion runs outside the lock, so the audio callback is not held up by it.
  live.feed(capture.arrived);
}

// For callers with no use for the raw runs: they are freed when this returns.
std::expected<CaptureOutput, ClientError> stop_capture(ActiveCapture capture) {
  Runs spent;
  return stop_capture(capture, spent);
}

// Ends the capture and converts what is still held. The raw runs are handed out through spent, so
// the caller decides when their memory is freed; if the conversion fails, spent is filled all the
// same.
std::expected<CaptureOutput, ClientError> stop_capture(ActiveCapture& capture, Runs& spent) {
  // The source ends first. A block arriving after the buffer was emptied would be missing from the
  // output.
  release_source(capture);

  std::vector<MirrorChunk> leftovers;
  Runs runs;
  std::optional<std::string> stream_error;
  std::optional<util::Instant> first_sample_at;
  uint64_t total = 0;
  bool went_silent = false;
  ZeroState zero_state = ZeroState::Watching;
  std::shared_ptr<const CaptureFacts> facts;
  {
    CaptureBuf& buf = *capture.buf;
    std::lock_guard lock(buf.mu);
    buf.finished = true;
    // The flush has to come before the feed is dropped, as it collects what the mirror has not
    // received yet; finish() gets these leftovers below.
    leftovers = buf.flush_mirror();
    buf.mirror.reset();
    runs = std::move(buf.runs);
    if (!buf.current.empty()) runs.push_back(std::move(buf.current));
    buf.runs = {};
    buf.current = {};
    buf.base = buf.total;
    stream_error = std::move(buf.stream_error);
    first_sample_at = buf.first_sample_at;
    total = buf.total;
    went_silent = buf.went_silent;
    zero_state = buf.zero_state;
    facts = buf.facts;
  }

  // Counts what is still held, while total covers the whole take. If 600 of 1000 samples left with
  // an earlier cut, samples is 400 and take_samples is 1000.
  uint64_t samples = 0;
  for (const auto& r : runs) samples += r.size();
  // The count is checked too, so a capture that received nothing is not reported as silent.
  if (zero_state != ZeroState::Heard && samples > 0) {
    util::log::warn(kTarget, "capture finalized: all {} samples were exact zero (device={})", samples,
                    quoted_or_unknown(capture.device));
  }
  // A stream error does not fail the stop: the audio captured before it is still returned, with
  // the death beside it.
  std::optional<StreamDeath> death;
  if (stream_error) {
    if (samples > 0) {
      util::log::warn(kTarget, "capture truncated by stream error after {} samples: {}", samples, *stream_error);
    } else {
      util::log::warn(kTarget, "input stream died before any audio was captured: {}", *stream_error);
    }
    death = StreamDeath{std::move(*stream_error), capture.device};
  }
  // -1 in the log means that no sample ever arrived.
  const int64_t first_ms = first_sample_at ? whole_ms(*first_sample_at - capture.started) : -1;
  util::log::info(kTarget, "capture finalized: samples={} first_sample_after_build_ms={} pre_roll_prepended_ms={}",
                  samples, first_ms, 0);

  // The mirror is finished before the conversion, so it is closed properly even when the
  // conversion fails.
  std::unique_ptr<FinishedMirror> finished;
  if (capture.mirror) finished = capture.mirror->finish(std::move(leftovers), MirrorEnd::Stopped);
  capture.mirror.reset();

  LiveConversion& live = live_of(capture);
  // Feeds only what the ticks have not converted yet, so the work left here does not grow with the
  // length of the take.
  live.feed_from(runs, live.fed());
  spent = std::move(runs);
  auto pcm = live.finish();
  if (!pcm) return std::unexpected(pcm.error());

  CaptureOutput out;
  out.take_samples = total;
  out.pcm = std::move(*pcm);
  out.peak = live.peak();
  out.stream_death = std::move(death);
  out.device = std::move(capture.device);
  out.fallback_from = std::move(capture.fallback_from);
  out.mirror = std::move(finished);
  out.samples = samples;
  out.went_silent = went_silent;
  if (facts) {
    out.lid_closed = facts->lid_closed;
    out.bluetooth = facts->transport == audio::mic_rule::Transport::Bluetooth;
    out.continuity = facts->transport == audio::mic_rule::Transport::Continuity;
  }
  return out;
}

// Ends a capture without converting it. The mirror still gets its leftovers, but finishes as
// cancelled, and its result is dropped.
void cancel_capture(ActiveCapture capture) {
  release_source(capture);
  std::vector<MirrorChunk> leftovers;
  {
    std::lock_guard lock(capture.buf->mu);
    capture.buf->finished = true;
    leftovers = capture.buf->flush_mirror();
    capture.buf->mirror.reset();
  }
  if (capture.mirror) capture.mirror->finish(std::move(leftovers), MirrorEnd::Cancelled);
}

// Splits the held audio at a quiet point near its end while the stream keeps recording. The runs
// are taken out under a short lock, searched and mirrored without it, and the tail is put back
// under a second lock. The capture stays active throughout.
CutHead cut_capture(ActiveCapture& capture) {
  CaptureBuf& buf = *capture.buf;
  const uint64_t c = std::max<uint64_t>(capture.channels, 1);
  const uint64_t rate = std::max<uint64_t>(capture.rate, 1);

  // Allocated before the lock is taken, so the callback does not wait for a large allocation.
  std::vector<float> fresh_current = make_run(buf.run_room);
  Runs fresh_runs = make_run_list();
  Runs taken;
  std::shared_ptr<MirrorFeed> feed;
  uint64_t old_sent = 0;
  uint64_t old_base = 0;
  {
    std::lock_guard lock(buf.mu);
    taken = std::move(buf.runs);
    buf.runs = std::move(fresh_runs);
    if (!buf.current.empty()) taken.push_back(std::move(buf.current));
    buf.current = std::move(fresh_current);
    feed = buf.mirror;
    old_sent = buf.mirror_sent;
    old_base = buf.base;
    // base is the take position of the first held sample and mirror_sent the position up to which
    // the mirror is served. Moving both to total makes this function responsible for mirroring the
    // samples just taken, while new blocks continue from there.
    buf.mirror_sent = buf.total;
    buf.base = buf.total;
  }

  uint64_t n = 0;
  for (const auto& r : taken) n += r.size();
  const uint64_t frames = n / c;
  // Only the last 10 seconds are searched. With 60 seconds at 48 kHz there are 2880000 frames and
  // the search starts at 2400000; a shorter take is searched from its first frame, and the test
  // keeps the subtraction from wrapping below zero.
  const uint64_t search_start = frames >= kCutSearchSeconds * rate ? frames - kCutSearchSeconds * rate : 0;
  const std::vector<float> searched = copy_range(taken, search_start * c, frames * c);
  const QuietWindow window = quietest_window(searched, c, rate, kCutWindowMs);
  const uint64_t step = cut_step(rate);
  // Rounds down to a multiple of the step in frames, then multiplies by the channels, so the cut
  // never falls inside a frame. With a step of 3, frame 2400100 becomes 2400099, which in stereo
  // is sample 4800198.
  const uint64_t cut = (search_start + window.offset) / step * step * c;

  if (feed) {
    // Samples before old_base are no longer held and cannot be sent. With a base of 1000, a
    // mirror_sent of 1400 starts the copy at index 400, and a mirror_sent of 900 starts it at
    // index 0.
    const uint64_t from_abs = std::max(old_sent, old_base);
    const uint64_t from = from_abs - old_base;
    if (from < n) {
      MirrorChunk piece{copy_range(taken, from, n), from_abs};
      const uint64_t count = piece.samples.size();
      if (count > 0) {
        // When the samples are not accepted, the gap is noted with its position and length, and
        // the cut goes on.
        if (auto reason = feed->send_samples(std::move(piece), kMirrorSendLimit)) {
          feed->note_dropped(from_abs, count, *reason);
        }
      }
    }
    // The mirror counts from the start of the take, so the held position is shifted by the base.
    // The samples are sent before the boundary that divides them.
    const uint64_t boundary = old_base + cut;
    if (auto reason = feed->send_boundary(boundary, kMirrorSendLimit)) {
      util::log::warn(kTarget, "mirror: session={} boundary at sample {} not recorded ({})", feed->session(), boundary,
                      *reason);
    }
  }

  RunSplit split = split_runs(std::move(taken), cut);
  {
    // Blocks may have arrived since the first lock, so the tail goes in front of them and the base
    // moves back by its length. For a base of 0, 1000 samples taken and a cut at 600, the base
    // went to 1000 and now returns to 600.
    std::lock_guard lock(buf.mu);
    buf.runs.insert(buf.runs.begin(), std::make_move_iterator(split.tail.begin()),
                    std::make_move_iterator(split.tail.end()));
    buf.base -= split.tail_samples;
  }
  // The first held sample moved: the tail is converted again from its start.
  capture.live.reset();

  // Samples per millisecond over all channels, 96 for 48 kHz stereo. The minimum of 1 prevents a
  // division by zero at very low rates.
  const uint64_t per_ms = std::max<uint64_t>(rate * c / 1000, 1);
  // The floor of 1e-9 keeps the logarithm finite: pure silence is logged as -180.0, a level of
  // 0.01 as -40.0.
  const std::string level_db =
      window.level ? fmt::format("{:.1f}", 20.0 * std::log10(std::max<double>(*window.level, 1e-9))) : "-";
  util::log::info(kTarget, "capture cut: head_ms={} tail_ms={} cut_window_rms_dbfs={}", split.head_samples / per_ms,
                  split.tail_samples / per_ms, level_db);

  CutHead head;
  head.chunks = std::move(split.head);
  head.device = capture.device;
  head.fallback_from = capture.fallback_from;
  head.window_rms = window.level;
  head.window_offset = window.offset;
  head.head_samples = split.head_samples;
  head.tail_samples = split.tail_samples;
  head.rate = capture.rate;
  head.channels = capture.channels;
  return head;
}

// Measures the last 3 seconds and changes nothing in the capture. At 48 kHz stereo that is up to
// 288000 samples; when less is held, it measures what there is. The copy is made under the lock,
// the measuring after it.
PauseProbe probe_capture(ActiveCapture& capture) {
  CaptureBuf& buf = *capture.buf;
  const uint64_t c = buf.channels;
  const uint64_t rate = buf.rate;
  std::vector<float> last;
  last.reserve(c * rate * kProbeSeconds);
  {
    std::lock_guard lock(buf.mu);
    const uint64_t held = buf.held();
    const uint64_t n = std::min(held, c * rate * kProbeSeconds);
    buf.copy_held(held - n, held, last);
  }
  const QuietWindow window = quietest_window(last, c, rate, kProbeWindowMs);
  return PauseProbe{window.level, rms_of(last)};
}

void audio_thread_main(platform::AudioHost& host, CaptureHooks hooks, std::shared_ptr<CommandChannel> commands) {
  // The command being served outlives the guard: when a command ends the
  // thread, its reply channels close only after later sends already fail.
  std::optional<AudioCommand> command;
  // However the thread ends, later commands must fail instead of waiting.
  struct EndGuard {
    CommandChannel& channel;
    ~EndGuard() { channel.close_receiver(); }
  } guard{*commands};

  std::optional<ActiveCapture> active;
  bool leave = false;
  auto converted_at = std::chrono::steady_clock::now();
  while (!leave) {
    // Without a capture there is nothing to do on a tick, so the thread sleeps until a command
    // arrives or the channel closes.
    command = commands->recv(active ? std::optional(kTopUpTick) : std::nullopt);
    if (active) {
      top_up(*active->buf);
      // On the wake-ups without a command, and at least once a tick when commands keep coming.
      const auto now = std::chrono::steady_clock::now();
      if (!command || now - converted_at >= kTopUpTick) {
        convert_arrived(*active);
        converted_at = now;
      }
    }
    if (!command) {
      // recv() returns nothing both on a tick and on a closed channel; done() tells them apart,
      // and the loop ends only for the latter.
      if (commands->done()) break;
      continue;
    }
    std::visit(
        [&](auto& body) {
          using T = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<T, AudioCommand::Start>) {
            handle_start(host, hooks, active, body);
          } else if constexpr (std::is_same_v<T, AudioCommand::Stop>) {
            if (!active) return reply_no_capture(body.reply);
            ActiveCapture capture = std::move(*active);
            // Moving the value out leaves the optional engaged. Without the reset, the next start
            // would be refused as already capturing.
            active.reset();
            Runs spent;
            body.reply.send(stop_capture(capture, spent));
            // The take's memory goes back after the reply, not before it:
            // freeing tens of megabytes costs milliseconds.
            spent = {};
            capture = {};
          } else if constexpr (std::is_same_v<T, AudioCommand::Cut>) {
            if (!active) return reply_no_capture(body.reply);
            body.reply.send(cut_capture(*active));
          } else if constexpr (std::is_same_v<T, AudioCommand::Probe>) {
            if (!active) return reply_no_capture(body.reply);
            body.reply.send(probe_capture(*active));
          } else {
            // Cancel and Shutdown both end a running capture, and neither reports anything when
            // there is none. Shutdown also leaves the loop.
            if (active) {
              ActiveCapture capture = std::move(*active);
              active.reset();
              cancel_capture(std::move(capture));
            }
            leave = std::is_same_v<T, AudioCommand::Shutdown>;
          }
        },
        command->body);
    command.reset();
  }
  // A capture still held here ends unfinished: its mirror finishes as cancelled.
}

}  // namespace brindor::audio
