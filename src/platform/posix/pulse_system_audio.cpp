#include "platform/posix/pulse_system_audio.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>
#include <time.h>
#include <unistd.h>

#include "platform/posix/forwarding_sinks.h"
#include "platform/posix/monitor_mix.h"
#include "platform/posix/pulse_core.h"

namespace brindor::platform::posix {

namespace {

constexpr const char* kMeetingStreamName = "Meeting";
constexpr std::string_view kNoDefaultSink = "pulse server {} has no default sink";
constexpr std::string_view kNoInputNamed = "pulse server {} has no input named \"{}\"";
constexpr std::string_view kNoInput = "pulse server {} has no input";
constexpr std::string_view kNoMonitor = "pulse server {} shows no monitor of sink {}";
// A sink whose latency, or the one asked of it, is past this may play far ahead (see restart_ahead).
constexpr pa_usec_t kFarAhead = 50 * PA_USEC_PER_MSEC;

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

// A stream call that failed, naming the server and whether it went away.
SourceError stream_failure(const Core& core, std::string step) {
  const int error = pa_context_errno(core.context);
  if (pa_context_get_state(core.context) != PA_CONTEXT_READY)
    return os_error(std::move(step), error, fmt::format(fmt::runtime(kServerGone), core.server, pa_strerror(error)));
  return os_error(std::move(step), error, fmt::format(fmt::runtime(kServerFailed), core.server, pa_strerror(error)));
}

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

// The pace of every record stream: fragments of about this length.
pa_buffer_attr fragments_of(const pa_sample_spec& spec) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(PulseAudioHost::kFragment.count()) * PA_USEC_PER_MSEC, &spec));
  return attr;
}

constexpr auto kRecordFlags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                             PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

// When a block's first frame was captured: the read's time less the
// source's latency and what the stream holds from that frame on, the block
// among it (a read that came late finds more waiting behind its block).
uint64_t stamp_of(pa_stream* s, size_t length, const pa_sample_spec& spec, uint64_t now) {
  const pa_timing_info* timing = pa_stream_get_timing_info(s);
  const uint64_t latency = timing ? static_cast<uint64_t>(timing->source_usec) * 1'000 : 0;
  const size_t readable = pa_stream_readable_size(s);
  const size_t held = readable != static_cast<size_t>(-1) && readable >= length ? readable : length;
  const uint64_t behind = latency + pa_bytes_to_usec(held, &spec) * 1'000;
  return now > behind ? now - behind : 0;
}

// A record stream on `source` in fragments of about 10 ms, connecting, its
// callbacks set; the step that failed when it could not be made.
std::expected<pa_stream*, std::string> connect_record(pa_context* context, const pa_sample_spec& spec,
                                                      const std::string& source, pa_stream_flags_t flags,
                                                      pa_stream_notify_cb_t on_state, pa_stream_request_cb_t on_read,
                                                      void* data) {
  pa_stream* stream = pa_stream_new(context, kMeetingStreamName, &spec, nullptr);
  if (!stream) return std::unexpected("create_stream");
  pa_stream_set_state_callback(stream, on_state, data);
  pa_stream_set_read_callback(stream, on_read, data);
  const pa_buffer_attr attr = fragments_of(spec);
  if (pa_stream_connect_record(stream, source.c_str(), &attr, static_cast<pa_stream_flags_t>(kRecordFlags | flags)) < 0) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    return std::unexpected("connect_record");
  }
  return stream;
}

// Waits until the stream is ready or failed. Needs the loop's lock.
std::expected<void, SourceError> settle(Core& core, pa_stream* stream) {
  // A stream that fails meanwhile may be let go by its callback: this reference keeps it readable.
  pa_stream_ref(stream);
  struct Unref {
    pa_stream* s;
    ~Unref() { pa_stream_unref(s); }
  } unref{stream};
  const bool settled = core.wait_for([&] {
    const auto s = pa_stream_get_state(stream);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
  });
  if (!settled)
    return std::unexpected(os_error("connect_record", 0, fmt::format(fmt::runtime(kNoAnswer), core.server, core.wait.count())));
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(stream_failure(core, "connect_record"));
  return {};
}

// Hands every block the stream holds to `deliver` (bytes, length). A hole
// (no bytes) is left out: the next block's stamp tells the gap.
template <class Deliver>
void read_blocks(pa_stream* s, Deliver&& deliver) {
  const void* bytes = nullptr;
  size_t length = 0;
  while (pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
    if (bytes) deliver(bytes, length);
    pa_stream_drop(s);
  }
}

// A stream's callbacks cleared and the stream let go; `later` leaves the last
// reference to the loop's next turn, for a stream whose own callback lets it go.
void let_go(Core& core, pa_stream* stream, bool later) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  if (!later) return pa_stream_unref(stream);
  pa_mainloop_api_once(
      pa_threaded_mainloop_get_api(core.loop), [](pa_mainloop_api*, void* s) { pa_stream_unref(static_cast<pa_stream*>(s)); },
      stream);
}

// One record stream on an input. Its callbacks run on the loop's thread
// with the lock held; `close` clears them under the lock, which ends delivery.
class PulseCaptureSource final : public CaptureSource {
 public:
  PulseCaptureSource(std::shared_ptr<Core> core, PulseSource source)
      : core_(std::move(core)),
        source_(std::move(source)),
        format_{source_.config.sample_rate, SampleKind::F32, source_.config.channels} {}

  ~PulseCaptureSource() override { close(); }

  // Connects corked. Needs the loop's lock.
  std::expected<void, SourceError> connect() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format_.rate, static_cast<uint8_t>(format_.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(SourceError{SourceError::Kind::Format, {}, 0, {}});
    hook_ = core_->next_token++;
    core_->event_hooks.emplace(hook_, [this](pa_subscription_event_type_t type, uint32_t index) { on_event(type, index); });
    auto stream = connect_record(core_->context, spec, source_.name, PA_STREAM_START_CORKED, on_state, on_read, this);
    if (!stream) return std::unexpected(failure(stream.error()));
    stream_ = *stream;
    return settle(*core_, stream_);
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
    if (stream_) let_go(*core_, std::exchange(stream_, nullptr), false);
    on_block_ = nullptr;
    return {};
  }

 private:
  SourceError failure(std::string step) const { return stream_failure(*core_, std::move(step)); }

  void on_event(pa_subscription_event_type_t type, uint32_t index) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE && index == source_.id)
      gone_.store(true, std::memory_order_release);
  }

  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->gone_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(self->core_->loop, 0);
  }

  static void on_read(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<PulseCaptureSource*>(data);
    read_blocks(s, [&](const void* bytes, size_t length) {
      if (self->on_block_) self->deliver(s, bytes, length);
    });
  }

  void deliver(pa_stream* s, const void* bytes, size_t length) {
    const uint64_t now = monotonic_ns();
    const pa_sample_spec* spec = pa_stream_get_sample_spec(s);
    const BlockBuffer buffer{format_.channels, bytes, static_cast<uint32_t>(length)};
    on_block_(CapturedBlock{std::span<const BlockBuffer>(&buffer, 1), stamp_of(s, length, *spec, now), now});
  }

  std::shared_ptr<Core> core_;
  PulseSource source_;
  SourceFormat format_;
  // Under the loop's lock:
  pa_stream* stream_ = nullptr;
  uint64_t hook_ = 0;
  BlockCallback on_block_;
  bool closed_ = false;
  std::atomic<bool> gone_{false};
};

const char* property(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

// A stream of this process, on any of its connections (its cues among them).
bool ours(const pa_proplist* list) {
  return std::string_view(property(list, PA_PROP_APPLICATION_PROCESS_ID)) == std::to_string(getpid());
}

// A stream that may pass a sink's sound on: a module's, or another client's than `own`.
std::optional<OwnedStream> owned_stream(uint32_t module, uint32_t client, uint32_t device, uint32_t own) {
  if (client != PA_INVALID_INDEX) {
    if (client == own) return std::nullopt;
    return OwnedStream{UINT32_MAX, device, client};
  }
  if (module == PA_INVALID_INDEX) return std::nullopt;
  return OwnedStream{module, device, UINT32_MAX};
}

// One survey of the server: its sinks, modules, the streams of modules and of
// other clients, and the default sink, asked at once. Each listing's end counts
// down; `done` runs on the loop's thread once all have answered and may
// destroy the survey.
struct Survey {
  pa_threaded_mainloop* loop = nullptr;
  SinkSurvey facts;
  std::string default_sink;
  std::vector<uint32_t> ahead;  // sinks of no device that may have played far ahead when asked
  uint32_t own_client = PA_INVALID_INDEX;  // the connection that asks
  int pending = 0;
  bool failed = false;
  std::function<void()> done;

  void answered(bool ok) {
    failed = failed || !ok;
    pa_threaded_mainloop_signal(loop, 0);
    if (--pending == 0 && done) {
      auto finish = std::move(done);
      finish();  // may end this survey: nothing of it is touched after
    }
  }

  // The lead sink: the default one, by index.
  uint32_t lead() const {
    for (const auto& s : facts.sinks)
      if (s.name == default_sink) return s.sink;
    return PA_INVALID_INDEX;
  }

  // One listing's callback: each entry taken, the end answered.
  template <class Info, void (*Take)(Survey&, const Info&)>
  static void listed(pa_context*, const Info* info, int eol, void* data) {
    auto* s = static_cast<Survey*>(data);
    if (eol != 0) return s->answered(eol > 0);
    if (info) Take(*s, *info);
  }

  static void take_sink(Survey& s, const pa_sink_info& info) {
    if (info.monitor_source == PA_INVALID_INDEX || !info.monitor_source_name) return;
    s.facts.sinks.push_back({info.index, info.monitor_source, info.monitor_source_name, info.owner_module,
                             info.name ? info.name : "", property(info.proplist, "device.master_device"),
                             property(info.proplist, PA_PROP_DEVICE_CLASS)});
    // A filter's pace is its master's.
    const bool filter = std::string_view(property(info.proplist, PA_PROP_DEVICE_CLASS)) == "filter";
    if (!(info.flags & PA_SINK_HARDWARE) && !filter && std::max(info.latency, info.configured_latency) > kFarAhead)
      s.ahead.push_back(info.index);
  }
  static void take_module(Survey& s, const pa_module_info& info) {
    s.facts.modules.push_back({info.index, info.name ? info.name : "", info.argument ? info.argument : ""});
  }
  // The monitors' own streams pass nothing on.
  static void take_play(Survey& s, const pa_sink_input_info& info) {
    if (auto o = owned_stream(info.owner_module, info.client, info.sink, s.own_client)) s.facts.plays.push_back(*o);
  }
  static void take_read(Survey& s, const pa_source_output_info& info) {
    if (auto o = owned_stream(info.owner_module, info.client, info.source, s.own_client)) s.facts.reads.push_back(*o);
  }

  // Starts the five listings; answers their operations (a listing that
  // could not start counts as answered, and failed).
  std::vector<pa_operation*> start(pa_context* c) {
    pending = 5;
    own_client = pa_context_get_index(c);
    std::vector<pa_operation*> ops;
    auto keep = [&](pa_operation* op) {
      if (op) {
        ops.push_back(op);
      } else {
        failed = true;
        --pending;
      }
    };
    keep(pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* s = static_cast<Survey*>(data);
          if (info && info->default_sink_name) s->default_sink = info->default_sink_name;
          s->answered(info != nullptr);
        },
        this));
    keep(pa_context_get_sink_info_list(c, listed<pa_sink_info, take_sink>, this));
    keep(pa_context_get_module_info_list(c, listed<pa_module_info, take_module>, this));
    keep(pa_context_get_sink_input_info_list(c, listed<pa_sink_input_info, take_play>, this));
    keep(pa_context_get_source_output_info_list(c, listed<pa_source_output_info, take_read>, this));
    return ops;
  }
};

// A survey waited for. Needs the loop's lock.
std::expected<Survey, SourceError> survey_now(Core& core, pa_context* context) {
  Survey survey;
  survey.loop = core.loop;
  auto ops = survey.start(context);
  const bool answered = core.wait_for([&] { return survey.pending == 0; });
  for (auto* op : ops) {
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  if (!answered)
    return std::unexpected(os_error("sink_info", 0, fmt::format(fmt::runtime(kNoAnswer), core.server, core.wait.count())));
  if (survey.failed) return std::unexpected(stream_failure(core, "sink_info"));
  return survey;
}

// What every output plays: one record stream on the monitor of every sink,
// from the open on; those of the sinks that do not pass their sound on to
// another (see forwarding_sinks.h) are mixed into one stream at the default
// sink's monitor's rate and channels (the server converts the others), the
// rest read and left out. A sink whose monitor is read plays at the short
// pace the stream asks of it, so what is played into one that joins the mix
// later (a combine over it unloaded) is heard at its time. The server is
// surveyed again as sinks, modules and their streams come and go: a sink is
// mixed from then on, or left out; the source is gone once no sink is left or
// the server went away. The monitor where the default sink's sound ends up,
// read first, sets the pace and the stamps (see MonitorMix).
class PulseOutputMix final : public CaptureSource {
 public:
  PulseOutputMix(std::shared_ptr<Core> core, PulseSource first)
      : core_(std::move(core)),
        first_(std::move(first)),
        format_{first_.config.sample_rate, SampleKind::F32, first_.config.channels},
        spec_{PA_SAMPLE_FLOAT32LE, format_.rate, static_cast<uint8_t>(format_.channels)},
        mix_(format_.channels, format_.rate, frames_in(kFollowerRoom)) {}

  ~PulseOutputMix() override { close(); }

  // Connects the leading monitor, then the others. Needs the loop's lock.
  std::expected<void, SourceError> connect(pa_context* context, const Survey& survey) {
    if (!pa_sample_spec_valid(&spec_)) return std::unexpected(SourceError{SourceError::Kind::Format, {}, 0, {}});
    hook_ = core_->next_token++;
    core_->event_hooks.emplace(hook_, [this](pa_subscription_event_type_t type, uint32_t index) { on_event(type, index); });
    const auto wanted = sinks_to_record(survey.facts, survey.lead());
    if (wanted.empty()) return std::unexpected(no_device(fmt::format(fmt::runtime(kNoMonitor), core_->server, first_.name)));
    for (const uint32_t sink : in_order(survey.facts, wanted)) {
      const SinkNode* facts = find(survey.facts, sink);
      pa_stream* stream = facts ? begin_monitor(context, *facts, contains(wanted, sink)) : nullptr;
      const bool leading = sink == wanted.front();
      if (leading && !stream) return std::unexpected(stream_failure(*core_, "create_stream"));
      if (!stream) continue;
      // Another sink that cannot be read now is left out; the leading one records.
      if (auto ready = settle(*core_, stream); !ready) {
        if (leading) return std::unexpected(ready.error());
        drop(sink);
      }
    }
    restart_ahead(context, survey.ahead);
    return {};
  }

  SourceFormat format() const override { return format_; }
  std::string name() const override { return first_.description; }

  // The monitors are read from the open on: blocks are handed over from now.
  std::expected<void, SourceError> start(BlockCallback on_block) override {
    LoopLock lock(core_->loop);
    if (closed_ || mix_.empty()) return std::unexpected(stream_failure(*core_, "start"));
    on_block_ = std::move(on_block);
    started_ = true;
    return {};
  }

  std::optional<bool> alive() override { return !gone_.load(std::memory_order_acquire); }

  CloseStatus close() override {
    LoopLock lock(core_->loop);
    if (closed_) return {};
    closed_ = true;
    core_->event_hooks.erase(hook_);
    // Their callbacks name this source: none may run after the close.
    for (auto* op : ops_) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    ops_.clear();
    survey_.reset();
    while (!monitors_.empty()) drop(monitors_.begin()->first);
    on_block_ = nullptr;
    return {};
  }

 private:
  static constexpr std::chrono::milliseconds kFollowerRoom{500};

  struct Monitor {
    PulseOutputMix* owner = nullptr;
    uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
    bool mixed = false;  // its sink's sound is not passed on to another recorded sink
    bool ready = false;
  };

  static const SinkNode* find(const SinkSurvey& facts, uint32_t sink) {
    for (const auto& s : facts.sinks)
      if (s.sink == sink) return &s;
    return nullptr;
  }
  static bool contains(const std::vector<uint32_t>& sinks, uint32_t sink) {
    return std::find(sinks.begin(), sinks.end(), sink) != sinks.end();
  }
  // The sinks to mix, in their order, then the others by index.
  static std::vector<uint32_t> in_order(const SinkSurvey& facts, const std::vector<uint32_t>& wanted) {
    std::vector<uint32_t> out = wanted;
    for (const auto& s : facts.sinks) {
      if (!contains(out, s.sink)) out.push_back(s.sink);
    }
    return out;
  }

  size_t frames_in(std::chrono::milliseconds d) const {
    return static_cast<size_t>(format_.rate) * static_cast<size_t>(d.count()) / 1'000;
  }

  // A record stream on the sink's monitor, connecting; none when it could not start.
  pa_stream* begin_monitor(pa_context* context, const SinkNode& s, bool mixed) {
    if (monitors_.contains(s.sink)) return nullptr;
    auto m = std::make_unique<Monitor>(Monitor{this, s.sink, nullptr, mixed, false});
    auto stream = connect_record(context, spec_, s.monitor_name, PA_STREAM_NOFLAGS, on_state, on_read, m.get());
    if (!stream) return nullptr;
    m->stream = *stream;
    monitors_.emplace(s.sink, std::move(m));
    return *stream;
  }

  // A sink of no device (a null sink) that nothing asked to keep a short
  // pace plays far ahead, and once a monitor's stream asks for one it can no
  // longer take back what it played: what is played into it then sounds only
  // after that, up to two seconds late. Suspended and resumed, it plays on at
  // the pace asked from now. A device's own sink takes it back by itself.
  void restart_ahead(pa_context* context, const std::vector<uint32_t>& ahead) {
    for (const uint32_t sink : ahead) {
      if (!monitors_.contains(sink)) continue;
      for (const int suspend : {1, 0}) {
        if (auto* op = pa_context_suspend_sink_by_index(context, sink, suspend, nullptr, nullptr)) pa_operation_unref(op);
      }
    }
  }

  // The sink's sound joins the mix, or leaves it.
  void mix_in(Monitor& m, bool mixed) {
    if (m.mixed == mixed) return;
    m.mixed = mixed;
    if (!m.ready) return;
    if (mixed) {
      mix_.add(m.sink);
    } else {
      mix_.remove(m.sink);
    }
  }

  // Lets the sink's stream go; the source is gone once none is left after the start.
  void drop(uint32_t sink) {
    const auto it = monitors_.find(sink);
    if (it == monitors_.end()) return;
    std::unique_ptr<Monitor> m = std::move(it->second);
    monitors_.erase(it);
    mix_.remove(m->sink);
    // Its own callback may be what let it go.
    let_go(*core_, m->stream, true);
    if (started_ && !closed_ && monitors_.empty()) gone_.store(true, std::memory_order_release);
  }

  // Keeps an operation whose callback names this source, letting go of the finished ones.
  void track(pa_operation* op) {
    std::erase_if(ops_, [](pa_operation* kept) {
      if (pa_operation_get_state(kept) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(kept);
      return true;
    });
    if (op) ops_.push_back(op);
  }

  void on_event(pa_subscription_event_type_t type, uint32_t index) {
    if (closed_) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) drop(index);
      resurvey();
    } else if (facility == PA_SUBSCRIPTION_EVENT_MODULE ||
               ((facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT || facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) &&
                kind != PA_SUBSCRIPTION_EVENT_CHANGE)) {
      resurvey();
    }
  }

  // Asks the server again, once more after the survey under way when one is.
  void resurvey() {
    if (closed_ || gone_.load() || !core_->context) return;
    if (survey_) {
      again_ = true;
      return;
    }
    survey_ = std::make_unique<Survey>();
    survey_->loop = core_->loop;
    survey_->done = [this] { surveyed(); };
    for (auto* op : survey_->start(core_->context)) track(op);
    if (survey_->pending == 0) surveyed();
  }

  void surveyed() {
    std::unique_ptr<Survey> done = std::move(survey_);
    if (!done->failed) follow(*done);
    if (std::exchange(again_, false)) resurvey();
  }

  // Reads every sink the survey shows and mixes those it wants.
  void follow(const Survey& survey) {
    if (closed_ || gone_.load() || !core_->context) return;
    const auto wanted = sinks_to_record(survey.facts, survey.lead());
    if (wanted.empty()) return;  // the removals say when the last sink went
    // What is wanted joins first, the leading sink first of all, so that the mix never goes without.
    std::vector<uint32_t> fresh;
    for (const uint32_t sink : in_order(survey.facts, wanted)) {
      const bool mixed = contains(wanted, sink);
      if (const auto it = monitors_.find(sink); it != monitors_.end()) {
        if (mixed) mix_in(*it->second, true);
      } else if (const SinkNode* s = find(survey.facts, sink); s && begin_monitor(core_->context, *s, mixed)) {
        fresh.push_back(sink);
      }
    }
    for (auto& [sink, m] : monitors_) {
      if (!contains(wanted, sink)) mix_in(*m, false);
    }
    restart_ahead(core_->context, fresh_ahead(fresh, survey.ahead));
  }

  static std::vector<uint32_t> fresh_ahead(const std::vector<uint32_t>& fresh, const std::vector<uint32_t>& ahead) {
    std::vector<uint32_t> out;
    for (const uint32_t sink : fresh) {
      if (contains(ahead, sink)) out.push_back(sink);
    }
    return out;
  }

  static void on_state(pa_stream* s, void* data) {
    auto* m = static_cast<Monitor*>(data);
    auto* self = m->owner;
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY && !m->ready) {
      m->ready = true;
      if (m->mixed) self->mix_.add(m->sink);
    }
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->drop(m->sink);
    pa_threaded_mainloop_signal(self->core_->loop, 0);
  }

  static void on_read(pa_stream* s, size_t, void* data) {
    auto* m = static_cast<Monitor*>(data);
    read_blocks(s, [&](const void* bytes, size_t length) { m->owner->deliver(s, *m, bytes, length); });
  }

  // A block of a monitor: a mixed one's goes into the mix once started, the others' go.
  void deliver(pa_stream* s, const Monitor& m, const void* bytes, size_t length) {
    if (!on_block_ || !m.mixed) return;
    const std::span<const float> samples(static_cast<const float*>(bytes), length / sizeof(float));
    const uint64_t now = monotonic_ns();
    const uint64_t stamp = stamp_of(s, length, spec_, now);
    const auto mixed = mix_.push(m.sink, samples, stamp);
    if (!mixed || mixed->empty()) return;
    const BlockBuffer buffer{format_.channels, mixed->data(), static_cast<uint32_t>(mixed->size() * sizeof(float))};
    on_block_(CapturedBlock{std::span<const BlockBuffer>(&buffer, 1), stamp, now});
  }

  std::shared_ptr<Core> core_;
  const PulseSource first_;
  const SourceFormat format_;
  const pa_sample_spec spec_;
  // Under the loop's lock:
  MonitorMix mix_;
  std::map<uint32_t, std::unique_ptr<Monitor>> monitors_;  // by sink index
  std::vector<pa_operation*> ops_;
  std::unique_ptr<Survey> survey_;  // the one under way
  bool again_ = false;              // something changed while it ran
  uint64_t hook_ = 0;
  BlockCallback on_block_;
  bool started_ = false;
  bool closed_ = false;
  std::atomic<bool> gone_{false};
};

}  // namespace

PulseSystemAudio::PulseSystemAudio(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::expected<std::unique_ptr<CaptureSource>, SourceError> PulseSystemAudio::open(const SourceChoice& choice) {
  LoopLock lock(core_->loop);
  auto source = resolve(*core_, choice);
  if (!source) return std::unexpected(source.error());
  if (choice.kind == SourceChoice::Kind::Output) {
    auto survey = survey_now(*core_, core_->context);
    if (!survey) return std::unexpected(survey.error());
    auto mix = std::make_unique<PulseOutputMix>(core_, std::move(*source));
    if (auto connected = mix->connect(core_->context, *survey); !connected) return std::unexpected(connected.error());
    return std::unique_ptr<CaptureSource>(std::move(mix));
  }
  auto stream = std::make_unique<PulseCaptureSource>(core_, std::move(*source));
  if (auto connected = stream->connect(); !connected) return std::unexpected(connected.error());
  return std::unique_ptr<CaptureSource>(std::move(stream));
}

Playing PulseSystemAudio::others_playing() {
  LoopLock lock(core_->loop);
  auto context = core_->ready_context();
  if (!context) return Playing::Unknown;
  struct Answer {
    pa_threaded_mainloop* loop;
    bool playing = false;
  } answer{core_->loop};
  auto* op = pa_context_get_sink_input_info_list(
      *context,
      [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol == 0 && info && !ours(info->proplist) && !info->corked) a->playing = true;
        if (eol != 0) pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  if (!core_->finish(op)) return Playing::Unknown;
  return answer.playing ? Playing::Yes : Playing::No;
}

std::unique_ptr<SystemAudio> PulseAudioHost::system_audio() { return std::make_unique<PulseSystemAudio>(core_); }

}  // namespace brindor::platform::posix
