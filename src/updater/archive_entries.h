#pragma once
// The rules every entry of an update archive meets, in one place for the
// check before an archive is kept and for the installer, so that an archive
// the check accepts is one the installer can unpack.
//
//   auto names = archive_entries::entry_names(raw_path);   // where it lands below the install folder
//   archive_entries::Tree tree;
//   if (auto why = tree.add(*names, entry)) refuse(*why);   // per entry, in archive order
//   if (auto why = tree.outward_link()) refuse(*why);       // after the last entry
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive_entry;

namespace brindor::updater::archive_entries {

inline constexpr std::string_view kClimbs =
    "an entry path climbs with .., which the plugin would write outside its extraction directory";

// As many bytes as four of the largest archive a download takes: the check
// refuses an archive whose entries declare more, the installer stops there.
inline constexpr uint64_t kUnpackedCap = 4ull * 512 * 1024 * 1024;
inline constexpr std::string_view kTooLarge = "the archive unpacks to more than {} bytes";

// Where the installer reads the Info.plist below the install folder. The
// check takes the entry of exactly these names, letter case included, so an
// archive it keeps is one the installer finds the Info.plist in.
inline constexpr std::string_view kContentsFolder = "Contents";
inline constexpr std::string_view kInfoPlistFile = "Info.plist";
// Two entries on the Info.plist, in any letter case: which one the installer
// would keep is not what the check read.
inline constexpr std::string_view kAmbiguous = "ambiguous: more than one entry lands on Contents/Info.plist";

// The entry's path as bytes: the stored form, else its UTF-8 form; none when it has neither.
std::optional<std::string> entry_path(struct archive_entry* entry);

// The entry's names below the install folder: its path taken apart at "/",
// empty and "." components left out, then the first name (the <App>.app
// folder) dropped. Empty for the top folder itself. An absolute path or a
// ".." below the first name is refused with the rule's message.
std::expected<std::vector<std::string>, std::string> entry_names(std::string_view path);

// The entries seen so far, as the unpacked tree will hold them.
class Tree {
 public:
  explicit Tree(uint64_t unpacked_cap = kUnpackedCap) : unpacked_cap_(unpacked_cap) {}
  // Refuses hard links, FIFOs, device nodes, set-user-id and set-group-id
  // files, entries that would land below a file or a symbolic link, a second
  // entry on Contents/Info.plist, and the entry whose declared size takes the
  // archive past the unpacked-size cap.
  std::optional<std::string> add(const std::vector<std::string>& names, struct archive_entry* entry);
  // After the last entry: the first symbolic link whose target leads outside the
  // tree, through the links it passes, or that is empty or loops.
  std::optional<std::string> outward_link() const;
  // A regular file its owner may run, as the last entry of that path left it.
  bool is_executable_file(const std::vector<std::string>& names) const;

 private:
  enum class Kind { Folder, File, Link };
  uint64_t unpacked_cap_;
  uint64_t declared_ = 0;  // the sizes the entries so far declare
  bool info_plist_seen_ = false;
  std::map<std::vector<std::string>, Kind> kinds_;
  std::map<std::vector<std::string>, std::string> links_;  // where each link points
  std::map<std::vector<std::string>, bool> runnable_;      // files: the owner's execute bit
};

}  // namespace brindor::updater::archive_entries
