/*
 * Turns an event record into a name and a JSON payload and hands both to the application handle
 * for broadcast. The functions ending in _through take their slots as arguments; the short forms
 * pass the shared APP and TRAY_ROW.
 */
#include "recordings/events/events.h"

#include "dictation/feedback.h"
#include "recordings/model/codec.h"

namespace brindor::recordings::events {
namespace {

// A non-template overload wins over the template below on an equal match, so this event never
// reaches value_form.
util::Json payload_value(const ListChanged&) { return nullptr; }

template <class Record>
util::Json payload_value(const Record& record) {
  return model::value_form(record);
}

// The value form, or null when the value cannot be written (text that is not UTF-8).
shell::Payload payload_of(const Event& event) {
  const util::Json value = std::visit([](const auto& record) { return payload_value(record); }, event);
  const auto text = model::dump_value_form(value);
  if (!text) return {};
  auto payload = shell::Payload::from_text(*text);
  return payload ? *payload : shell::Payload{};
}

}  // namespace

// The variant index picks the name, so both lists must keep one order; the static_assert compares
// only their lengths.
std::string_view name(const Event& event) { return kEventNames[event.index()]; }

void register_tray_row(std::shared_ptr<TrayRow> row) { TRAY_ROW.set(std::move(row)); }

void emit_through(const AppSlot& app, const TrayRowSlot& tray, Event event) {
  // Comes before the handle check, whose early return would otherwise skip the label.
  if (const auto* live = std::get_if<model::LiveStateChanged>(&event)) {
    set_tray_row_label(tray, live->ended_reason ? kStartRecording : kStopRecording);
  }
  const auto* handle = app.get();
  if (handle == nullptr) return;
  // The bus does not fail a broadcast; nothing to ignore beyond that.
  handle->emit(name(event), payload_of(event));
}

void emit(Event event) { emit_through(APP, TRAY_ROW, std::move(event)); }

void hud_cue_through(const AppSlot& app, std::string_view cue, std::optional<std::string> device) {
  if (const auto* handle = app.get()) dictation::emit_meeting_mic_cue(*handle, cue, std::move(device));
}

void hud_cue(std::string_view cue, std::optional<std::string> device) { hud_cue_through(APP, cue, std::move(device)); }

}  // namespace brindor::recordings::events
