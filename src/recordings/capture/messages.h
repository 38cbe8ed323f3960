#pragma once
// What travels on a recording's message channel to its microphone keeper:
// the recorder's stop and what the device work reports.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recordings/capture/opens.h"
#include "recordings/model/live.h"

namespace brindor::recordings::capture {

// Ends the keeper loop.
struct StopMsg {};
// The rows of a listing made for an open.
struct InputsFound {
  std::vector<model::InputRow> rows;
};
// The microphone an open of the recording is using.
struct MicInUse {
  std::string name;
  uint64_t open = 0;
};
// A microphone open missed its deadline.
struct MicGaveUp {
  std::optional<std::string> name;
  bool fall_back = false;
};
// An open that hung has returned: the device is usable again.
struct Unstuck {
  std::string name;
};
// A trial open delivered a non-zero sample.
struct SoundSeen {
  uint64_t open = 0;
};
struct TrialFailed {
  bool hung = false;
};
// The end of a trial open: its device, armed, or why there is none.
struct TrialDone {
  uint64_t open = 0;
  std::variant<Device, TrialFailed> outcome;
};

// The microphone stream or a trial device stopped; `asked` says a
// replacement should be sought.
struct MicLost {
  uint64_t open = 0;
  Lost reason = Lost::Gone;
  bool asked = false;
};

using Msg = std::variant<StopMsg, InputsFound, MicInUse, MicGaveUp, Unstuck, SoundSeen, TrialDone, MicLost>;

}  // namespace brindor::recordings::capture
