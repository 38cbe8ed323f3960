#pragma once
// The developer description of what the application does to the microphone
// signal before the sidecar hears it: the device in use and the fixed stages
// of the capture chain. Every object is written with its members in key order.
//
//   auto rules = audio_pipeline_rules::rules(controller.preferred_device(), audio::last_capture_format());
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_controller.h"
#include "util/json.h"

namespace brindor::models::audio_pipeline_rules {

inline constexpr std::string_view kFeature = "Audio pipeline rules";

// {"device": {"last_capture", "note", "preferred"}, "stages": [...]}; `last_capture`
// is null before the first capture of the run.
util::Json document(std::string_view preferred, const std::optional<audio::CaptureFormat>& last_capture);

// The document for this run, or the developer-build refusal.
std::expected<util::Json, std::string> rules(const audio::AudioController* controller);

}  // namespace brindor::models::audio_pipeline_rules
