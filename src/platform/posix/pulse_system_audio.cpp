#include "platform/posix/pulse_system_audio.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <time.h>
#include <unistd.h>

#include "platform/posix/pulse_core.h"

namespace brindor::platform::posix {

namespace {

constexpr const char* kMeetingStreamName = "Meeting";
constexpr std::string_view kNoDefaultSink = "pulse server {} has no default sink";
constexpr std::string_view kNoInputNamed = "pulse server {} has no input named \"{}\"";
constexpr std::string_view kNoInput = "pulse server {} has no input";
constexpr std::string_view kNoMonitor = "pulse server {} shows no monitor of sink {}";

using Core = PulseAudioHost::Core;

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(ts.tv_nsec);
}

SourceError os_error(std::string step, int status, std::string detail) {
  return SourceError{SourceError::Kind::Os, std::move(step), status, std::move(detail)};
}

SourceError no_device(std::string detail) { return SourceError{SourceError::Kind::NoDevice, {}, 0, std::move(detail)}; }

// The default sink's monitor source name. Needs the loop's lock and a ready context.
std::expected<std::string, SourceError> default_monitor(Core& core, pa_context* context) {
  struct Answer {
    pa_threaded_mainloop* loop;
    std::string sink, monitor;
  } answer{core.loop, {}, {}};
  auto* op = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (info && info->default_sink_name) a->sink = info->default_sink_name;
        pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  if (auto done = core.finish(op); !done) return std::unexpected(os_error("server_info", 0, done.error()));
  if (answer.sink.empty()) return std::unexpected(no_device(fmt::format(fmt::runtime(kNoDefaultSink), core.server)));
  op = pa_context_get_sink_info_by_name(
      context, answer.sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol == 0 && info && info->monitor_source_name) a->monitor = info->monitor_source_name;
        if (eol != 0) pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  if (auto done = core.finish(op); !done) return std::unexpected(os_error("sink_info", 0, done.error()));
  if (answer.monitor.empty())
    return std::unexpected(no_device(fmt::format(fmt::runtime(kNoMonitor), core.server, answer.sink)));
  return answer.monitor;
}

// The source a choice names. Needs the loop's lock.
std::expected<PulseSource, SourceError> resolve(Core& core, const SourceChoice& choice) {
  auto context = core.ready_context();
  if (!context) return std::unexpected(os_error("connect", 0, context.error()));
  std::string wanted;
  if (choice.kind == SourceChoice::Kind::Output) {
    auto monitor = default_monitor(core, *context);
    if (!monitor) return std::unexpected(monitor.error());
    wanted = *monitor;
  } else if (choice.kind == SourceChoice::Kind::DefaultInput) {
    auto name = core.default_source_name();
    if (!name) return std::unexpected(os_error("server_info", 0, name.error()));
    wanted = *name;
  }
  auto all = core.list_sources();
  if (!all) return std::unexpected(os_error("source_info", 0, all.error()));
  const PulseSource* first_input = nullptr;
  for (const auto& s : *all) {
    if (choice.kind == SourceChoice::Kind::Output) {
      if (s.name == wanted) return s;
      continue;
    }
    if (s.is_monitor) continue;
    if (!first_input) first_input = &s;
    if (choice.kind == SourceChoice::Kind::NamedInput && s.description == choice.name) return s;
    if (choice.kind == SourceChoice::Kind::DefaultInput && s.name == wanted) return s;
  }
  // A default that is a monitor (or unknown): the first real input stands in, as for dictation.
  if (choice.kind == SourceChoice::Kind::DefaultInput && first_input) return *first_input;
  if (choice.kind == SourceChoice::Kind::NamedInput)
    return std::unexpected(no_device(fmt::format(fmt::runtime(kNoInputNamed), core.server, choice.name)));
  if (choice.kind == SourceChoice::Kind::Output)
    return std::unexpected(no_device(fmt::format(fmt::runtime(kNoMonitor), core.server, wanted)));
  return std::unexpected(no_device(fmt::format(fmt::runtime(kNoInput), core.server)));
}

// One record stream. Its callbacks run on the loop's thread with the lock
// held; `close` clears them under the lock, which ends delivery. The output's
// stream follows the default sink: when the server names another default, the
// stream is moved to that sink's monitor, so sound sent to a new default
// (headphones plugged in during a call) still reaches the recording. The
// stream keeps its own format; the server converts the new monitor's audio.
class PulseCaptureSource final : public CaptureSource {
 public:
  PulseCaptureSource(std::shared_ptr<Core> core, PulseSource source, bool follows_default_sink)
      : core_(std::move(core)),
        source_(std::move(source)),
        format_{source_.config.sample_rate, SampleKind::F32, source_.config.channels},
        follows_default_sink_(follows_default_sink) {}

  ~PulseCaptureSource() override { close(); }

  // Connects corked. Needs the loop's lock.
  std::expected<void, SourceError> connect() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format_.rate, static_cast<uint8_t>(format_.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(SourceError{SourceError::Kind::Format, {}, 0, {}});
    stream_ = pa_stream_new(core_->context, kMeetingStreamName, &spec, nullptr);
    if (!stream_) return std::unexpected(failure("create_stream"));
    hook_ = core_->next_token++;
    core_->event_hooks.emplace(hook_, [this](pa_subscription_event_type_t type, uint32_t index) { on_event(type, index); });
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(PulseAudioHost::kFragment.count()) * PA_USEC_PER_MSEC, &spec));
    // A microphone stays on its device; the output's stream is moved when the default sink changes.
    const auto stay = follows_default_sink_ ? 0 : PA_STREAM_DONT_MOVE;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | stay | PA_STREAM_START_CORKED |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, source_.name.c_str(), &attr, flags) < 0)
      return std::unexpected(failure("connect_record"));
    const bool settled = core_->wait_for([&] {
      const auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled)
      return std::unexpected(os_error("connect_record", 0,
                                      fmt::format(fmt::runtime(kNoAnswer), core_->server, core_->wait.count())));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(failure("connect_record"));
    return {};
  }

  SourceFormat format() const override { return format_; }
  std::string name() const override { return source_.description; }

  std::expected<void, SourceError> start(BlockCallback on_block) override {
    LoopLock lock(core_->loop);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(failure("start"));
    on_block_ = std::move(on_block);
    if (auto done = core_->finish(pa_stream_cork(stream_, 0, nullptr, nullptr)); !done) {
      on_block_ = nullptr;
      return std::unexpected(os_error("start", 0, done.error()));
    }
    return {};
  }

  std::optional<bool> alive() override { return !gone_.load(std::memory_order_acquire); }

  CloseStatus close() override {
    LoopLock lock(core_->loop);
    if (closed_) return {};
    closed_ = true;
    core_->event_hooks.erase(hook_);
    // Their callbacks name this source: none may run after the close.
    for (auto* op : follow_ops_) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    follow_ops_.clear();
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    on_block_ = nullptr;
    return {};
  }

 private:
  SourceError failure(std::string step) const {
    const int error = pa_context_errno(core_->context);
    if (pa_context_get_state(core_->context) != PA_CONTEXT_READY)
      return os_error(std::move(step), error,
                      fmt::format(fmt::runtime(kServerGone), core_->server, pa_strerror(error)));
    return os_error(std::move(step), error,
                    fmt::format(fmt::runtime(kServerFailed), core_->server, pa_strerror(error)));
  }

  void on_event(pa_subscription_event_type_t type, uint32_t index) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE && index == source_.id)
      gone_.store(true, std::memory_order_release);
    // A server change may name another default sink; the answers come back on this thread.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && follows_default_sink_) ask_default_sink();
  }

  void ask_default_sink() {
    if (!stream_ || closed_) return;
    track(pa_context_get_server_info(pa_stream_get_context(stream_), on_server_info, this));
  }

  // Keeps an operation whose callback names this source, letting go of the finished ones.
  void track(pa_operation* op) {
    std::erase_if(follow_ops_, [](pa_operation* kept) {
      if (pa_operation_get_state(kept) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(kept);
      return true;
    });
    if (op) follow_ops_.push_back(op);
  }

  static void on_server_info(pa_context* c, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    if (!info || !info->default_sink_name || self->closed_ || self->sink_ == info->default_sink_name) return;
    self->track(pa_context_get_sink_info_by_name(c, info->default_sink_name, on_sink_info, self));
  }

  static void on_sink_info(pa_context* c, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    if (eol != 0 || !info || !info->name || info->monitor_source == PA_INVALID_INDEX || self->closed_ || !self->stream_)
      return;
    if (info->monitor_source == self->source_.id) {
      self->sink_ = info->name;  // already there: the sink it was opened on
      return;
    }
    if (self->moving_) return;  // the move under way looks again when it ends
    self->moving_ = Moving{info->name, info->monitor_source};
    self->track(pa_context_move_source_output_by_index(c, pa_stream_get_index(self->stream_), info->monitor_source,
                                                       on_moved, self));
  }

  static void on_moved(pa_context*, int success, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    if (!self->moving_) return;
    // A refused move leaves the stream where it was; the next server change asks again.
    if (success) {
      self->sink_ = self->moving_->sink;
      self->source_.id = self->moving_->monitor;
    }
    self->moving_.reset();
    // The default may have changed again while the stream moved.
    if (success) self->ask_default_sink();
  }

  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->gone_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(self->core_->loop, 0);
  }

  static void on_read(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
      // A hole (bytes null) is left out: the next block's stamp tells the gap.
      if (bytes && self->on_block_) self->deliver(s, bytes, length);
      pa_stream_drop(s);
    }
  }

  void deliver(pa_stream* s, const void* bytes, size_t length) {
    const uint64_t now = monotonic_ns();
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    const uint64_t latency = timing ? static_cast<uint64_t>(timing->source_usec) * 1'000 : 0;
    const uint64_t frames = length / (sizeof(float) * format_.channels);
    const uint64_t span = frames * 1'000'000'000 / format_.rate;
    const uint64_t behind = latency + span;
    const BlockBuffer buffer{format_.channels, bytes, static_cast<uint32_t>(length)};
    on_block_(CapturedBlock{std::span<const BlockBuffer>(&buffer, 1), now > behind ? now - behind : 0, now});
  }

  std::shared_ptr<Core> core_;
  PulseSource source_;
  SourceFormat format_;
  // Under the loop's lock:
  pa_stream* stream_ = nullptr;
  uint64_t hook_ = 0;
  BlockCallback on_block_;
  bool closed_ = false;
  const bool follows_default_sink_;
  std::string sink_;  // the sink whose monitor the stream reads, once known
  struct Moving {
    std::string sink;
    uint32_t monitor = PA_INVALID_INDEX;
  };
  std::optional<Moving> moving_;
  std::vector<pa_operation*> follow_ops_;
  std::atomic<bool> gone_{false};
};

}  // namespace

PulseSystemAudio::PulseSystemAudio(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::expected<std::unique_ptr<CaptureSource>, SourceError> PulseSystemAudio::open(const SourceChoice& choice) {
  LoopLock lock(core_->loop);
  auto source = resolve(*core_, choice);
  if (!source) return std::unexpected(source.error());
  auto stream =
      std::make_unique<PulseCaptureSource>(core_, std::move(*source), choice.kind == SourceChoice::Kind::Output);
  if (auto connected = stream->connect(); !connected) return std::unexpected(connected.error());
  return std::unique_ptr<CaptureSource>(std::move(stream));
}

Playing PulseSystemAudio::others_playing() {
  LoopLock lock(core_->loop);
  auto context = core_->ready_context();
  if (!context) return Playing::Unknown;
  struct Answer {
    pa_threaded_mainloop* loop;
    std::string own_pid;
    bool playing = false;
  } answer{core_->loop, std::to_string(getpid())};
  auto* op = pa_context_get_sink_input_info_list(
      *context,
      [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol == 0 && info) {
          const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
          if (!(pid && a->own_pid == pid) && !info->corked) a->playing = true;
        }
        if (eol != 0) pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  if (!core_->finish(op)) return Playing::Unknown;
  return answer.playing ? Playing::Yes : Playing::No;
}

std::unique_ptr<SystemAudio> PulseAudioHost::system_audio() { return std::make_unique<PulseSystemAudio>(core_); }

}  // namespace brindor::platform::posix
