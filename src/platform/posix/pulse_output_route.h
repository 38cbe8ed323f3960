#pragma once
// Where the pulse server's sound goes: the default sink's active port. A
// headphones or headset port, or a sink on the bluetooth bus, is headphones;
// a speaker port of a card inside the machine is the built-in speakers;
// anything else (a null sink, USB, HDMI, a network sink) is other. A watch
// follows the server's default sink and the sinks' changes through the
// connection's subscription and tells each change from its own thread,
// "recordings-route".
#include <memory>
#include <optional>
#include <string>

#include "platform/output_route.h"
#include "platform/posix/pulse_audio_host.h"

namespace brindor::platform::posix {

// What decides a sink's route.
struct SinkFacts {
  std::string bus;          // device.bus: "pci", "usb", "bluetooth", ...
  std::string form_factor;  // device.form_factor: "internal", "headphone", ...
  std::string port_name;    // the active port's name, empty without one
  uint32_t port_type = 0;   // pa_device_port_type of the active port
};

RouteKind route_of(const SinkFacts& sink);

class PulseOutputRoute final : public OutputRoute {
 public:
  explicit PulseOutputRoute(std::shared_ptr<PulseAudioHost::Core> core);
  RouteKind current() override;
  std::unique_ptr<RouteWatch> watch(RouteCallback on_change) override;

 private:
  std::shared_ptr<PulseAudioHost::Core> core_;
};

}  // namespace brindor::platform::posix
