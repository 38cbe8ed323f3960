#pragma once
// The recording hooks: functions told when a live file grew and when a
// recording ended. Only ever appended to; each call runs on the caller's
// thread over a copy of the list, so a hook may register further hooks.
//
// recordings/hooks/ holds the live-audio and recording-ended hooks.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "recordings/model/enums.h"

namespace brindor::recordings::hooks {

using PcmAdvanced = std::function<void(const std::string&, model::LiveStream, uint64_t)>;
using RecordingEnded = std::function<void(const std::string&)>;

struct Hooks {
  std::mutex pcm_mu;
  std::vector<PcmAdvanced> pcm;
  std::mutex ended_mu;
  std::vector<RecordingEnded> ended;
};

inline Hooks HOOKS;

void on_pcm_advanced(PcmAdvanced hook);
void on_recording_ended(RecordingEnded hook);
void fire_pcm_advanced(const std::string& id, model::LiveStream stream, uint64_t ms);
void fire_recording_ended(const std::string& id);

}  // namespace brindor::recordings::hooks
