#pragma once
// The diagnostic bundle as the report form and the user ask for it: the
// sidecar's state and answers, the machine's facts, the settings and the
// failed clips gathered here, the archive built by report_intake::bundle.
// Blocks (the sidecar's probes, file work, the archiver): run it on a
// blocking worker, as the command rows do.
//
// The inputs: the sidecar's probes, the facts of bug_report_summary, the failed clips and the settings; this
// module builds the bundle's one sanitizer.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "report_intake/log_budget.h"

namespace brindor::platform {
struct Platform;
}
namespace brindor::inference {
class InferenceProcess;
}

namespace brindor::app::diagnostic_bundle {

struct Inputs {
  std::string version;                          // the application's
  platform::Platform* platform = nullptr;
  const inference::InferenceProcess* sidecar = nullptr;  // none: probed as unreachable
  std::function<bool()> usage_statistics_on;    // none: off
};

// The archive's path in the reports folder, or the bundle's error text
// ("bundle task panicked: {}" when building it threw).
std::expected<std::filesystem::path, std::string> assemble_diagnostic_zip(const Inputs& inputs, std::string_view prefix,
                                                                          bool include_audio);

// One sanitizer for one bundle: this user's names and every name the machine goes by.
report_intake::log_budget::LineSanitizer bundle_sanitizer();

}  // namespace brindor::app::diagnostic_bundle
