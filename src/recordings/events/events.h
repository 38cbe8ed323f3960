#pragma once
// The one channel through which the meeting library and meeting capture tell
// the web views what changed. Every event goes to all windows.
//
//   events::emit(model::Levels{id, 0.4f, std::nullopt});
//
// Until the setup sequence stores the application handle in APP, events are
// dropped; the tray row label still follows the live state.
//
// The tray's recording row is relabelled through the narrow events::TrayRow (tray_row.h).
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "recordings/events/once.h"
#include "recordings/events/tray_row.h"
#include "recordings/model/live.h"
#include "shell/app.h"

namespace brindor::recordings::events {

struct ListChanged {
  bool operator==(const ListChanged&) const = default;
};

// The ten events, in their fixed order.
using Event = std::variant<ListChanged, model::LiveStateChanged, model::Levels, model::Silence,
                           model::TranscriptChanged, model::JobProgress, model::JobFailed, model::BookmarksChanged,
                           model::NoteStateChanged, model::AddProgress>;

inline constexpr std::string_view kEventNames[] = {
    "recordings_list_changed",       "recordings_live_state",  "recordings_levels",
    "recordings_silence",            "recordings_transcript_changed", "recordings_job_progress",
    "recordings_job_failed",         "recordings_bookmarks_changed",  "recordings_note_state",
    "recordings_add_progress",
};
static_assert(std::size(kEventNames) == std::variant_size_v<Event>);

std::string_view name(const Event& event);

using AppSlot = Once<shell::AppHandle>;

// Set once by the setup sequence.
inline AppSlot APP;
// The tray menu's recording row, registered once by the menu.
inline TrayRowSlot TRAY_ROW;

void register_tray_row(std::shared_ptr<TrayRow> row);

// The tray label for a live-state event, then the event to every window.
void emit(Event event);
// The same through the given slots.
void emit_through(const AppSlot& app, const TrayRowSlot& tray, Event event);

// A meeting microphone cue on the HUD; dropped until APP is stored.
void hud_cue(std::string_view cue, std::optional<std::string> device);
void hud_cue_through(const AppSlot& app, std::string_view cue, std::optional<std::string> device);

}  // namespace brindor::recordings::events
