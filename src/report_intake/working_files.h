#pragma once
// Which leftovers of the reports folder belong to the report form's working
// files (description audio, diagnostic bundles and their folders), and the
// launch's sweep of those older than a cutoff. The outbox folder and the
// user's own "brindor-report-" archives are never touched.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindor::report_intake::working_files {

inline constexpr std::string_view kAudioPrefix = "feedback-audio-";
inline constexpr std::string_view kDiagnosticsPrefix = "feedback-diagnostics-";
inline constexpr std::string_view kReportPrefix = "brindor-report-";

// This run's description audio file name: "feedback-audio-", 32 lower-case
// hexadecimal digits of a random UUID, ".wav"; made on first use, the same
// until the process ends.
const std::string& description_file_name();

// A description WAV or a diagnostics archive directly inside `folder`, by a
// name without "..".
bool is_working_file(const std::filesystem::path& folder, const std::filesystem::path& path);

// "YYYYMMDD-HHMMSSZ": the UTC stamp a bundle name ends in.
bool is_bundle_stamp(std::string_view text);

// Removes the working files and bundle folders of `folder` last modified
// before `cutoff`, except names beginning with `keep_name`. Entries that
// cannot be read are skipped; failures are ignored; a missing folder is quiet.
void sweep_working_files(const std::filesystem::path& folder, std::string_view keep_name,
                         std::chrono::system_clock::time_point cutoff);

}  // namespace brindor::report_intake::working_files
