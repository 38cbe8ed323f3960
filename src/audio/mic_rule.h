#pragma once
// How an input device is attached, and the rule that chooses between the
// device the user saved and the system default input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::audio::mic_rule {

enum class Transport : uint8_t { BuiltIn = 0, Bluetooth = 1, Continuity = 2, Other = 3 };

// From a four-character transport code (platform/audio_host.h); Other for any
// code not listed there as built-in, Bluetooth or Continuity.
Transport classify(uint32_t transport_code);
// "built-in", "bluetooth", "continuity", "other": the word of cues and logs.
std::string_view log_word(Transport transport);
// "built_in", "bluetooth", "continuity", "other": the word of device lists.
std::string_view json_name(Transport transport);
bool is_wireless(Transport transport);

struct Candidate {
  std::string name;
  Transport transport = Transport::Other;
};

enum class Pick { Saved, SystemDefault };
std::string_view pick_word(Pick pick);  // "Saved", "SystemDefault"

struct Resolution {
  std::string name;
  Pick pick = Pick::SystemDefault;
  bool fell_back = false;       // a non-blank saved name was asked for and not found
  bool system_default = false;  // exactly when pick is SystemDefault
  Transport transport = Transport::Other;
};

// The saved device when present (exact, case-sensitive match), else the
// system default; nothing when neither is there.
std::optional<Resolution> resolve(const std::vector<Candidate>& candidates,
                                  const std::optional<std::string>& system_default, const std::string& saved);

}  // namespace brindor::audio::mic_rule
