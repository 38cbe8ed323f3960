#pragma once
// The microphone choice of a running recording: the inputs shown to the live
// view, the user's pick and the rule that turns a wanted name into a row.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/capture/recorder.h"
#include "recordings/model/live.h"

namespace brindor::recordings::capture {

inline constexpr std::string_view kPickAsked = "meetings_pick_asked ()";

// The input last asked for, belonging to one recording: a new recording starts
// with none. Any thread.
class WantedInputs {
 public:
  void set(const std::string& recording_id, std::string name);
  std::optional<std::string> get(const std::string& recording_id) const;

 private:
  mutable std::mutex mu_;
  std::string recording_id_;
  std::optional<std::string> name_;
};

// None when no recording runs or it is ending. The rows are the recording's
// inputs as the devices list them now.
std::optional<model::LiveInputs> live_inputs(const Recorder& recorder, const WantedInputs& wanted);

// Records the pick as wanted (an empty name: the default row by name; no
// default listed: nothing happens) and asks the recording's keeper for it.
// Invalid "not_recording" when nothing runs.
std::expected<void, RecError> pick_input(const Recorder& recorder, WantedInputs& wanted, const std::string& name,
                                         const std::function<void(std::string_view)>& trace = {});

// The system's device list changed: the running recording's keeper looks again.
void device_notice();

// The row named `wanted` when it is not blank and listed exactly, else the
// first default row, else none.
std::optional<model::InputRow> resolve_row(const std::vector<model::InputRow>& rows, const std::string& wanted);

}  // namespace brindor::recordings::capture
