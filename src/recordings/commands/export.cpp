/*
 * Exports one recording to a place the user picks. export_recording builds the export once to
 * learn the file name, waits for the save panel, then has the export built again and written.
 * Failures of the panel itself all pass through panel_failed, while a cancel travels on as an
 * empty path and is not an error.
 */
#include "recordings/commands/export.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "recordings/events/events.h"
#include "recordings/exports/export.h"
#include "recordings/store/store.h"
#include "util/log.h"

namespace brindor::recordings::commands {

namespace {

constexpr std::string_view kTarget = "brindor::recordings::commands";

bool shell_is_up(const Meetings& m) { return m.shell_up ? m.shell_up() : events::APP.get() != nullptr; }

// The cause goes to the log only; the caller gets the fixed word kPanelFailed whatever went wrong.
RecError panel_failed(std::string_view why) {
  util::log::warn(kTarget, kPanelFailedLine, why);
  return RecError::failed(std::string(kPanelFailed));
}

// The chosen local path, none for a cancel or a location that is not a local path.
std::expected<std::optional<std::filesystem::path>, RecError> ask_for_path(util::Runtime& runtime,
                                                                           platform::FileDialog* dialog,
                                                                           platform::SavePanelRequest request) {
  // The result has two levels: an error when the panel failed, and an empty optional when it ran
  // but gave no usable path.
  if (dialog == nullptr) return std::unexpected(panel_failed("no file dialog"));
  platform::PanelAnswer answer;
  try {
    // The calling thread waits here until the panel closes, and the dialog must live that long
    // because the task holds a plain pointer to it. The request is copied into the task.
    answer = runtime.run_blocking([dialog, request] { return dialog->save(request); }).get();
  } catch (const std::exception& e) {
    return std::unexpected(panel_failed(e.what()));
  }
  if (const auto* failed = std::get_if<platform::PanelFailed>(&answer)) {
    return std::unexpected(panel_failed(failed->message));
  }
  const auto* chosen = std::get_if<platform::PanelChosen>(&answer);
  if (chosen == nullptr) return std::nullopt;
  return platform::local_path_of(chosen->location);
}

}  // namespace

platform::SavePanelRequest export_panel_request(std::string file_name) {
  platform::SavePanelRequest request;
  // An empty directory stands for no proposed folder.
  request.directory = core::paths::downloads_dir().value_or(std::filesystem::path());
  request.file_name = std::move(file_name);
  request.parent_label = std::string(kPanelParent);
  return request;
}

Answer export_recording(const Meetings& m, util::Runtime& runtime, platform::FileDialog* dialog, const std::string& id,
                        model::ExportFormat format) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  if (!shell_is_up(m)) return refused(RecError(model::ErrorCode::NotBuilt, std::string(kNotBuiltExport)));
  const auto store = store::Store::open();
  // A recording that cannot be built is refused here, before the user is shown a panel.
  auto first = exports::build(store, id, format);
  if (!first) return refused(first.error());
  auto path = ask_for_path(runtime, dialog, export_panel_request(std::move(first->file_name)));
  // Only a failed panel stops here. An empty path still goes to export_with, and its outcome
  // supplies the word in the reply.
  if (!path) return refused(path.error());
  // What is written is built from the files as they are now, after the panel.
  auto written = exports::export_with(store, id, format, *path);
  if (!written) return refused(written.error());
  return util::OrderedJson(std::string(exports::word(*written)));
}

}  // namespace brindor::recordings::commands
