#pragma once
// Which microphones exist, which one a take records from, what the pages are
// told about that choice, and how the choice is stored.
//
// InputListing answers the pages within a deadline: the host's calls may
// stall (a device connecting, the sound service restarting), so a listing
// runs on the blocking pool and a late one leaves the last answer standing.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/capture_hooks.h"
#include "audio/mic_rule.h"
#include "core/error.h"
#include "core/secrets.h"
#include "core/secrets_document.h"
#include "platform/audio_host.h"
#include "util/json.h"
#include "util/runtime.h"

namespace brindor::audio {

class AudioController;

inline constexpr std::string_view kNoMicrophoneText = "no microphone available";
inline constexpr std::string_view kListingDeadline = "listing_deadline";
inline constexpr std::string_view kMeetingsAggregate = "Brindor Recording";

struct AudioInputInfo {
  std::string name;
  bool is_default = false;
  audio::mic_rule::Transport transport = audio::mic_rule::Transport::Other;
  bool operator==(const AudioInputInfo&) const = default;
};
// {"name","is_default","transport"} in that order.
util::OrderedJson to_json(const AudioInputInfo& info);
util::OrderedJson to_json(const std::vector<AudioInputInfo>& infos);

struct ResolvedInput {
  std::string name;
  std::optional<std::string> fallback_from;  // the preferred name that could not be honoured
  bool operator==(const ResolvedInput&) const = default;
};
// {"name","fallback_from"}; fallback_from is null when absent.
util::OrderedJson to_json(const ResolvedInput& resolved);

struct MeetingsInput {
  std::string name;
  platform::AudioDeviceId id = 0;
  bool is_default = false;
  audio::mic_rule::Transport transport = audio::mic_rule::Transport::Other;
};

// Device name to transport; a later device of a name replaces an earlier one.
std::map<std::string, audio::mic_rule::Transport> transports_by_name(platform::AudioHost& host);

// The capture devices, one entry per name (the first enumerated wins).
std::vector<AudioInputInfo> list_input_devices(platform::AudioHost& host);

// The name the rule honours: on a fresh installation (setup not completed, no
// cloud key, nothing requested) the first built-in candidate, so setup records
// from the laptop's microphone even when a headset is the default; else the
// requested name unchanged.
std::string saved_name_for_pick(const std::vector<audio::mic_rule::Candidate>& candidates, const core::secrets::Secrets& settings,
                                const std::string& requested);

// The device a take opens: the rule over the host's devices and the settings.
std::optional<ChosenDevice> pick_device(platform::AudioHost& host, const std::string& requested,
                                        const core::secrets::Secrets& settings);
// pick_device(host, requested) with the settings file read now is in capture_hooks.h.

std::expected<ResolvedInput, core::error::ClientError> resolve_input_preview(platform::AudioHost& host,
                                                                     const std::string& preferred);

// The built-in microphone a note suggests instead: the first built-in input,
// nothing when the lid is closed or there is none.
std::optional<std::string> note_suggestion(platform::AudioHost& host, std::optional<bool> lid_closed);

// The inputs offered to the meeting capture, without `excluded` and without
// the capture's own aggregate device.
std::vector<MeetingsInput> meetings_inputs(platform::AudioHost& host,
                                           const std::vector<platform::AudioDeviceId>& excluded);

// The listings the pages ask for, each waited for at most `deadline`.
class InputListing {
 public:
  struct Options {
    std::chrono::milliseconds deadline{2000};
    bool audit = false;  // the audit build answers [] and touches no device
    // The stored choice; a remembered resolution is kept only for a name the
    // settings or the device list still know.
    std::function<std::string()> saved_name = [] { return core::secrets::load().audio.input_device; };
  };

  InputListing(platform::AudioHost& host, std::shared_ptr<util::Runtime> runtime, Options options);

  std::vector<AudioInputInfo> list_audio_inputs();
  // Errors are the texts the page shows ("no microphone available", "listing_deadline", ...).
  std::expected<ResolvedInput, std::string> resolve_input_device(const std::string& key);

  // For tests and the trace.
  std::vector<std::string> remembered_keys() const;

 private:
  struct Resolved {
    std::expected<ResolvedInput, std::string> answer;
    std::vector<std::string> device_names;
  };
  void remember(const std::string& key, const Resolved& resolved);
  std::expected<ResolvedInput, std::string> stored_answer(const std::string& key) const;
  void log_missed_deadline() const;

  platform::AudioHost& host_;
  std::shared_ptr<util::Runtime> runtime_;
  Options options_;
  mutable std::mutex inputs_mu_;
  std::vector<AudioInputInfo> last_inputs_;
  mutable std::mutex resolved_mu_;
  std::vector<std::pair<std::string, ResolvedInput>> last_resolved_;
};

// Stores the user's choice (trimmed; empty means the system default) and
// hands it to the controller, resyncing a controller that drifted from the
// stored value. Errors are the settings store's text.
std::expected<void, std::string> set_audio_input(std::string_view value, AudioController& controller,
                                                 const std::function<void()>& refresh_tray_menu);

// The launch's one-time built-in choice. Answers the name it stored.
std::optional<std::string> seed_builtin_pick_once(platform::AudioHost& host, AudioController& controller,
                                                  const std::function<void()>& refresh_tray_menu);

}  // namespace brindor::audio
