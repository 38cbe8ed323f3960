#pragma once
// The system summary the settings' About box and problem reports show: one
// record, built once from the platform's facts, the settings, the failed-clip
// store and the sidecar. Building it never fails; a fact that cannot be read
// shows as the bracketed text of shell_line.
#include <optional>
#include <string>

#include "util/json.h"

namespace brindor::platform {
struct Platform;
}
namespace brindor::inference {
class InferenceProcess;
}

namespace brindor::app {

struct BugReportSummary {
  std::string app_version;
  std::string os_version;
  std::string arch;
  std::optional<std::string> model_key;
  std::optional<std::string> last_error_code;
  std::string mic_permission;
  bool accessibility_trusted = false;
  std::string sidecar_state;

  // The keys in the order the pages read them.
  util::OrderedJson to_json() const;
};

BugReportSummary collect_bug_report_summary(const std::string& version, platform::Platform& platform,
                                            const inference::InferenceProcess* sidecar);

// One tool run with one argument: its trimmed output; "<{tool} error: {}>"
// when it cannot start, "<{tool} failed: {}>" when it exits non-zero.
std::string shell_line(const std::string& tool, const std::string& argument);

}  // namespace brindor::app
