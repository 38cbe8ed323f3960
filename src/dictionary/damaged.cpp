#include "dictionary/damaged.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "dictionary/wal_log.h"
#include "util/read_file.h"

namespace brindor::dictionary::damaged {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kFiles = {"", "-wal", "-shm"};
constexpr std::string_view kFolderPrefix = "damaged-";
constexpr std::string_view kDbPrefix = "dictionary: ";
constexpr std::string_view kMalformed = "malformed";
constexpr int kMaxTries = 100;

// The shared-memory index starts with two copies of a 48-byte header.
constexpr size_t kIndexHeader = 48;

fs::path with_suffix(const fs::path& db_file, std::string_view suffix) {
  return fs::path(db_file.native() + std::string(suffix));
}

enum class Entry { None, File, Folder, Other };

Entry entry_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Entry::None;
  if (S_ISREG(st.st_mode)) return Entry::File;
  if (S_ISDIR(st.st_mode)) return Entry::Folder;
  return Entry::Other;
}

uint32_t native(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Sum {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  bool operator==(const Sum&) const = default;
};

Sum native_checksum(const uint8_t* data, size_t length) {
  Sum sum;
  for (size_t i = 0; i + 8 <= length; i += 8) {
    sum.s1 += native(data + i) + sum.s2;
    sum.s2 += native(data + i + 4) + sum.s1;
  }
  return sum;
}

// Whether a frame of this log past `from` marks a commit: committed frames
// beyond a break in the chain, which opening drops.
bool commit_after(const uint8_t* log, size_t size, size_t from, size_t frame, const uint8_t* salts) {
  for (size_t at = from; at + frame <= size; at += frame) {
    if (std::memcmp(log + at + 8, salts, 8) == 0 && wal_log::big_endian(log + at + 4) != 0) return true;
  }
  return false;
}

// The last committed frame the index recorded for a log with these salts;
// none when the index is missing, torn or of another log.
std::optional<uint32_t> indexed_frames(const fs::path& shm_file, const uint8_t* salts) {
  auto bytes = util::read_file(shm_file);
  if (!bytes || bytes->size() < 2 * kIndexHeader) return std::nullopt;
  const auto* h = reinterpret_cast<const uint8_t*>(bytes->data());
  if (std::memcmp(h, h + kIndexHeader, kIndexHeader) != 0) return std::nullopt;
  if (native(h) != wal_log::kVersion || h[12] != 1) return std::nullopt;
  if (native_checksum(h, 40) != Sum{native(h + 40), native(h + 44)}) return std::nullopt;
  if (std::memcmp(h + 32, salts, 8) != 0) return std::nullopt;
  return native(h + 16);
}

// Why the log file itself holds changes that opening would drop.
std::optional<std::string> wal_damage(const fs::path& db_file) {
  const fs::path wal = with_suffix(db_file, "-wal");
  const Entry entry = entry_of(wal);
  if (entry == Entry::Folder) return std::string("a folder stands in its place");
  if (entry != Entry::File) return std::nullopt;
  auto bytes = util::read_file(wal);
  if (!bytes) return fmt::format("it cannot be read: {}", std::strerror(bytes.error()));
  if (bytes->empty()) return std::nullopt;
  auto chain = wal_log::read(*bytes);
  if (!chain) return chain.error();
  const uint8_t* salts = chain->salts.data();
  if (auto indexed = indexed_frames(with_suffix(db_file, "-shm"), salts)) {
    if (*indexed > chain->committed) {
      return fmt::format("it holds {} of the {} committed frames its index recorded", chain->committed, *indexed);
    }
    return std::nullopt;
  }
  // Without a usable index (a power cut leaves it stale or zeroed) nothing
  // says how far the log had committed. Frames past the chain after its last
  // commit are a write that never committed; only a commit of this log past
  // the break shows committed frames lost (frames of an earlier log carry
  // other salts).
  const auto* log = reinterpret_cast<const uint8_t*>(bytes->data());
  const size_t frame = chain->frame_size();
  if (chain->end < bytes->size() && commit_after(log, bytes->size(), chain->end + frame, frame, salts)) {
    return fmt::format("frame {} breaks the chain before a later commit, after {} whole ones", chain->chained + 1,
                       chain->chained);
  }
  return std::nullopt;
}

}  // namespace

bool has_log(const fs::path& db_file) {
  const Entry entry = entry_of(with_suffix(db_file, "-wal"));
  return entry == Entry::File || entry == Entry::Folder || entry_of(with_suffix(db_file, "-shm")) == Entry::Folder;
}

std::optional<std::string> log_damage(const fs::path& db_file) {
  if (auto why = wal_damage(db_file)) return why;
  if (entry_of(with_suffix(db_file, "-shm")) == Entry::Folder) return std::string("a folder stands in its index's place");
  return std::nullopt;
}

std::expected<void, std::string> remove_log_folders(const fs::path& db_file) {
  for (auto suffix : {"-wal", "-shm"}) {
    const fs::path folder = with_suffix(db_file, suffix);
    if (entry_of(folder) != Entry::Folder) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", folder.filename().string(), ec.message()));
  }
  return {};
}

bool is_damage(const OpenError& error) {
  if (error.kind != OpenError::Kind::Unhealthy) return false;
  // A problem the integrity check reported comes as its own line.
  if (!std::string_view(error.text).starts_with(kDbPrefix)) return true;
  const std::string_view text(error.text);
  return text.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string_view::npos ||
         text.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string_view::npos ||
         text.find(kMalformed) != std::string_view::npos;
}

namespace {

// Whether two files hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size_a = fs::file_size(a, ec);
  if (ec) return false;
  const auto size_b = fs::file_size(b, ec);
  if (ec || size_a != size_b) return false;
  auto bytes_a = util::read_file(a);
  auto bytes_b = util::read_file(b);
  return bytes_a && bytes_b && *bytes_a == *bytes_b;
}

bool same_entry(const fs::path& a, const fs::path& b);

// Whether two folders hold the same names, each the same entry.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto names = [](const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      out.insert(it->path().filename().string());
    }
    return out;
  };
  const auto in_a = names(a);
  if (in_a != names(b)) return false;
  return std::all_of(in_a.begin(), in_a.end(), [&](const std::string& name) { return same_entry(a / name, b / name); });
}

// Absent in both, two files of the same bytes, or two folders alike.
bool same_entry(const fs::path& a, const fs::path& b) {
  const Entry entry = entry_of(a);
  if (entry != entry_of(b)) return false;
  if (entry == Entry::File) return same_bytes(a, b);
  if (entry == Entry::Folder) return same_folder(a, b);
  return entry == Entry::None;
}

// An earlier copy of exactly the files there now: the same ones present, each byte for byte.
std::optional<fs::path> earlier_copy(const Paths& paths) {
  std::error_code ec;
  fs::directory_iterator it(paths.dict_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kFolderPrefix) || fs::is_symlink(it->path())) continue;
    const bool same = std::all_of(kFiles.begin(), kFiles.end(), [&](std::string_view suffix) {
      const fs::path from = with_suffix(paths.db_file, suffix);
      return same_entry(from, it->path() / from.filename());
    });
    if (same) return it->path();
  }
  return std::nullopt;
}

// A folder of its own: never one an earlier copy made.
std::expected<fs::path, std::string> new_folder(const fs::path& dict_dir, int64_t now_ms) {
  for (int n = 0; n < kMaxTries; ++n) {
    const fs::path folder =
        dict_dir / (n == 0 ? fmt::format("damaged-{}", now_ms) : fmt::format("damaged-{}-{}", now_ms, n));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  }
  return std::unexpected(std::string("no free name for the copy"));
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

std::expected<Aside, std::string> keep_aside(const Paths& paths, int64_t now_ms) {
  if (auto earlier = earlier_copy(paths)) return Aside{std::move(*earlier), false};
  auto folder = new_folder(paths.dict_dir, now_ms);
  if (!folder) return std::unexpected(folder.error());
  for (auto suffix : kFiles) {
    const fs::path from = with_suffix(paths.db_file, suffix);
    const Entry entry = entry_of(from);
    if (entry != Entry::File && entry != Entry::Folder) continue;
    std::error_code ec;
    if (entry == Entry::File) {
      fs::copy_file(from, *folder / from.filename(), fs::copy_options::none, ec);
    } else {
      fs::copy(from, *folder / from.filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
    if (ec) {
      remove_folder(*folder);
      return std::unexpected(fmt::format("{}: {}", from.filename().string(), ec.message()));
    }
  }
  return Aside{std::move(*folder), true};
}

void drop(const Aside& aside) {
  if (aside.made) remove_folder(aside.folder);
}

std::expected<void, std::string> remove_logs(const Paths& paths) {
  if (auto folders = remove_log_folders(paths.db_file); !folders) return folders;
  for (auto suffix : {"-wal", "-shm"}) {
    const fs::path file = with_suffix(paths.db_file, suffix);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("{}: {}", file.filename().string(), std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace brindor::dictionary::damaged
