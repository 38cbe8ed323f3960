/*
 * Checks the entries of an update archive one by one and keeps a model of the tree they would
 * unpack to. entry_path and entry_names turn an entry into names, which Tree::add tests against
 * the kinds and sizes recorded so far. outward_link has to wait for the last entry, because a
 * later one can add or replace a link that an earlier one passes through. A refusal may leave the
 * tree partly changed, so a Tree is of use only while no add has been refused.
 */
#include "updater/archive_entries.h"

#include <sys/stat.h>

#include <algorithm>

#include <archive_entry.h>
#include <fmt/format.h>

#include "util/utf8.h"

namespace brindor::updater::archive_entries {

namespace {

constexpr std::string_view kAbsolute = "the entry path {} is absolute, which the installer refuses";
constexpr std::string_view kHardLink = "{} is a hard link, which the installer refuses";
constexpr std::string_view kSpecial = "{} is a FIFO, a device node or a socket, which the installer refuses";
constexpr std::string_view kPrivileged = "{} is set-user-id or set-group-id, which the installer refuses";
constexpr std::string_view kUnknownKind = "{} is of a kind the installer does not unpack";
constexpr std::string_view kBelow = "{} lies below a file or a symbolic link";
constexpr std::string_view kFolderAndFile = "{} is both a folder and not a folder";
constexpr std::string_view kOutward = "the symbolic link {} leads outside the application folder, or nowhere";
// As many links as the kernel follows on one path.
constexpr int kMaxLinkDepth = 40;

// The views point into the caller's path, which must outlive them. ".." is kept for the callers to
// judge.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

std::string shown(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '/';
    out += n;
  }
  return util::to_valid_utf8(out);
}

using Names = std::vector<std::string>;

bool same_ascii_letters(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// contents/INFO.PLIST matches, Contents/Resources/Info.plist does not.
bool lands_on_info_plist(const Names& names) {
  return names.size() == 2 && same_ascii_letters(names[0], kContentsFolder) && same_ascii_letters(names[1], kInfoPlistFile);
}

// Where `target` leads from the folder `at`, following the links it passes; none when it leaves the tree.
std::optional<Names> resolve(const std::map<Names, std::string>& links, Names at, std::string_view target, int depth) {
  // The depth test also ends loops: a link to itself calls resolve again with depth 1, 2 and so on
  // until 41 gives none.
  if (target.empty() || target.starts_with('/') || depth > kMaxLinkDepth) return std::nullopt;
  for (auto part : parts_of(target)) {
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    auto link = links.find(at);
    if (link == links.end()) continue;
    // A link's target counts from the folder holding the link, so the link's own name comes off
    // first. With Versions/Current pointing to A, the target Versions/Current/lib leads to
    // Versions/A/lib; a later ".." climbs from there, not from the link.
    at.pop_back();
    auto through = resolve(links, std::move(at), link->second, depth + 1);
    if (!through) return std::nullopt;
    at = std::move(*through);
  }
  return at;
}

}  // namespace

std::optional<std::string> entry_path(struct archive_entry* entry) {
  if (const char* raw = archive_entry_pathname(entry)) return std::string(raw);
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> entry_names(std::string_view path) {
  if (path.starts_with('/')) return std::unexpected(fmt::format(fmt::runtime(kAbsolute), util::to_valid_utf8(path)));
  auto parts = parts_of(path);
  std::vector<std::string> out;
  // Starts at 1 to drop the first name: App.app/Contents/./Info.plist gives Contents and
  // Info.plist.
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "..") return std::unexpected(std::string(kClimbs));
    out.emplace_back(parts[i]);
  }
  return out;
}

std::optional<std::string> Tree::add(const std::vector<std::string>& names, struct archive_entry* entry) {
  if (names.empty()) return std::nullopt;  // the top folder: the install folder itself
  auto refuse = [&](std::string_view format) { return fmt::format(fmt::runtime(format), shown(names)); };
  const auto type = archive_entry_filetype(entry);
  const auto mode = archive_entry_mode(entry);
  if (archive_entry_hardlink(entry) != nullptr) return refuse(kHardLink);
  if (type == AE_IFIFO || type == AE_IFCHR || type == AE_IFBLK || type == AE_IFSOCK) return refuse(kSpecial);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return refuse(kUnknownKind);
  if ((mode & S_ISUID) != 0 || (type != AE_IFDIR && (mode & S_ISGID) != 0)) return refuse(kPrivileged);
  if (lands_on_info_plist(names)) {
    if (info_plist_seen_) return std::string(kAmbiguous);
    info_plist_seen_ = true;
  }
  const la_int64_t size = archive_entry_size(entry);
  if (size > 0) {
    // Subtracting from the cap avoids an overflowing sum, and declared_ never exceeds the cap.
    // With a cap of 100 and 60 declared, 40 passes and 41 is refused.
    if (static_cast<uint64_t>(size) > unpacked_cap_ - declared_) return fmt::format(fmt::runtime(kTooLarge), unpacked_cap_);
    declared_ += static_cast<uint64_t>(size);
  }

  Names prefix;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    prefix.push_back(names[i]);
    // Parents the archive has not listed are recorded as folders. One already known as a link is
    // refused, so nothing lands through a link.
    auto [at, fresh] = kinds_.try_emplace(prefix, Kind::Folder);
    if (!fresh && at->second != Kind::Folder) return refuse(kBelow);
  }
  const Kind kind = type == AE_IFDIR ? Kind::Folder : type == AE_IFLNK ? Kind::Link : Kind::File;
  auto [at, fresh] = kinds_.try_emplace(names, kind);
  if (!fresh && (at->second == Kind::Folder) != (kind == Kind::Folder)) return refuse(kFolderAndFile);
  // try_emplace keeps an existing value, so the later entry's kind is written here; a file may
  // replace a link and the reverse. The branches below clear what the earlier entry left in the
  // other maps.
  at->second = kind;
  if (kind == Kind::File) {
    runnable_[names] = (mode & S_IXUSR) != 0;
  } else {
    runnable_.erase(names);
  }
  if (kind == Kind::Link) {
    const char* target = archive_entry_symlink(entry);
    links_[names] = target ? target : "";
  } else {
    links_.erase(names);
  }
  return std::nullopt;
}

std::optional<std::string> Tree::outward_link() const {
  for (const auto& [names, target] : links_) {
    // add records no empty names, so there is a last name to take off.
    Names folder(names.begin(), names.end() - 1);
    if (!resolve(links_, std::move(folder), target, 0)) return fmt::format(fmt::runtime(kOutward), shown(names));
  }
  return std::nullopt;
}

// Links and folders are not in runnable_, so a link to an executable file gives false.
bool Tree::is_executable_file(const std::vector<std::string>& names) const {
  auto it = runnable_.find(names);
  return it != runnable_.end() && it->second;
}

}  // namespace brindor::updater::archive_entries
