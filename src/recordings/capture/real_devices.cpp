/*
 * Answers the recorder's questions to the machine through the platform objects kept in `machine_`.
 * Opening a stream turns the request into a source choice, optionally wraps the audio sink for the
 * trace, then opens and starts a reader whose ownership passes into the returned handle. The
 * remaining methods mostly translate between the platform's types and the recordings' own, with an
 * unlisted transport becoming Other and an unclear playing state becoming Unknown. The trace is
 * optional, and opening works the same without it.
 */
#include "recordings/capture/real_devices.h"

#include <time.h>

#include "audio/input_devices.h"
#include "core/secrets.h"
#include "history/disk_guard.h"
#include "recordings/route/route.h"
#include "recordings/system_audio/reader.h"

namespace brindor::recordings::capture {

namespace {

constexpr const char* kDescriptionGet = "tap_description_get";
constexpr const char* kDescriptionSet = "tap_description_set";

uint64_t clock_ns(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  // Seconds are widened to 128 bits for the multiplication, and the sum is then cut to 64: 2 s and
  // 5 ns give 2000000005.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u +
                               static_cast<uint64_t>(ts.tv_nsec));
}

model::InputTransport transport_of(audio::mic_rule::Transport t) {
  switch (t) {
    case audio::mic_rule::Transport::BuiltIn: return model::InputTransport::BuiltIn;
    case audio::mic_rule::Transport::Bluetooth: return model::InputTransport::Bluetooth;
    case audio::mic_rule::Transport::Continuity: return model::InputTransport::Continuity;
    case audio::mic_rule::Transport::Other: break;
  }
  return model::InputTransport::Other;
}

// An output request ignores any target. A microphone is asked for by name, not by the id in its
// row, so an id that has changed since the listing does no harm.
platform::SourceChoice choice_of(const OpenRequest& request) {
  if (request.stream == model::LiveStream::Output) return platform::SourceChoice::output();
  if (request.target) return platform::SourceChoice::named_input(request.target->name);
  return platform::SourceChoice::default_input();
}

// Fits the platform's watch to the RouteWatch interface; destroying this object destroys the
// platform's watch with it.
struct Watch final : RouteWatch {
  explicit Watch(std::unique_ptr<platform::RouteWatch> w) : watch(std::move(w)) {}
  std::unique_ptr<platform::RouteWatch> watch;
};

audio::mic_rule::Transport rule_transport(model::InputTransport t) {
  switch (t) {
    case model::InputTransport::BuiltIn: return audio::mic_rule::Transport::BuiltIn;
    case model::InputTransport::Bluetooth: return audio::mic_rule::Transport::Bluetooth;
    case model::InputTransport::Continuity: return audio::mic_rule::Transport::Continuity;
    case model::InputTransport::Other: break;
  }
  return audio::mic_rule::Transport::Other;
}

// The sink the trace watches first: it notes the first block and the first with sound.
AudioSink watched(AudioSink sink, const audio::audio_trace::OpenOp& op,
                  const std::shared_ptr<audio::audio_trace::Tracer>& trace) {
  auto watch = op.block_watch();
  if (!watch) return sink;
  // The trace is captured but not called: holding it keeps the tracer alive for as long as the
  // sink can run.
  return [watch = std::move(watch), sink = std::move(sink), trace](uint64_t t, std::span<const int16_t> pcm) {
    watch(platform::InputBlock{platform::SampleFormat::I16, pcm.data(), pcm.size()});
    sink(t, pcm);
  };
}

}  // namespace

audio::OpenFacts open_facts(const OpenRequest& request, const std::vector<model::InputRow>& inputs) {
  if (request.stream == model::LiveStream::Output) return {};
  const model::InputRow* row = nullptr;
  // The device the request names, as the machine lists it now; else the default input.
  if (request.target) {
    for (const auto& listed : inputs) {
      // The loop does not stop at a match, so of several rows with the same name the last is used.
      // The default search below works the same way.
      if (listed.name == request.target->name) row = &listed;
    }
  }
  if (row == nullptr) {
    for (const auto& listed : inputs) {
      if (listed.is_default) row = &listed;
    }
  }
  // Neither the named device nor a default is listed, so the facts stay at their defaults.
  if (row == nullptr) return {};
  return audio::OpenFacts{row->name, rule_transport(row->transport), 0, 0, row->is_default};
}

// A failed read is reported before a failed write. A description that was not read refuses even
// with status 0, giving "tap_description_get" and 0.
Probe probe_of(const system_audio::TapFacts& facts) {
  if (!facts.description_read || facts.read_status != 0) return Probe::refused(kDescriptionGet, facts.read_status);
  if (facts.write_status != 0) return Probe::refused(kDescriptionSet, facts.write_status);
  return {};
}

std::expected<Opened, OpenError> RealDevices::open(const OpenRequest& request, AudioSink on_audio,
                                                   LossCallback on_lost) {
  const bool system = request.stream == model::LiveStream::Output;
  std::unique_ptr<audio::audio_trace::OpenOp> traced;
  if (const auto& trace = machine_.trace) {
    // Only the detailed trace describes the device; the listing is not worth it otherwise.
    const auto facts = trace->developer() && !system ? open_facts(request, list_inputs({})) : audio::OpenFacts{};
    traced = trace->open_begun(system ? audio::audio_trace::Kind::MeetingsTap : audio::audio_trace::Kind::MeetingsMic,
                               facts);
    // The sink must be wrapped before the reader is opened, because it is moved into the reader
    // there.
    on_audio = watched(std::move(on_audio), *traced, trace);
  }
  // Notes the error in the trace, when there is one, before passing it on, so a failed open does
  // not leave its trace entry without an outcome.
  auto failed = [&](const OpenError& error) {
    if (traced) traced->set_outcome(error.describe());
    return std::unexpected(error);
  };
  auto reader = system_audio::Reader::open(machine_.system_audio, choice_of(request), /*skip_stall_check=*/system,
                                           std::move(on_audio), std::move(on_lost));
  if (!reader) return failed(reader.error());
  // When the start fails, the reader is destroyed on return and the caller gets only the error,
  // never a stream that is open but not running.
  if (auto started = (*reader)->start(); !started) return failed(started.error());
  if (traced) traced->set_outcome("");
  Opened opened;
  if (!system && request.target) opened.name = request.target->name;
  // A refused probe does not fail the open: the stream is returned running, and the caller has to
  // look at the probe.
  if (system) opened.probe = probe_of((*reader)->tap_facts());
  // The shared pointer to void keeps the Reader's own deleter, so dropping the last reference
  // destroys the Reader.
  opened.handle = std::shared_ptr<system_audio::Reader>(std::move(*reader));
  return opened;
}

std::vector<model::InputRow> RealDevices::list_inputs(const std::vector<uint32_t>& leave_out) {
  const std::vector<platform::AudioDeviceId> excluded(leave_out.begin(), leave_out.end());
  std::vector<model::InputRow> rows;
  for (const auto& input : audio::meetings_inputs(machine_.audio_host, excluded)) {
    rows.push_back({input.name, static_cast<uint32_t>(input.id), input.is_default, transport_of(input.transport)});
  }
  return rows;
}

std::string RealDevices::preferred_input() {
  // The settings are asked for at each call and not kept here, so a changed choice can count for
  // the next open.
  auto settings = core::secrets::load();
  if (settings.recordings.input) return *settings.recordings.input;
  return settings.audio.input_device;
}

Playing RealDevices::others_playing() {
  switch (machine_.system_audio.others_playing()) {
    case platform::Playing::Yes: return Playing::Yes;
    case platform::Playing::No: return Playing::No;
    case platform::Playing::Unknown: break;
  }
  return Playing::Unknown;
}

model::OutputRoute RealDevices::route() { return route::current(machine_.output_route); }

std::unique_ptr<RouteWatch> RealDevices::watch_route(std::function<void(model::OutputRoute)> on_change) {
  return std::make_unique<Watch>(route::watch(machine_.output_route, std::move(on_change)));
}

uint64_t RealDevices::now_ns() { return clock_ns(CLOCK_MONOTONIC); }

// After 10 s of running and 60 s of suspend this clock has moved 70 s and now_ns only 10 s, so
// values of the two must not be subtracted from each other.
uint64_t RealDevices::continuous_ns() { return clock_ns(CLOCK_BOOTTIME); }

std::optional<uint64_t> RealDevices::free_bytes(const std::filesystem::path& path) {
  auto bytes = history::disk_guard::statvfs_available(path);
  // The reason for a failure is dropped; the caller learns only that the free space is unknown.
  if (!bytes) return std::nullopt;
  return *bytes;
}

std::unique_ptr<Ticker> RealDevices::ticker(uint64_t period_ms, std::function<void()> on_tick) {
  return start_ticker(period_ms, std::move(on_tick));
}

// The address is ignored here, as the settings are started through the system tools.
bool RealDevices::open_sound_settings(const std::string&) { return machine_.system_tools.open_sound_settings(); }

}  // namespace brindor::recordings::capture
