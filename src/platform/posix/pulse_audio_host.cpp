/*
 * Records from a source of the server and answers questions about its sources. Calls that need the
 * server take the loop's lock here and leave the request and the waiting to the shared Core.
 * build_input_stream looks the source up and connects a paused stream; play starts the flow, after
 * which libpulse calls on_read on the loop's thread and the fragments go straight to the data
 * callback. Failures during setup come back as return values, later ones through the error
 * callback. A stream shares ownership of the Core, so it may outlive its host.
 */
#include "platform/posix/pulse_audio_host.h"

#include "platform/posix/pulse_core.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

namespace brindor::platform::posix {
namespace {

// One record stream. Its callbacks run on the loop's thread with the lock
// held, so taking the lock in the destructor and clearing them ends delivery.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseAudioHost::Core> core, pa_stream* stream, size_t channels,
                   InputDataCallback on_data, InputErrorCallback on_error)
      : core_(std::move(core)),
        stream_(stream),
        zeros_(channels * 4800, 0.0f),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  // The lock is released at the end of this body, before core_ is destroyed: if this was the last
  // owner, ~Core stops the loop, which must not happen with the lock held. A stream that failed or
  // never connected is released without a disconnect.
  ~PulseInputStream() override {
    LoopLock lock(core_->loop);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Connects corked; an error when the server refuses or does not answer.
  std::expected<void, std::string> connect(const std::string& source, const pa_sample_spec& spec) {
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_stream_set_overflow_callback(stream_, on_overflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // 10 ms at 48000 Hz in stereo are 480 frames of 8 bytes, so 3840 bytes per fragment. With
    // PA_STREAM_ADJUST_LATENCY the server also tunes the source's own latency towards this size.
    attr.fragsize = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(PulseAudioHost::kFragment.count()) * PA_USEC_PER_MSEC, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
      return std::unexpected(fmt::format(fmt::runtime(kServerFailed), core_->server, core_->context_error()));
    // The wait gives up the lock while it sleeps, which lets on_state run. It ends on failure too,
    // so a refusal is reported without sitting out the time limit.
    const bool settled = core_->wait_for([&] {
      const auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled) return std::unexpected(fmt::format(fmt::runtime(kNoAnswer), core_->server, core_->wait.count()));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(fmt::format(fmt::runtime(kServerFailed), core_->server, core_->context_error()));
    return {};
  }

  std::expected<void, std::string> play() override {
    LoopLock lock(core_->loop);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(std::string(failure_text()));
    // Set before the uncork: finish lets the loop run while it waits, and on_read throws away
    // fragments that arrive while this is false.
    playing_ = true;
    if (auto done = core_->finish(pa_stream_cork(stream_, 0, nullptr, nullptr)); !done) {
      playing_ = false;
      return done;
    }
    return {};
  }

 private:
  std::string failure_text() const {
    const int error = pa_context_errno(pa_stream_get_context(stream_));
    if (pa_context_get_state(pa_stream_get_context(stream_)) != PA_CONTEXT_READY)
      return fmt::format(fmt::runtime(kServerGone), core_->server, pa_strerror(error));
    if (error == PA_ERR_KILLED || error == PA_ERR_NOENTITY) return std::string(PulseAudioHost::kSourceGone);
    return fmt::format(fmt::runtime(kServerFailed), core_->server, pa_strerror(error));
  }

  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const auto state = pa_stream_get_state(s);
    // failed_ limits the callback to one call. A failure before play() is not sent there, since
    // connect() or play() returns it.
    if (state == PA_STREAM_FAILED && !self->failed_) {
      self->failed_ = true;
      if (self->playing_) self->on_error_(self->failure_text());
    }
    pa_threaded_mainloop_signal(self->core_->loop, 0);
  }

  static void on_overflow(pa_stream*, void* data) {
    // The server dropped data it could not hand over; the amount is not told.
    static_cast<PulseInputStream*>(data)->core_->overflows.fetch_add(1, std::memory_order_relaxed);
  }

  static void on_read(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    // Length 0 means the buffer is empty and nothing may be dropped. Null bytes with a length are
    // a hole, which needs its drop like real data, or peek would return it again.
    while (pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
      const size_t count = length / sizeof(float);
      if (self->playing_ && bytes) {
        self->deliver(static_cast<const float*>(bytes), count);
      } else if (self->playing_) {
        // A hole: the server lost this much; it is counted and kept as silence.
        self->core_->lost.fetch_add(count, std::memory_order_relaxed);
        // Cut into pieces no longer than zeros_: in stereo that holds 9600 floats, so a hole of
        // 24000 goes out as 9600, 9600 and 4800. Those count as three blocks and 24000 samples,
        // besides the 24000 in lost.
        for (size_t left = count; left > 0;) {
          const size_t n = std::min(left, self->zeros_.size());
          self->deliver(self->zeros_.data(), n);
          left -= n;
        }
      }
      pa_stream_drop(s);
    }
  }

  // The count is in floats over all channels, not frames. For real data `samples` points into the
  // fragment that on_read drops right afterwards, so on_data_ must copy what it wants to keep.
  void deliver(const float* samples, size_t count) {
    on_data_(InputBlock{SampleFormat::F32, samples, count});
    core_->blocks.fetch_add(1, std::memory_order_relaxed);
    core_->samples.fetch_add(count, std::memory_order_relaxed);
  }

  std::shared_ptr<PulseAudioHost::Core> core_;
  pa_stream* stream_;
  std::vector<float> zeros_;  // filled once: holes are delivered from here
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  bool playing_ = false;  // under the loop's lock
  bool failed_ = false;
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::shared_ptr<Core> core) : core_(std::move(core)) {}
PulseAudioHost::~PulseAudioHost() = default;

// Connects right away so that an unreachable server shows up here. The inner scope frees the lock
// before a failed `core` is destroyed, since ~Core stops the loop.
std::expected<std::unique_ptr<PulseAudioHost>, std::string> PulseAudioHost::connect(std::chrono::milliseconds wait) {
  auto core = std::make_shared<Core>(wait);
  {
    LoopLock lock(core->loop);
    if (auto c = core->ready_context(); !c) return std::unexpected(c.error());
  }
  return std::unique_ptr<PulseAudioHost>(new PulseAudioHost(std::move(core)));
}

std::expected<std::vector<PulseSource>, std::string> PulseAudioHost::sources() {
  LoopLock lock(core_->loop);
  return core_->list_sources();
}

PulseCaptureStats PulseAudioHost::stats() const {
  return PulseCaptureStats{core_->blocks.load(), core_->samples.load(), core_->lost.load(), core_->overflows.load()};
}

std::vector<AudioDeviceId> PulseAudioHost::input_devices() {
  std::vector<AudioDeviceId> ids;
  auto all = sources();
  if (!all) return ids;
  for (const auto& s : *all)
    if (!s.is_monitor) ids.push_back(s.id);
  return ids;
}

// For example, with the default on a monitor and the sources being monitor 0, input 3 and input 5,
// no name matches and 3 is returned. Nothing comes back when either request fails or only monitors
// exist.
std::optional<AudioDeviceId> PulseAudioHost::default_input_device() {
  LoopLock lock(core_->loop);
  auto name = core_->default_source_name();
  auto all = core_->list_sources();
  if (!name || !all) return std::nullopt;
  std::optional<AudioDeviceId> first;
  for (const auto& s : *all) {
    if (s.is_monitor) continue;
    if (s.name == *name) return s.id;
    if (!first) first = s.id;
  }
  // The default is a monitor (or unknown): the first real source stands in.
  return first;
}

std::optional<std::string> PulseAudioHost::device_name(AudioDeviceId device) {
  LoopLock lock(core_->loop);
  auto s = core_->source(device);
  if (!s) return std::nullopt;
  return s->description;
}

std::optional<uint32_t> PulseAudioHost::transport_type(AudioDeviceId device) {
  LoopLock lock(core_->loop);
  auto s = core_->source(device);
  if (!s) return std::nullopt;
  return s->transport;
}

std::expected<StreamConfig, std::string> PulseAudioHost::default_input_config(AudioDeviceId device) {
  LoopLock lock(core_->loop);
  auto s = core_->source(device);
  if (!s) return std::unexpected(s.error());
  return s->config;
}

std::expected<std::unique_ptr<InputStream>, std::string> PulseAudioHost::build_input_stream(
    AudioDeviceId device, const StreamConfig& config, InputDataCallback on_data, InputErrorCallback on_error) {
  if (config.sample_format != SampleFormat::F32)
    return std::unexpected(fmt::format(fmt::runtime(kWrongFormat), sample_format_name(config.sample_format)));
  LoopLock lock(core_->loop);
  auto source = core_->source(device);
  if (!source) return std::unexpected(source.error());
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate, static_cast<uint8_t>(config.channels)};
  // Also turns away zero channels before the stream sizes zeros_ by them; with an empty zeros_ the
  // hole loop in on_read would never advance.
  if (!pa_sample_spec_valid(&spec))
    return std::unexpected(fmt::format(fmt::runtime(kServerFailed), core_->server, pa_strerror(PA_ERR_INVALID)));
  pa_stream* raw = pa_stream_new(core_->context, kStreamName, &spec, nullptr);
  if (!raw) return std::unexpected(fmt::format(fmt::runtime(kServerFailed), core_->server, core_->context_error()));
  auto stream = std::make_unique<PulseInputStream>(core_, raw, config.channels, std::move(on_data), std::move(on_error));
  // On failure the stream is destroyed while `lock` is still held; its destructor locks again,
  // which works because libpulse's loop lock is recursive.
  if (auto connected = stream->connect(source->name, spec); !connected) return std::unexpected(connected.error());
  return std::unique_ptr<InputStream>(std::move(stream));
}

std::optional<uint64_t> PulseAudioHost::add_device_listener(DeviceChangeListener listener) {
  LoopLock lock(core_->loop);
  const uint64_t token = core_->next_token++;
  core_->listeners.emplace(token, std::move(listener));
  return token;
}

// Listeners are called with the lock held, so once this returns the removed one is neither running
// nor called again. An unknown token changes nothing.
void PulseAudioHost::remove_device_listener(uint64_t token) {
  LoopLock lock(core_->loop);
  core_->listeners.erase(token);
}

}  // namespace brindor::platform::posix
