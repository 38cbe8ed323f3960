#include "updater/installer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "updater/property_list.h"
#include "util/io_kind.h"
#include "util/read_file.h"

namespace brindor::updater::installer {

namespace {

namespace fs = std::filesystem;
using shell::InstallError;
using Kind = shell::InstallError::Kind;

constexpr std::string_view kExecutableKey = "CFBundleExecutable";
// Entries get absolute paths below staging (no process-wide change of directory), so absolute
// entry paths are refused by relative_path() instead of by the unpacker.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT;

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

// The entry's path below the dropped first component; none for the top folder itself.
std::expected<std::optional<std::string>, InstallError> relative_path(const char* raw) {
  if (!raw) return other("an entry without a path");
  std::string_view path(raw);
  if (path.starts_with('/')) return other(fmt::format("the entry {} is absolute", path));
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (!parts.empty()) parts.erase(parts.begin());
  std::string out;
  for (auto part : parts) {
    if (part == "..") return other(fmt::format("the entry {} climbs out", raw));
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(out));
}

// A hard link's target must resolve, through any link already unpacked, to a place inside staging.
bool inside(const fs::path& root, const fs::path& candidate) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  auto [r, c] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  return r == root.end();
}

std::expected<void, InstallError> unpack(const fs::path& staging, std::string_view bytes) {
  ReadHandle reader;
  WriteHandle writer;
  archive_read_support_filter_gzip(reader.a);
  archive_read_support_format_tar(reader.a);
  archive_write_disk_set_options(writer.a, kExtractFlags);
  if (archive_read_open_memory(reader.a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return other(fmt::format("the archive does not open: {}", archive_error_string(reader.a)));
  }
  struct archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return other(fmt::format("the archive does not read: {}", archive_error_string(reader.a)));
    auto rel = relative_path(archive_entry_pathname(entry));
    if (!rel) return std::unexpected(rel.error());
    if (!*rel) continue;
    const fs::path target = staging / **rel;
    if (!inside(staging, target.parent_path())) return other(fmt::format("the entry {} leads out", **rel));
    archive_entry_set_pathname(entry, target.c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      auto link_rel = relative_path(link);
      if (!link_rel) return std::unexpected(link_rel.error());
      if (!*link_rel || !inside(staging, staging / **link_rel)) return other(fmt::format("the hard link {} leads out", link));
      archive_entry_set_hardlink(entry, (staging / **link_rel).c_str());
    }
    if (archive_write_header(writer.a, entry) != ARCHIVE_OK) {
      const int err = archive_errno(writer.a);
      std::string message = fmt::format("unpacking {} failed: {}", **rel, archive_error_string(writer.a));
      return err > 0 ? io_error(err, std::move(message)) : other(std::move(message));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rb;
    while ((rb = archive_read_data_block(reader.a, &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(writer.a, block, size, offset) != ARCHIVE_OK) {
        return io_error(archive_errno(writer.a), fmt::format("writing {} failed", **rel));
      }
    }
    if (rb != ARCHIVE_EOF) return other(fmt::format("the archive does not read: {}", archive_error_string(reader.a)));
    if (archive_write_finish_entry(writer.a) != ARCHIVE_OK) {
      return io_error(archive_errno(writer.a), fmt::format("finishing {} failed", **rel));
    }
  }
  if (archive_write_close(writer.a) != ARCHIVE_OK) return io_error(archive_errno(writer.a), "closing the unpacked tree failed");
  return {};
}

std::expected<fs::path, InstallError> program_in(const fs::path& tree) {
  auto plist = util::read_file(tree / "Contents" / "Info.plist");
  if (!plist) return std::unexpected(InstallError{Kind::BinaryNotFound, {}, "the archive has no Contents/Info.plist"});
  auto top = property_list::read(*plist);
  if (!top) return std::unexpected(InstallError{Kind::BinaryNotFound, {}, "the Info.plist does not read: " + top.error()});
  auto name = top->strings.find(std::string(kExecutableKey));
  if (name == top->strings.end() || name->second.empty() || name->second.find('/') != std::string::npos ||
      name->second == "." || name->second == "..") {
    return std::unexpected(InstallError{Kind::BinaryNotFound, {}, "the Info.plist names no program"});
  }
  const fs::path program = tree / "Contents" / "MacOS" / name->second;
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return std::unexpected(InstallError{Kind::BinaryNotFound, {}, fmt::format("{} is not an executable file", program.string())});
  }
  return program;
}

}  // namespace

std::expected<fs::path, InstallError> installed_program(const fs::path& install_dir) { return program_in(install_dir); }

std::expected<void, InstallError> install_archive(const fs::path& install_dir, std::string_view archive) {
  if (install_dir.empty()) return std::unexpected(InstallError{Kind::ExtractPath, {}, "no install folder is set"});
  std::error_code ec;
  // A path without links, so the unpacker's link checks only ever meet links of the archive.
  const fs::path parent = fs::canonical(install_dir.lexically_normal().parent_path(), ec);
  if (ec) return io_error(ec.value(), fmt::format("the install folder's parent {} is not there", install_dir.string()));
  const fs::path target = parent / install_dir.lexically_normal().filename();
  StagingGuard staging{parent / fmt::format(".{}.staging-{}", target.filename().string(), ::getpid())};
  fs::remove_all(staging.path, ec);
  if (!fs::create_directory(staging.path, ec) || ec) {
    return io_error(ec ? ec.value() : EEXIST, fmt::format("the staging folder {} could not be made", staging.path.string()));
  }
  if (auto unpacked = unpack(staging.path, archive); !unpacked) return unpacked;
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
