#pragma once
// The machine's side of meeting capture: the meeting reader over the
// platform's system audio, the audio host's inputs, the output route, the
// clocks and free space, and the sound settings. Every open is traced
// ("meetings-mic" or "meetings-tap") when a tracer is given.
#include <memory>

#include "audio/audio_trace.h"
#include "platform/audio_host.h"
#include "platform/output_route.h"
#include "platform/system_audio.h"
#include "platform/system_tools.h"
#include "recordings/capture/devices.h"
#include "recordings/system_audio/reader.h"

namespace brindor::recordings::capture {

// The facilities stay owned by the platform and outlive the devices.
struct Machine {
  platform::SystemAudio& system_audio;
  platform::OutputRoute& output_route;
  platform::AudioHost& audio_host;
  platform::SystemTools& system_tools;
  // The process's audio trace; none: opens are not traced.
  std::shared_ptr<audio::audio_trace::Tracer> trace = nullptr;
};

class RealDevices final : public Devices {
 public:
  explicit RealDevices(Machine machine) : machine_(machine) {}

  std::expected<Opened, OpenError> open(const OpenRequest& request, AudioSink on_audio, LossCallback on_lost) override;
  std::vector<model::InputRow> list_inputs(const std::vector<uint32_t>& leave_out) override;
  std::string preferred_input() override;
  Playing others_playing() override;
  model::OutputRoute route() override;
  std::unique_ptr<RouteWatch> watch_route(std::function<void(model::OutputRoute)> on_change) override;
  uint64_t now_ns() override;
  uint64_t continuous_ns() override;
  std::optional<uint64_t> free_bytes(const std::filesystem::path& path) override;
  std::unique_ptr<Ticker> ticker(uint64_t period_ms, std::function<void()> on_tick) override;
  // The address is for systems whose settings open by address; here the
  // sound settings program is started.
  bool open_sound_settings(const std::string& url) override;

 private:
  Machine machine_;
};

// What the trace describes for an open: the named microphone, else the
// default input among `inputs`; nothing for the system audio.
audio::OpenFacts open_facts(const OpenRequest& request, const std::vector<model::InputRow>& inputs);

// The probe a system-audio open reports: a failed read of its description,
// then a failed write back, refuse it.
Probe probe_of(const system_audio::TapFacts& facts);

}  // namespace brindor::recordings::capture
