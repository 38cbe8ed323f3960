#include "updater/installer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "updater/archive_entries.h"
#include "updater/property_list.h"
#include "util/io_kind.h"
#include "util/read_file.h"

namespace brindor::updater::installer {

namespace {

namespace fs = std::filesystem;
using shell::InstallError;
using Kind = shell::InstallError::Kind;

constexpr std::string_view kExecutableKey = "CFBundleExecutable";
constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";
// Entries get absolute paths below staging (no process-wide change of directory), so absolute
// entry paths are refused by archive_entries::entry_names() instead of by the unpacker.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT;
// Only the owner may change what runs: the entries lose their group and world
// write bits, and the folders the install makes itself get this mode.
constexpr mode_t kNotWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kFolderMode = 0755;

std::unexpected<InstallError> io_error(int err, std::string message) {
  return std::unexpected(InstallError{Kind::Io, std::string(util::io_kind_name(err)), std::move(message)});
}
std::unexpected<InstallError> other(std::string message) {
  return std::unexpected(InstallError{Kind::Other, {}, std::move(message)});
}

struct ReadHandle {
  struct archive* a = archive_read_new();
  ~ReadHandle() { archive_read_free(a); }
};
struct WriteHandle {
  struct archive* a = archive_write_disk_new();
  ~WriteHandle() { archive_write_free(a); }
};

// Removes the staging folder unless it was handed over.
struct StagingGuard {
  fs::path path;
  bool keep = false;
  ~StagingGuard() {
    if (keep) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A folder the install makes itself: exactly kFolderMode, whatever the umask.
std::expected<void, InstallError> make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), kFolderMode) != 0 || ::chmod(path.c_str(), kFolderMode) != 0) {
    return io_error(errno, fmt::format("the folder {} could not be made", path.string()));
  }
  return {};
}

// The folders above an entry that the archive does not list itself. Made
// here, the unpacker would give them the umask's mode.
std::expected<void, InstallError> make_parents(const fs::path& staging, const std::vector<std::string>& names) {
  fs::path at = staging;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    at /= names[i];
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return {};  // the tree check has refused what may not stand here
      continue;
    }
    if (errno != ENOENT) return io_error(errno, fmt::format("the folder {} cannot be read", at.string()));
    if (auto made = make_folder(at); !made) return made;
  }
  return {};
}

// The place must resolve, through any link already unpacked, to a place inside staging.
bool inside(const fs::path& root, const fs::path& candidate) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  auto [r, c] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  return r == root.end();
}

std::expected<void, InstallError> unpack(const fs::path& staging, std::string_view bytes, uint64_t unpacked_cap) {
  ReadHandle reader;
  WriteHandle writer;
  archive_read_support_filter_gzip(reader.a);
  archive_read_support_format_tar(reader.a);
  archive_write_disk_set_options(writer.a, kExtractFlags);
  if (archive_read_open_memory(reader.a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return other(fmt::format("the archive does not open: {}", archive_error_string(reader.a)));
  }
  archive_entries::Tree tree(unpacked_cap);
  uint64_t unpacked = 0;
  auto too_large = [&] { return other(fmt::format(fmt::runtime(archive_entries::kTooLarge), unpacked_cap)); };
  struct archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    // As the check reads it: a warning (a name in another character set) still gives the entry.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return other(fmt::format("the archive does not read: {}", archive_error_string(reader.a)));
    }
    // A copy: the entry's own path changes with its new place below.
    const auto raw = archive_entries::entry_path(entry);
    if (!raw) return other("an entry without a path");
    auto names = archive_entries::entry_names(*raw);
    if (!names) return other(std::move(names.error()));
    if (names->empty()) continue;
    // Refuses, among the rest, an entry that declares more than the cap leaves.
    if (auto why = tree.add(*names, entry)) return other(std::move(*why));
    fs::path target = staging;
    for (const auto& name : *names) target /= name;
    if (!inside(staging, target.parent_path())) return other(fmt::format("the entry {} leads out", *raw));
    if (auto parents = make_parents(staging, *names); !parents) return parents;
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~kNotWritableByOthers);
    if (archive_write_header(writer.a, entry) != ARCHIVE_OK) {
      const int err = archive_errno(writer.a);
      std::string message = fmt::format("unpacking {} failed: {}", *raw, archive_error_string(writer.a));
      return err > 0 ? io_error(err, std::move(message)) : other(std::move(message));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rb;
    while ((rb = archive_read_data_block(reader.a, &block, &size, &offset)) == ARCHIVE_OK) {
      if (size > unpacked_cap - unpacked) return too_large();
      unpacked += size;
      if (archive_write_data_block(writer.a, block, size, offset) != ARCHIVE_OK) {
        return io_error(archive_errno(writer.a), fmt::format("writing {} failed", *raw));
      }
    }
    if (rb != ARCHIVE_EOF) return other(fmt::format("the archive does not read: {}", archive_error_string(reader.a)));
    if (archive_write_finish_entry(writer.a) != ARCHIVE_OK) {
      return io_error(archive_errno(writer.a), fmt::format("finishing {} failed", *raw));
    }
  }
  if (archive_write_close(writer.a) != ARCHIVE_OK) return io_error(archive_errno(writer.a), "closing the unpacked tree failed");
  if (auto why = tree.outward_link()) return other(std::move(*why));
  return {};
}

fs::path info_plist_in(const fs::path& tree) {
  return tree / archive_entries::kContentsFolder / archive_entries::kInfoPlistFile;
}

std::expected<fs::path, InstallError> program_in(const fs::path& tree) {
  auto plist = util::read_file(info_plist_in(tree));
  if (!plist) return std::unexpected(InstallError{Kind::BinaryNotFound, {}, "the archive has no Contents/Info.plist"});
  auto top = property_list::read(*plist);
  if (!top) return std::unexpected(InstallError{Kind::BinaryNotFound, {}, "the Info.plist does not read: " + top.error()});
  auto name = top->strings.find(std::string(kExecutableKey));
  if (name == top->strings.end() || name->second.empty() || name->second.find('/') != std::string::npos ||
      name->second == "." || name->second == "..") {
    return std::unexpected(InstallError{Kind::BinaryNotFound, {}, "the Info.plist names no program"});
  }
  // The folder names inside an update archive are fixed by the archives the update feed serves.
  const fs::path program = tree / archive_entries::kContentsFolder / "MacOS" / name->second;
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return std::unexpected(InstallError{Kind::BinaryNotFound, {}, fmt::format("{} is not an executable file", program.string())});
  }
  return program;
}

// The folder the install replaces: absent, an empty folder, or an install of
// this program (its Contents/Info.plist names our identifier). Anything else
// may be the user's and is never removed. A link is judged by the folder it
// names; the exchange then replaces the link alone.
std::expected<void, InstallError> replaceable(const fs::path& target, std::string_view bundle_id) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return io_error(errno, fmt::format("the install folder {} cannot be read", target.string()));
  }
  auto refuse = [&](std::string_view why) {
    return std::unexpected(InstallError{
        Kind::Other, {}, fmt::format("{} {}, so the install leaves it alone", target.string(), why)});
  };
  if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
  std::error_code ec;
  if (fs::is_empty(target, ec) && !ec) return {};
  auto plist = util::read_file(info_plist_in(target));
  if (!plist) return refuse("holds no install of this program (no Contents/Info.plist)");
  auto top = property_list::read(*plist);
  if (!top) return refuse("holds no install of this program (its Info.plist does not read)");
  auto identifier = top->strings.find(std::string(kIdentifierKey));
  if (identifier == top->strings.end() || identifier->second != bundle_id) {
    return refuse("holds another application, not an install of this program");
  }
  return {};
}

}  // namespace

std::expected<fs::path, InstallError> installed_program(const fs::path& install_dir) { return program_in(install_dir); }

std::expected<void, InstallError> install_archive(const fs::path& install_dir, std::string_view archive,
                                                  const InstallOptions& options) {
  fs::path named = install_dir.lexically_normal();
  if (!named.empty() && named.filename().empty()) named = named.parent_path();  // "/opt/Brindor/"
  if (named.empty() || named.filename().empty() || named.filename() == "." || named.filename() == "..") {
    return std::unexpected(InstallError{Kind::ExtractPath, {}, "no install folder is set"});
  }
  std::error_code ec;
  // A path without links, so the unpacker's link checks only ever meet links of the archive.
  const fs::path parent = fs::canonical(named.parent_path().empty() ? fs::path(".") : named.parent_path(), ec);
  if (ec) return io_error(ec.value(), fmt::format("the install folder's parent {} is not there", install_dir.string()));
  const fs::path target = parent / named.filename();
  if (auto ours = replaceable(target, options.bundle_id); !ours) return std::unexpected(ours.error());
  StagingGuard staging{parent / fmt::format(".{}.staging-{}", target.filename().string(), ::getpid())};
  fs::remove_all(staging.path, ec);
  // The staging folder becomes the installed folder.
  if (auto made = make_folder(staging.path); !made) return made;
  if (auto unpacked = unpack(staging.path, archive, options.unpacked_cap); !unpacked) return unpacked;
  if (auto program = program_in(staging.path); !program) return std::unexpected(program.error());

  if (!fs::exists(fs::symlink_status(target, ec))) {
    if (::rename(staging.path.c_str(), target.c_str()) != 0) return io_error(errno, "moving the new tree in failed");
    staging.keep = true;
    return {};
  }
  if (::renameat2(AT_FDCWD, staging.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    return io_error(errno, fmt::format("exchanging {} with the new tree failed", target.string()));
  }
  // Staging now holds the old tree; its guard removes it.
  return {};
}

}  // namespace brindor::updater::installer
