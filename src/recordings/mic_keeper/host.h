#pragma once
// What the keeper loop asks of the running recording and its recorder. The
// recorder implements it over its `Running`; tests use a scripted one.
// Every call may come from the keeper thread "recordings-mic"; `list_inputs`
// from "recordings-lookup". Each call takes the locks it needs itself and
// none is held across another call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recordings/mic_keeper/messages.h"
#include "recordings/model/live.h"

namespace brindor::recordings::mic_keeper {

// The microphone callbacks' meters over the current watch window.
struct WindowMeters {
  uint32_t peak = 0;
  uint32_t buffers = 0;
  uint64_t last_sound_ns = 0;  // end of the last block whose peak was 2 or more
};

// A trial device became the microphone; the one it replaced, if any.
struct Swapped {
  std::optional<Device> previous;
};
// The recording is ending: the device was not installed and comes back.
struct Refused {
  Device device;
};
using SwapOutcome = std::variant<Swapped, Refused>;

class Host {
 public:
  virtual ~Host() = default;

  // ---- the recording's channel ----
  // The receiving end, taken once; none when it was taken before.
  virtual std::optional<Receiver> take_receiver() = 0;
  // A clone of the recording's sender; none once the recording is ending.
  virtual std::optional<Sender> clone_sender() = 0;
  // Empties the sender slot: every later post is dropped.
  virtual void drop_sender() = 0;

  // ---- devices ----
  // The inputs, without the devices whose ids are left out (they may hang).
  virtual std::vector<model::InputRow> list_inputs(const std::vector<uint32_t>& leave_out) = 0;
  // Opens the row's device under the open number on a thread of its own
  // within the open deadline, sends SoundSeen on its first non-zero sample
  // and answers TrialDone (and Unstuck after a hung open) through `answers`.
  // False when that thread could not start.
  virtual bool begin_trial(uint64_t open, const model::InputRow& row, Sender answers) = 0;
  // Disarms the device and destroys it in the background.
  virtual void close_later(Device device) = 0;

  // ---- the running recording ----
  virtual std::vector<model::InputRow> input_table() = 0;
  // Replaces the input table; true when it differs from the one before.
  virtual bool replace_input_table(std::vector<model::InputRow> rows) = 0;
  // Unless the recording is ending: the device becomes the microphone
  // (its open number the current one, the voice-note mark cleared).
  virtual SwapOutcome swap_in(uint64_t open, Device device) = 0;
  // Sets the name of the microphone in use; answers the name before.
  virtual std::optional<std::string> set_mic_in_use(std::optional<std::string> name) = 0;
  virtual void clear_mic_given_up() = 0;
  virtual uint64_t current_mic_open() = 0;
  virtual void set_given_up_open(std::optional<uint64_t> open) = 0;
  // Audio of that open is not recorded.
  virtual void set_ignored_open(std::optional<uint64_t> open) = 0;
  virtual WindowMeters meters() = 0;
  virtual void reset_window_meters() = 0;
  // The microphone callbacks trace peaks until at least then.
  virtual void trace_peaks_until(uint64_t ns) = 0;
  // Whether the developer audio trace is on, and one line of it.
  virtual bool tracing() = 0;
  virtual void dev_trace(std::string_view line) = 0;

  // ---- answers, losses and cues ----
  // Answers a start waiting for the microphone; true when one was waiting.
  virtual bool tell_start(bool connected) = 0;
  virtual void tell_state() = 0;
  virtual void lose_mic_from(uint64_t open, Lost reason, bool record, uint64_t at_ns) = 0;
  // Ends the microphone stream for good.
  virtual void lose_input_at(Lost reason, uint64_t at_ns) = 0;
  // Marks a microphone lane that had opened as gone from now, delivers what
  // that queued and sends the live state; true when the recording must end.
  virtual bool mark_never_connected(uint64_t now_ns) = 0;
  // Finishes the recording with device_lost on "recordings-end".
  virtual void end_for_device_lost() = 0;
  // A meeting microphone cue on the HUD (emit_meeting_mic_cue).
  virtual void cue(std::string_view kind, std::optional<std::string> device) = 0;
};

}  // namespace brindor::recordings::mic_keeper
