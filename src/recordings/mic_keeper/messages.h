#pragma once
// What reaches the keeper loop of a recording through the recording's
// channel: every keeper input under its own name, and the loop's own four
// messages. The recorder's stop message is the keeper's End.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "recordings/mic_keeper/keeper.h"
#include "recordings/model/live.h"
#include "recordings/system_audio/errors.h"
#include "util/channel.h"

namespace brindor::recordings::mic_keeper {

using system_audio::Lost;

// An open input device: its callbacks deliver nothing once `armed` is false;
// destroying `handle` stops the stream (which may block: closes run on a
// thread of their own).
struct Device {
  std::shared_ptr<std::atomic<bool>> armed;
  std::shared_ptr<void> handle;

  void disarm() const {
    if (armed) armed->store(false, std::memory_order_release);
  }
};

// The microphone stream or a trial device stopped; `asked` says a
// replacement should be sought.
struct MicLost {
  uint64_t open = 0;
  Lost reason = Lost::Gone;
  bool asked = false;
};

struct TrialFailure {
  bool hung = false;                   // the open missed its deadline and may still return
  std::optional<uint32_t> device_id;   // the device that was being opened
};

// A trial open's answer, from its "recordings-trial" thread.
struct TrialDone {
  uint64_t open = 0;
  std::variant<Device, TrialFailure> outcome;
};

// The system's device list changed.
struct InputsChanged {};

// A listing: from a lookup, or from the microphone's first open.
struct InputsFound {
  std::vector<model::InputRow> rows;
};

using Msg = std::variant<In, MicLost, TrialDone, InputsChanged, InputsFound>;
using Sender = util::Sender<Msg>;
using Receiver = util::Receiver<Msg>;

}  // namespace brindor::recordings::mic_keeper
