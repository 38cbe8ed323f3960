#pragma once
// The export command's body: the gate, the shell, a first build for the
// proposed name, the save panel on the blocking pool, then the export built
// again from the recording's files as they are once the panel closed.
#include <string>
#include <string_view>

#include "platform/file_dialog.h"
#include "recordings/commands/meetings.h"
#include "recordings/model/enums.h"
#include "util/runtime.h"

namespace brindor::recordings::commands {

inline constexpr std::string_view kNotBuiltExport = "export";
inline constexpr std::string_view kPanelFailed = "panel";
inline constexpr std::string_view kPanelParent = "manage";
inline constexpr std::string_view kPanelFailedLine = "recordings: the export's save panel did not finish ({})";

// The save panel's request: the proposed name, no filter, the Downloads
// folder when the user's folders name one (else the system's choice).
platform::SavePanelRequest export_panel_request(std::string file_name);

// "saved" or "cancelled". A dialog of null counts as a panel that did not finish.
Answer export_recording(const Meetings& m, util::Runtime& runtime, platform::FileDialog* dialog, const std::string& id,
                        model::ExportFormat format);

}  // namespace brindor::recordings::commands
