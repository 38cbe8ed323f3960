#pragma once
// Saving the dictionary as CSV: the page builds "dictionary.csv" and
// "snippets.csv" itself; this writes both into a folder the user names in a
// save panel, so that either both files are in place or the attempt leaves
// nothing of its own behind. Neither the database nor vocab.json is touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_dialog.h"
#include "util/json.h"

namespace brindor::util {
class Runtime;
}  // namespace brindor::util

namespace brindor::dictionary::csv_export {

inline constexpr size_t kMaxFolderChars = 100;
inline constexpr uint64_t kMaxExportBytes = 16'777'216;

struct ExportFile {
  std::string name;
  std::string text;
  bool operator==(const ExportFile&) const = default;
};
// Each file an object {"name", "text"} or a two-element array [name, text];
// the error says what is wrong with the list.
std::expected<std::vector<ExportFile>, std::string> export_files_from_json(const util::Json& files);

// The status words the page receives.
inline constexpr std::string_view kBadName = "bad_name";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kNotAFolder = "not_a_folder";
inline constexpr std::string_view kWriteFailed = "write_failed";

using Status = std::expected<void, std::string>;

bool valid_export_folder(std::string_view name);
// Exactly "dictionary.csv" and "snippets.csv" (either order), at most 16 MiB together.
Status valid_export_files(const std::vector<ExportFile>& files);
// Writes each file through ".{name}.brindor-{pid}.tmp" in the folder, then
// renames them in order; a folder this call created goes again on failure.
Status write_export_folder(const std::filesystem::path& folder, const std::vector<ExportFile>& files);

// The panel's starting folder: Downloads, else HOME, else an empty path.
std::filesystem::path export_start_folder();

// The command's body: the checks, the save panel on the blocking pool, the
// writing. true when written, false when the panel was cancelled.
std::expected<bool, std::string> dict_export_save(platform::FileDialog& dialog, util::Runtime& runtime,
                                                  std::string_view name, const std::vector<ExportFile>& files,
                                                  const std::filesystem::path& start_folder);

}  // namespace brindor::dictionary::csv_export
