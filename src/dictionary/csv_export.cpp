/*
 * Checks the two CSV texts and a folder name, asks for a place through the save panel, and writes
 * both files there. dict_export_save refuses bad input before the panel opens, then hands the
 * chosen path to write_export_folder. That function writes a temporary file for each text first
 * and starts renaming only once both are complete, while an Undo records what has to go if a step
 * fails. Callers receive a short status word; the system's own error text goes to the log only.
 */
#include "dictionary/csv_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/text.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brindor::dictionary::csv_export {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindor::dictionary::export";
// This and the five lines below pass through fmt::runtime, which skips the compile-time check of
// placeholders; each use supplies exactly one argument.
constexpr std::string_view kPanelDidNotFinish = "dict export: the save panel did not finish: {}";
constexpr std::string_view kFolderUnreadable = "dict export: folder unreadable: {}";
constexpr std::string_view kFolderNotCreated = "dict export: folder not created: {}";
constexpr std::string_view kWriteFailedLine = "dict export: write failed: {}";
constexpr std::string_view kRenameFailed = "dict export: rename failed: {}";
constexpr std::string_view kNotReplaced = "dict export: {} is not a regular file; it was not replaced";
constexpr std::string_view kDictionaryCsv = "dictionary.csv";
constexpr std::string_view kSnippetsCsv = "snippets.csv";
constexpr std::string_view kManageWindow = "manage";

// The unexpected value converts both to Status and to the std::expected<bool, std::string> of
// dict_export_save, so both kinds of function can return it.
std::unexpected<std::string> status(std::string_view word) { return std::unexpected(std::string(word)); }

// The code points of valid UTF-8 (texts from JSON always are).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the sequence length. For "é" (C3 A9), C3 is below E0, so len is 2;
    // its low bits give 3, and (3 << 6) | 0x29 makes U+00E9.
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Covers DEL and the C1 range (127 to 159) as well as the characters below the space.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

fs::path temp_path(const fs::path& folder, std::string_view name) {
  // The temporary file sits in the target folder itself, so the later rename stays within one file
  // system. For process 4242 the name is ".dictionary.csv.brindor-4242.tmp".
  return folder / fmt::format(".{}.brindor-{}.tmp", name, ::getpid());
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

std::string os_text(int err) { return std::strerror(err); }

// Creates the file new, writes it whole and flushes its data; the errno of the first failure.
std::optional<int> write_new(const fs::path& path, std::string_view text) {
  // O_EXCL makes an existing entry, even a link, fail with EEXIST instead of being overwritten;
  // write_export_folder relies on that code to leave such an entry alone.
  util::UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (!fd) return errno;
  for (size_t done = 0; done < text.size();) {
    // A write may take only part of the text, so the loop continues from what was accepted; an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  // Flushed before the caller renames, so a final name is not given to data that has yet to reach
  // the disk.
  if (::fdatasync(fd.get()) != 0) return errno;
  return std::nullopt;
}

// What one export made, so a failure can take it back.
struct Undo {
  fs::path folder;
  bool created_folder = false;
  std::vector<fs::path> temps;

  void remove_temps() {
    for (const auto& t : temps) remove_quietly(t);
    temps.clear();
  }
  // Only an empty folder goes.
  void remove_folder() {
    // rmdir fails on a folder that still has entries, so the temporary files must be removed
    // before this is called.
    if (created_folder) ::rmdir(folder.c_str());
  }
};

}  // namespace

std::expected<std::vector<ExportFile>, std::string> export_files_from_json(const util::Json& files) {
  if (!files.is_array()) return std::unexpected(std::string("expected a list of ExportFile"));
  std::vector<ExportFile> out;
  for (const auto& f : files) {
    if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string()) {
      out.push_back({f[0].get<std::string>(), f[1].get<std::string>()});
      continue;
    }
    if (!f.is_object()) return std::unexpected(std::string("expected a list of ExportFile"));
    auto name = f.find("name");
    auto text = f.find("text");
    if (name == f.end() || text == f.end() || !name->is_string() || !text->is_string()) {
      return std::unexpected(std::string("expected a list of ExportFile with texts `name` and `text`"));
    }
    out.push_back({name->get<std::string>(), text->get<std::string>()});
  }
  return out;
}

bool valid_export_folder(std::string_view name) {
  // points.front() below needs at least one code point, so this test must stay ahead of it.
  if (util::is_blank(name)) return false;
  const auto points = code_points(name);
  // The limit counts code points, not bytes: 100 times "é" is 200 bytes and still passes.
  if (points.size() > kMaxFolderChars) return false;
  if (points.front() == U'.') return false;
  return std::ranges::none_of(points, [](char32_t c) { return c == U'/' || c == U':' || is_control(c); });
}

Status valid_export_files(const std::vector<ExportFile>& files) {
  std::vector<std::string_view> names;
  for (const auto& f : files) names.push_back(f.name);
  // Sorting lets one comparison accept either order and also catches duplicates: two entries named
  // "dictionary.csv" fail at names[1].
  std::ranges::sort(names);
  if (names.size() != 2 || names[0] != kDictionaryCsv || names[1] != kSnippetsCsv) return status(kBadName);
  // Both indexes exist because the size was checked above. A total of exactly 16,777,216 bytes
  // passes; one more is too large.
  const uint64_t total = uint64_t(files[0].text.size()) + uint64_t(files[1].text.size());
  if (total > kMaxExportBytes) return status(kTooLarge);
  return {};
}

Status write_export_folder(const fs::path& folder, const std::vector<ExportFile>& files) {
  if (auto valid = valid_export_files(files); !valid) return valid;
  // Asked before anything is created, so a refused place is left untouched.
  if (auto refusal = core::paths::export_refusal(folder / kDictionaryCsv)) {
    util::log::warn(kTarget, "{}", core::paths::refusal_text(*refusal, folder));
    return status(kWriteFailed);
  }
  Undo undo{folder, false, {}};
  struct stat st{};
  // lstat does not follow links, so a link that points to a folder is answered with kNotAFolder
  // too.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return status(kNotAFolder);
  } else if (errno == ENOENT) {
    // Creates the last level only; a missing parent makes this fail.
    if (::mkdir(folder.c_str(), 0777) != 0) {
      util::log::warn(kTarget, fmt::runtime(kFolderNotCreated), os_text(errno));
      return status(kWriteFailed);
    }
    // Set only after mkdir succeeded, so a folder that was there before is never removed by the
    // undo.
    undo.created_folder = true;
  } else {
    util::log::warn(kTarget, fmt::runtime(kFolderUnreadable), os_text(errno));
    return status(kWriteFailed);
  }

  // Only a file (or a link, which the rename replaces) is replaced: a device
  // or a pipe under a file's name is the user's and stays.
  for (const auto& f : files) {
    struct stat target{};
    const fs::path path = folder / f.name;
    if (::lstat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) {
      util::log::warn(kTarget, fmt::runtime(kNotReplaced), path.string());
      undo.remove_folder();
      return status(kWriteFailed);
    }
  }

  // Both texts are on disk before the first rename, so a full disk shows up while the existing
  // files are still intact.
  for (const auto& f : files) {
    const fs::path temp = temp_path(folder, f.name);
    const auto failed = write_new(temp, f.text);
    if (!failed) {
      undo.temps.push_back(temp);
      continue;
    }
    util::log::warn(kTarget, fmt::runtime(kWriteFailedLine), os_text(*failed));
    // An existing temporary file belongs to someone else: it stays.
    if (*failed != EEXIST) remove_quietly(temp);
    undo.remove_temps();
    undo.remove_folder();
    return status(kWriteFailed);
  }

  std::vector<fs::path> renamed;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path final_path = folder / files[i].name;
    // temps[i] belongs to files[i], since the loop above either added one entry per file or
    // returned. The rename replaces an existing file in a single step.
    if (::rename(undo.temps[i].c_str(), final_path.c_str()) == 0) {
      renamed.push_back(final_path);
      continue;
    }
    util::log::warn(kTarget, fmt::runtime(kRenameFailed), os_text(errno));
    // In a folder made by this call the finished files go as well, otherwise the rmdir below would
    // find it occupied.
    if (undo.created_folder) {
      for (const auto& r : renamed) remove_quietly(r);
    }
    // Starts at i because the earlier temporary files have already been renamed away.
    for (size_t k = i; k < undo.temps.size(); ++k) remove_quietly(undo.temps[k]);
    undo.temps.clear();
    undo.remove_folder();
    return status(kWriteFailed);
  }
  return {};
}

fs::path export_start_folder() {
  if (auto downloads = core::paths::downloads_dir()) return *downloads;
  const char* home = std::getenv("HOME");
  if (home == nullptr || !util::is_valid_utf8(home)) return {};
  return fs::path(home);
}

std::expected<bool, std::string> dict_export_save(platform::FileDialog& dialog, util::Runtime& runtime,
                                                  std::string_view name, const std::vector<ExportFile>& files,
                                                  const fs::path& start_folder) {
  if (!valid_export_folder(name)) return status(kBadName);
  if (auto valid = valid_export_files(files); !valid) return std::unexpected(valid.error());
  // The chosen path names a folder, so the panel offers no file filter.
  platform::SavePanelRequest request{start_folder, std::string(name), platform::FileFilter{},
                                     std::string(kManageWindow)};
  platform::PanelAnswer answer;
  try {
    // get() blocks until the panel has answered, so the captured reference to dialog stays valid.
    // An exception from the call becomes a PanelFailed and takes the same path as a failure the
    // panel reports.
    answer = runtime.run_blocking([&dialog, request] { return dialog.save(request); }).get();
  } catch (const std::exception& e) {
    answer = platform::PanelFailed{e.what()};
  }
  if (const auto* failed = std::get_if<platform::PanelFailed>(&answer)) {
    util::log::warn(kTarget, fmt::runtime(kPanelDidNotFinish), failed->message);
    return status(kWriteFailed);
  }
  const auto* chosen = std::get_if<platform::PanelChosen>(&answer);
  // An answer that is neither a failure nor a choice counts as cancelled: false, not an error.
  if (chosen == nullptr) return false;
  const auto folder = platform::local_path_of(chosen->location);
  if (!folder) return false;
  if (auto written = write_export_folder(*folder, files); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace brindor::dictionary::csv_export
