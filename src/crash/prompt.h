#pragma once
// The crash prompt: after a launch that recorded a crash, the waiting report
// is offered once in two small windows, "crash-prompt" (a note, then the
// preview) and "crash-preview" (the exact text that would be sent). Every
// answer but sending is read as Not now: the report is dismissed and never
// offered again. Windows, commands and the close handler run on the main
// thread; the dictation watch runs wherever "state_changed" is delivered.
//
// on_recovery_placed offers a pending report once (setup complete, recorder idle). This module builds both
// crash windows and reads a close request on them as Not now: start-up's window handler calls
// on_window_event; close_window destroys without one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crash/report.h"
#include "shell/app.h"
#include "shell/event_bus.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::crash::prompt {

inline constexpr std::string_view kPromptLabel = "crash-prompt";
inline constexpr std::string_view kPreviewLabel = "crash-preview";
inline constexpr std::string_view kPromptView = "prompt";
inline constexpr std::string_view kPreviewView = "preview";

// "crash" in the application data folder, computed afresh.
std::filesystem::path crash_dir();

// The window of `label` as it is built: hidden and centred, shown after.
shell::WindowConfig window_config(std::string_view label, std::string_view view);

// Shows and focuses an open window; otherwise builds it, attaches the close
// handler once, and shows and focuses it. "build <label> window: <error>".
std::expected<void, std::string> open_window(const shell::AppHandle& app, std::string_view label,
                                             std::string_view view);
// Destroys the window without a close request: its close handler stays silent.
void close_window(const shell::AppHandle& app, std::string_view label);
// Whether a report was open; dismisses in every case.
std::expected<bool, util::IoError> answer_not_now(const std::filesystem::path& crash_dir);

// Joins the shell's window events: a close request on a window open_window
// built reads as Not now.
void on_window_event(const shell::AppHandle& app, const std::string& label, const shell::WindowEvent& event);

// The launch's offer, once, after the recovery sweeps.
void on_recovery_placed(const shell::AppHandle& app, bool rescued, bool setup_complete, bool recorder_idle);

// The "state_changed" listener: a dictation that begins while a report
// window is open answers Not now and closes both.
void watch_dictation(const shell::AppHandle& app, const shell::Event& event);

// {short_id, kind, closes, recording_rescued} of the open report, or null.
util::OrderedJson prompt_info(const std::filesystem::path& crash_dir);
// {short_id, payload} of the open report with its stored note, or null.
util::OrderedJson preview(const std::filesystem::path& crash_dir);

}  // namespace brindor::crash::prompt
