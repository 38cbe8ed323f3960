/*
 * Turns microphone events of a take into HUD cues and plays the failure sound. Each cue function
 * fills a payload and hands it to emit_capture_cue, the one place that raises the banner flag,
 * logs and emits. The waiting cues also share the TWIN_WAITING mark: they set or clear it before
 * the cue goes out, and call banner_cleared_by_status afterwards because emit_capture_cue has just
 * raised the flag. Settings are loaded afresh at each check, so a change applies to the next cue
 * or sound.
 */
#include "dictation/feedback.h"

#include "core/config.h"
#include "core/events.h"
#include "core/secrets.h"
#include "hud/twin_waiting.h"
#include "util/log.h"

namespace brindor::dictation {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::feedback";

// JSON quoting escapes quotes and line breaks, so a device name cannot split a log line.
std::string debug_quoted(const std::string& text) { return util::Json(text).dump(); }

hud::copy::CaptureCuePayload cue(std::string_view kind) {
  hud::copy::CaptureCuePayload payload;
  payload.kind = std::string(kind);
  return payload;
}

}  // namespace

// device_name and preferred are written as null when unset, while the last three keys are left
// out. Kind "mic_silent" with captured false and no optional set gives
// {"kind":"mic_silent","device_name":null,"captured":false,"preferred":null}.
std::string capture_cue_json(const hud::copy::CaptureCuePayload& p) {
  util::OrderedJson j;
  j["kind"] = p.kind;
  j["device_name"] = p.device_name ? util::OrderedJson(*p.device_name) : util::OrderedJson(nullptr);
  j["captured"] = p.captured;
  j["preferred"] = p.preferred ? util::OrderedJson(*p.preferred) : util::OrderedJson(nullptr);
  if (p.transport) j["transport"] = *p.transport;
  if (p.connecting_signal) j["connecting_signal"] = *p.connecting_signal;
  if (p.continuity_device) j["continuity_device"] = *p.continuity_device;
  return j.dump();
}

void emit_capture_cue(const shell::AppHandle& app, hud::copy::CaptureCuePayload payload) {
  core::events::HUD_SHADOW_BANNER_ACTIVE = true;
  util::log::info(kTarget, "capture cue: {} device={} captured={} preferred={}", payload.kind,
                  debug_quoted(payload.device_name.value_or("?")), payload.captured,
                  debug_quoted(payload.preferred.value_or("-")));
  // When the text yields no payload the event is skipped, but the banner flag is already up and
  // the cue logged.
  if (auto p = shell::Payload::from_text(capture_cue_json(payload))) app.emit(kCaptureCueEvent, *p);
}

void emit_meeting_mic_cue(const shell::AppHandle& app, std::string_view kind, std::optional<std::string> device) {
  auto payload = cue(kind);
  payload.device_name = std::move(device);
  payload.captured = true;
  emit_capture_cue(app, std::move(payload));
}

void emit_mic_death_cue(const shell::AppHandle& app, std::optional<std::string> device, bool still_transcribed) {
  auto payload = cue(kCueMicDisconnected);
  payload.device_name = std::move(device);
  payload.captured = still_transcribed;
  emit_capture_cue(app, std::move(payload));
}

void emit_silent_cue(const shell::AppHandle& app, bool lid_closed) {
  emit_capture_cue(app, cue(lid_closed ? kCueMicLidSilent : kCueMicSilent));
}

// The settings are loaded only when the device is of the kind asked about; the continuity check
// below works the same way.
bool bluetooth_note_due(bool bluetooth) { return bluetooth && !core::secrets::load().audio.bluetooth_note_read; }

bool continuity_note_due(bool continuity) { return continuity && !core::secrets::load().audio.continuity_note_read; }

void emit_note(const shell::AppHandle& app, std::string_view kind) { emit_capture_cue(app, cue(kind)); }

void emit_note(const shell::AppHandle& app, std::string_view kind, std::optional<std::string> builtin_suggestion) {
  auto payload = cue(kind);
  payload.device_name = std::move(builtin_suggestion);
  emit_capture_cue(app, std::move(payload));
}

// The build is tested first, so other builds do not load the settings here. An unset
// connecting_signal compares unequal and gives false.
bool dim_bars_selected() {
  return core::config::is_dev_build() && core::secrets::load().audio.connecting_signal == std::optional<std::string>(kSignalDimBars);
}

namespace {

// "mic_waiting" with the transport word, and the waiting mark `mark` (the
// dimmed bars replace it when selected).
void emit_waiting_cue(const shell::AppHandle& app, audio::mic_rule::Transport transport, uint8_t mark, HudHost& hud) {
  const bool dim = dim_bars_selected();
  hud::twin_waiting::TWIN_WAITING = dim ? hud::twin_waiting::kWaitingDimBars : mark;
  auto payload = cue(kCueMicWaiting);
  payload.transport = std::string(audio::mic_rule::log_word(transport));
  if (dim) payload.connecting_signal = std::string(kSignalDimBars);
  emit_capture_cue(app, std::move(payload));
  // Must follow the emit, which sets the banner flag for every cue, this one included.
  hud.banner_cleared_by_status();
}

}  // namespace

// Shows nothing for a missing notice or a transport that is not wireless, which is why the mark
// can be fixed to the wireless one.
void show_waiting_at_start(const shell::AppHandle& app, std::optional<audio::mic_rule::Transport> notice,
                           HudHost& hud) {
  if (!notice || !audio::mic_rule::is_wireless(*notice)) return;
  emit_waiting_cue(app, *notice, hud::twin_waiting::kWaitingWireless, hud);
}

// Unlike the cue at the start, this one is shown for every transport; one that is not wireless
// gets the no-sound mark.
void emit_waiting(const shell::AppHandle& app, audio::mic_rule::Transport transport, HudHost& hud) {
  emit_waiting_cue(app, transport,
                   audio::mic_rule::is_wireless(transport) ? hud::twin_waiting::kWaitingWireless : hud::twin_waiting::kWaitingNoSound,
                   hud);
}

void emit_waiting_done(const shell::AppHandle& app, HudHost& hud) {
  hud::twin_waiting::TWIN_WAITING = hud::twin_waiting::kWaitingNone;
  emit_capture_cue(app, cue(kCueMicWaitingDone));
  hud.banner_cleared_by_status();
}

// The callbacks hold their own copies of the app handle and the shared HUD pointer, so the HUD
// lives as long as they do. The pointer must be set, since it is dereferenced unchecked. Silence
// only clears the mark and sends no cue.
audio::mic_rule::NoticeCues notice_cues(const shell::AppHandle& app, std::shared_ptr<HudHost> hud) {
  return {
      .waiting = [app, hud](audio::mic_rule::Transport t) { emit_waiting(app, t, *hud); },
      .waiting_done = [app, hud] { emit_waiting_done(app, *hud); },
      .silent = [] { clear_waiting_mark(); },
  };
}

void clear_waiting_mark() { hud::twin_waiting::TWIN_WAITING = hud::twin_waiting::kWaitingNone; }

// A sound that cannot be started is logged and dropped, so the caller's failure handling goes on
// regardless.
void play_failure_sound(platform::SystemTools& tools, const std::filesystem::path& file, std::string_view reason) {
  if (!core::secrets::load().audio.failure_sound_on()) {
    util::log::info(kTarget, "failure sound: off in Settings ({})", reason);
    return;
  }
  if (auto started = tools.play_sound(file); !started) {
    util::log::warn(kTarget, "failure sound failed to spawn ({}): {}", reason, started.error());
    return;
  }
  util::log::info(kTarget, "failure sound: played ({})", reason);
}

}  // namespace brindor::dictation
