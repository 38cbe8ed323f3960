/*
 * Sorts transport codes into four kinds, names them for logs and for JSON, and picks the input
 * device from a saved name and the system default. It holds no state; resolve() works only on the
 * lists and names it is given.
 */
#include "audio/mic_rule.h"

#include "platform/audio_host.h"
#include "util/text.h"

namespace brindor::audio::mic_rule {

namespace {
}  // namespace

Transport classify(uint32_t code) {
  switch (code) {
    case platform::kTransportBuiltIn: return Transport::BuiltIn;
    case platform::kTransportBluetooth:
    case platform::kTransportBluetoothLE: return Transport::Bluetooth;
    case platform::kTransportContinuity:
    case platform::kTransportContinuityWired:
    case platform::kTransportContinuityWireless: return Transport::Continuity;
    default: return Transport::Other;
  }
}

std::string_view log_word(Transport t) {
  switch (t) {
    case Transport::BuiltIn: return "built-in";
    case Transport::Bluetooth: return "bluetooth";
    case Transport::Continuity: return "continuity";
    case Transport::Other: return "other";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "other";
}

std::string_view json_name(Transport t) {
  switch (t) {
    case Transport::BuiltIn: return "built_in";
    case Transport::Bluetooth: return "bluetooth";
    case Transport::Continuity: return "continuity";
    case Transport::Other: return "other";
  }
  return "other";
}

bool is_wireless(Transport t) { return t == Transport::Bluetooth || t == Transport::Continuity; }

std::string_view pick_word(Pick pick) { return pick == Pick::Saved ? "Saved" : "SystemDefault"; }

std::optional<Resolution> resolve(const std::vector<Candidate>& candidates,
                                  const std::optional<std::string>& system_default, const std::string& saved) {
  const bool asked = !util::is_ascii_blank(saved);
  if (asked) {
    for (const auto& c : candidates) {
      if (c.name == saved) return Resolution{c.name, Pick::Saved, false, false, c.transport};
    }
  }
  if (!system_default) return std::nullopt;
  // A default that is not among the candidates is still chosen, with its transport left at Other.
  Transport transport = Transport::Other;
  for (const auto& c : candidates) {
    if (c.name == *system_default) {
      transport = c.transport;
      break;
    }
  }
  // asked doubles as fell_back: a saved "USB Mic" that is missing gives true, while a blank saved
  // name gives false because nothing was given up.
  return Resolution{*system_default, Pick::SystemDefault, asked, true, transport};
}

}  // namespace brindor::audio::mic_rule
