#pragma once
// The fence every attachment path from the pages passes before anything is
// copied: an absolute path to a regular file inside the reports folder, of
// the part's extension, size and magic. The file is then used through the
// canonical path this gives, and only through it.
#include <expected>
#include <filesystem>
#include <string_view>

#include "report_intake/report.h"

namespace brindor::report_intake {

// Diagnostics: a ".zip" of at most 25 MiB beginning "PK\3\4". Audio: a ".wav"
// of at most 10 MiB with "RIFF" and "WAVE". Any other part is refused.
std::expected<std::filesystem::path, ReportError> fenced(std::string_view path, ReportPart part,
                                                         const std::filesystem::path& reports_folder);

}  // namespace brindor::report_intake
