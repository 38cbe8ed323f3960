/*
 * Answers the commands for input devices, microphone level, the microphone test and a few related
 * settings. Bodies that need live audio objects fetch MicrophoneServices from the application
 * state at call time and check the member they use, so each command decides for itself what a
 * missing service means: an empty or default answer, an error, or nothing at all. Bodies that only
 * change a setting go straight to core::secrets, and they log the change once it has been stored.
 * add_microphone_commands ties these bodies to their names and argument lists.
 */
#include "app/commands/microphone_commands.h"

#include "audio/audio_controller.h"
#include "audio/input_devices.h"
#include "audio/mic_volume.h"
#include "dictation/mic_test.h"
#include "core/build_gate.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dictation/feedback.h"
#include "util/log.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "microphone_recogniser_hotkeys";
constexpr std::string_view kRuleTarget = "brindor::audio::mic_rule";
constexpr std::string_view kSignalFeature = "The connecting signal switch";
constexpr std::string_view kNoteFeature = "Showing a microphone note";
constexpr std::string_view kNoMicrophoneServices = "the microphone is not ready yet";

// Turns the JSON into text and parses it back into a Payload. The result of from_text is
// dereferenced unchecked, which relies on dump writing text that from_text accepts.
Reply json_reply(const util::OrderedJson& j) { return ok(*shell::Payload::from_text(j.dump())); }

// The returned shared_ptr is empty when nothing is managed. A body holds it in a local, which
// keeps the services alive until that body returns.
std::shared_ptr<MicrophoneServices> services_of(const Call& c) { return c.app.try_state<MicrophoneServices>(); }

Reply list_audio_inputs(Call& c) {
  auto mic = services_of(c);
  // With no listing the answer is an empty array, so a caller can show an empty list;
  // resolve_input_device treats the same situation as a failure because it has no device to name.
  if (!mic || !mic->listing) return json_reply(util::OrderedJson::array());
  return json_reply(audio::to_json(mic->listing->list_audio_inputs()));
}

Reply resolve_input_device(Call& c) {
  auto mic = services_of(c);
  if (!mic || !mic->listing) return fail(std::string(kNoMicrophoneServices));
  auto preferred = c.args.opt_text("preferred");
  // A preferred argument wins whenever it is present, then the controller's stored preference,
  // then an empty key when there is no controller. The controller is therefore optional here,
  // while the listing is required.
  const std::string key = preferred ? *preferred : mic->controller ? mic->controller->preferred_device() : "";
  auto resolved = mic->listing->resolve_input_device(key);
  if (!resolved) return fail(resolved.error());
  return json_reply(audio::to_json(*resolved));
}

Reply set_audio_input(Call& c) {
  const std::string& value = c.args.text("value");
  // The length is checked before the services are looked up, so an overlong name gets its own
  // message even when the microphone is not ready, and never reaches the controller.
  if (auto refusal = core::secrets::input_device_too_long(value)) return fail(refusal->message);
  auto mic = services_of(c);
  if (!mic || !mic->controller) return fail(std::string(kNoMicrophoneServices));
  // The tray refresh callback is handed to audio::set_audio_input along with the controller, so
  // this body does not call it itself.
  auto stored = audio::set_audio_input(value, *mic->controller, mic->refresh_tray_menu);
  if (!stored) return fail(stored.error());
  return ok();
}

Reply set_failure_sound(Call& c) {
  const bool on = c.args.boolean("value");
  // Works without MicrophoneServices, because the switch lives only in the stored settings. The
  // log line follows the error check, so a failed write leaves no record of a change.
  auto stored = core::secrets::set_failure_sound(on);
  if (!stored) return fail(stored.error().message);
  util::log::info(kRuleTarget, "settings: failure sound {}", on ? "on" : "off");
  return ok();
}

Reply set_connecting_signal(Call& c) {
  // The build gate comes before the value is looked at: outside a development build even a
  // misspelt signal gets the gate's refusal.
  if (auto dev = core::build_gate::require_dev_build(kSignalFeature); !dev) return fail(dev.error());
  const std::string& value = c.args.text("value");
  // Left without a value on purpose of the branches below: each one either assigns it or returns.
  // A new branch has to do the same before the store.
  core::secrets::ConnectingSignal signal;
  if (value == dictation::kSignalDimBars) signal = core::secrets::ConnectingSignal::DimBars;
  else if (value == dictation::kSignalGlyph) signal = core::secrets::ConnectingSignal::Glyph;
  else return fail(fmt::format("unknown connecting signal {:?}", value));
  auto stored = core::secrets::set_connecting_signal(signal);
  if (!stored) return fail(stored.error().message);
  util::log::info(kRuleTarget, "settings: connecting signal {}", value);
  return ok();
}

// The settings function is a template argument, so each note's row gets its own instantiation and
// passes only its log line. The line is written after the dismissal has been stored.
template <auto Dismiss>
Reply dismiss_note(std::string_view line) {
  auto stored = Dismiss();
  if (!stored) return fail(stored.error().message);
  util::log::info(kRuleTarget, "{}", line);
  return ok();
}

Reply dev_show_mic_note(Call& c) {
  if (auto dev = core::build_gate::require_dev_build(kNoteFeature); !dev) return fail(dev.error());
  const std::string& kind = c.args.text("kind");
  std::string_view note;
  if (kind == "bluetooth") note = dictation::kNoteBluetooth;
  else if (kind == "continuity") note = dictation::kNoteContinuity;
  else return fail(fmt::format("unknown microphone note {:?}", kind));
  // The suggestion is extra. If the services, the platform or its audio host are absent it stays
  // empty, and the note is emitted all the same.
  std::optional<std::string> suggestion;
  if (auto mic = services_of(c); mic && mic->platform && mic->platform->audio_host) {
    suggestion = audio::note_suggestion(*mic->platform->audio_host, mic->platform->system_facts->lid_closed());
  }
  dictation::emit_note(c.app, note, std::move(suggestion));
  return ok();
}

Reply volume_reply(const audio::mic_volume::MicVolume& v) { return json_reply(v.to_json()); }

Reply get_mic_volume(Call& c) {
  auto mic = services_of(c);
  // With no volume service the reply is a default-constructed MicVolume, in the same shape as a
  // real reading. Setting a level in that situation is an error instead.
  if (!mic || !mic->volume) return volume_reply({});
  return volume_reply(mic->volume->get(c.args.opt_text("device")));
}

Reply set_mic_volume(Call& c) {
  auto mic = services_of(c);
  if (!mic || !mic->volume) return fail(std::string(audio::mic_volume::kNotAvailable));
  // A missing release argument counts as false. The reply is the MicVolume that set_volume
  // returns, not an echo of the requested level.
  auto answer = mic->volume->set_volume(c.args.number("level"), c.args.opt_text("device"),
                                        c.args.opt_boolean("release").value_or(false));
  if (!answer) return fail(answer.error());
  return volume_reply(*answer);
}

Reply set_mic_auto_volume(Call& c) {
  const bool on = c.args.boolean("on");
  auto mic = services_of(c);
  if (!mic || !mic->volume) {
    // The automatic switch is a saved preference, so it is stored even when no volume service
    // exists; the caller then gets the default volume form. With a service, set_auto takes over
    // the whole change, including the optional device.
    if (auto saved = core::secrets::set_mic_volume_auto(on); !saved) return fail(saved.error().message);
    return volume_reply({});
  }
  auto answer = mic->volume->set_auto(on, c.args.opt_text("device"));
  if (!answer) return fail(answer.error());
  return volume_reply(*answer);
}

Reply mic_test_record(Call& c) {
  namespace mt = dictation::mic_test;
  auto mic = services_of(c);
  // Errors of the test go out as JSON built by error_json, not as plain text through fail. A
  // missing test object is reported as RecordError::Microphone, so the caller meets only the error
  // forms it already handles.
  if (!mic || !mic->test) return std::unexpected(*shell::Payload::from_text(mt::error_json(mt::RecordError::Microphone)));
  auto wav = mic->test->record(c.window_label);
  if (!wav) return std::unexpected(*shell::Payload::from_text(mt::error_json(wav.error())));
  // bytes_json yields text that is already serialised, so it is wrapped directly without the parse
  // that json_reply would add.
  return ok(shell::Payload::from_serialised(mt::bytes_json(*wav)));
}

// The action is a pointer to a MicTest member function fixed at compile time. Without a test
// object the call does nothing and still succeeds, so stopping or cancelling needs no check by the
// caller.
template <auto Action>
Reply on_test(Call& c) {
  if (auto mic = services_of(c); mic && mic->test) ((*mic->test).*Action)();
  return ok();
}

}  // namespace

// The Services argument is unused because the bodies look their services up on each call. In the
// argument lists a trailing true marks an argument as optional, and its body reads it with an opt_
// accessor; the two have to agree.
void add_microphone_commands(CommandTable& table, const Services&) {
  table.add({"list_audio_inputs", Mode::Async, {}, false, kTopic, list_audio_inputs});
  table.add({"resolve_input_device", Mode::Async, {{"preferred", ArgType::Text, true}}, false, kTopic,
             resolve_input_device});
  table.add({"set_audio_input", Mode::Sync, {{"value", ArgType::Text}}, false, kTopic, set_audio_input});
  table.add({"get_failure_sound", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(core::secrets::load().audio.failure_sound_on()); }});
  table.add({"set_failure_sound", Mode::Sync, {{"value", ArgType::Boolean}}, false, kTopic, set_failure_sound});
  // Answers with the same two words that set_connecting_signal accepts, so a value read here can
  // be sent back unchanged.
  table.add({"get_connecting_signal", Mode::Sync, {}, false, kTopic, [](Call&) {
               return ok(std::string(dictation::dim_bars_selected() ? dictation::kSignalDimBars : dictation::kSignalGlyph));
             }});
  table.add({"set_connecting_signal", Mode::Sync, {{"value", ArgType::Text}}, false, kTopic, set_connecting_signal});
  table.add({"dismiss_bluetooth_note", Mode::Sync, {}, false, kTopic,
             [](Call&) { return dismiss_note<core::secrets::dismiss_bluetooth_note>("mic rule: Bluetooth note read"); }});
  table.add({"dismiss_continuity_note", Mode::Sync, {}, false, kTopic,
             [](Call&) { return dismiss_note<core::secrets::dismiss_continuity_note>("mic rule: Continuity note read"); }});
  table.add({"dev_show_mic_note", Mode::Sync, {{"kind", ArgType::Text}}, false, kTopic, dev_show_mic_note});
  table.add({"get_mic_volume", Mode::Async, {{"device", ArgType::Text, true}}, false, kTopic, get_mic_volume});
  table.add({"set_mic_volume", Mode::Async,
             {{"level", ArgType::Number}, {"device", ArgType::Text, true}, {"release", ArgType::Boolean, true}}, false,
             kTopic, set_mic_volume});
  table.add({"set_mic_auto_volume", Mode::Async, {{"on", ArgType::Boolean}, {"device", ArgType::Text, true}}, false,
             kTopic, set_mic_auto_volume});
  // The test's three rows share one MicTest: record returns the clip from its own Async call,
  // while stop and cancel arrive as separate Sync calls on the same object.
  table.add({"mic_test_record", Mode::Async, {}, false, kTopic, mic_test_record});
  table.add({"mic_test_stop", Mode::Sync, {}, false, kTopic, on_test<&dictation::mic_test::MicTest::stop>});
  table.add({"mic_test_cancel", Mode::Sync, {}, false, kTopic, on_test<&dictation::mic_test::MicTest::cancel>});
}

}  // namespace brindor::app::commands
