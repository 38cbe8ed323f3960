/*
 * Decides by name, type, place and age which entries of a folder are leftovers, and deletes them.
 * sweep_working_files walks the folder's direct entries and passes over one as soon as a check
 * fails; qualifies asks is_working_file about regular files and is_bundle_folder_name about
 * directories. An entry whose type or time cannot be read stays.
 */
#include "report_intake/working_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "util/utf8.h"
#include "util/uuid.h"

namespace brindor::report_intake::working_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWav = ".wav";
constexpr std::string_view kWavPart = ".wav.part";
constexpr std::string_view kZip = ".zip";
constexpr size_t kStampLength = 16;

bool utf8_name(const std::string& name) { return util::to_valid_utf8(name) == name; }

bool same_folder(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The stamp must make up the entire rest of the name, so a folder with anything after it is kept.
bool is_bundle_folder_name(std::string_view name) {
  for (auto prefix : {kDiagnosticsPrefix, kReportPrefix}) {
    if (name.starts_with(prefix) && is_bundle_stamp(name.substr(prefix.size()))) return true;
  }
  return false;
}

bool qualifies(const fs::path& folder, const fs::path& path, const std::string& name, bool directory) {
  if (directory) return is_bundle_folder_name(name);
  // Names ending in ".wav.part" are accepted only here; is_working_file refuses them.
  return is_working_file(folder, path) || (name.starts_with(kAudioPrefix) && name.ends_with(kWavPart));
}

bool modified_before(const fs::path& path, std::chrono::system_clock::time_point cutoff) {
  struct stat st{};
  // Without a time the entry counts as recent and is kept.
  if (::lstat(path.c_str(), &st) != 0) return false;
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return mtime < cutoff;
}

}  // namespace

const std::string& description_file_name() {
  static const std::string name = std::string(kAudioPrefix) + util::uuid_simple(util::uuid_v4()) + std::string(kWav);
  return name;
}

bool is_bundle_stamp(std::string_view s) {
  if (s.size() != kStampLength) return false;
  for (size_t i = 0; i < kStampLength; ++i) {
    const char c = s[i];
    // Checks shape only: eight digits, a dash at index 8, six digits, Z at index 15.
    // "99999999-999999Z" passes.
    const bool ok = i == 8 ? c == '-' : i == 15 ? c == 'Z' : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool is_working_file(const fs::path& folder, const fs::path& path) {
  const std::string name = path.filename().string();
  if (!utf8_name(name) || name.size() <= 14) return false;
  const bool audio = name.starts_with(kAudioPrefix) && name.ends_with(kWav);
  const bool archive = name.size() > 20 && name.starts_with(kDiagnosticsPrefix) && name.ends_with(kZip);
  if (!audio && !archive) return false;
  // Compared by path elements, without resolving links or ".."; a trailing slash on folder adds an
  // empty element and makes the two differ.
  if (!same_folder(path.parent_path(), folder)) return false;
  return name.find("..") == std::string::npos;
}

void sweep_working_files(const fs::path& folder, std::string_view keep_name,
                         std::chrono::system_clock::time_point cutoff) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    std::error_code kind_ec;
    // Looks at a symbolic link itself, not its target, so links count as neither directory nor
    // regular file and remove_all is not started on one.
    const auto status = entry.symlink_status(kind_ec);
    if (kind_ec) continue;
    const bool directory = fs::is_directory(status);
    if (!directory && !fs::is_regular_file(status)) continue;
    const std::string name = entry.path().filename().string();
    if (!utf8_name(name) || name.find("..") != std::string::npos) continue;
    // Every name starts with the empty string, so without the first test an empty keep_name would
    // keep everything.
    if (!keep_name.empty() && name.starts_with(keep_name)) continue;
    if (!qualifies(folder, entry.path(), name, directory)) continue;
    if (!modified_before(entry.path(), cutoff)) continue;
    std::error_code ignored;
    if (directory) {
      fs::remove_all(entry.path(), ignored);
    } else {
      fs::remove(entry.path(), ignored);
    }
  }
}

}  // namespace brindor::report_intake::working_files
