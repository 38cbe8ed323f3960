#pragma once
// Reading what other dictation applications kept: whether superwhisper is
// installed and its settings file, and the dictionary rows of Wispr Flow's
// SQLite database. Wispr Flow's files are never opened by sqlite3: they are
// copied into a private folder first (write-ahead log before the database, so
// the copy never holds a log older than its database), and sqlite3 reads the
// copy under one deadline that bounds the copy and both queries.
//
// Namespace dict_import. The private copy is a PrivateCopy (a 0700 folder in the temporary folder);
// /usr/bin/sqlite3 runs through platform::posix::run_tool (both pipes read, its own session, one deadline for
// the copy and both queries, the group killed on every failure). The rows of import and export are in the
// dictionary topic; the blocking work and the panels run on the runtime's blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/file_dialog.h"
#include "util/json.h"

namespace brindor::util {
class Runtime;
}  // namespace brindor::util

namespace brindor::dictionary::dict_import {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kReadDeadline{10};
inline constexpr uintmax_t kSettingsLimit = 1'048'576;
inline constexpr std::string_view kSqlite3 = "/usr/bin/sqlite3";

struct WisprRow {
  std::string phrase;
  std::optional<std::string> replacement;
  bool is_snippet = false;
  bool operator==(const WisprRow&) const = default;
};

struct WisprOk {
  std::vector<WisprRow> rows;
  bool operator==(const WisprOk&) const = default;
};
struct WisprNotFound {
  bool operator==(const WisprNotFound&) const = default;
};
struct WisprUnreadable {
  bool operator==(const WisprUnreadable&) const = default;
};
using WisprRead = std::variant<WisprOk, WisprNotFound, WisprUnreadable>;

struct Detected {
  bool superwhisper = false;
  WisprRead wispr = WisprNotFound{};
  bool operator==(const Detected&) const = default;
};

util::OrderedJson to_json(const WisprRow& row);
util::OrderedJson to_json(const Detected& detected);
// What the detection command answers when its work failed as a whole.
Detected detection_failed();

// Where the detection looks. `root` prefixes the machine-wide "/Applications"
// sign, so tests can stand in for the root folder.
struct DetectPlaces {
  std::filesystem::path home;
  std::filesystem::path sqlite3 = std::filesystem::path(kSqlite3);
  std::filesystem::path root = "/";
  std::chrono::steady_clock::duration read_time = kReadDeadline;
};

// Never fails: a failed read of Wispr Flow's rows is logged and answers unreadable.
Detected detect_at(const DetectPlaces& places);
Detected detect_at(const std::filesystem::path& home, const std::filesystem::path& sqlite3);

// Numbers the private folders of this process; only grows.
namespace private_dir {
extern std::atomic<uint64_t> NEXT;
}  // namespace private_dir

// The private folder holding one read's copy; removed with everything in it
// when the object goes (a failure is logged).
class PrivateCopy {
 public:
  // A new 0700 folder in the temporary folder; "private folder: {}" on failure.
  static std::expected<PrivateCopy, std::string> create();
  PrivateCopy(PrivateCopy&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  PrivateCopy& operator=(PrivateCopy&&) = delete;
  PrivateCopy(const PrivateCopy&) = delete;
  ~PrivateCopy();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  explicit PrivateCopy(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// The path with "-wal" appended to its text.
std::filesystem::path with_suffix(const std::filesystem::path& path);
// Copies into a new 0600 file in 1 MiB chunks, checking the deadline before
// each; false when the source does not exist.
std::expected<bool, std::string> copy_within(const std::filesystem::path& source,
                                             const std::filesystem::path& destination, Deadline deadline);
// One query of sqlite3 on a database file, its JSON output as objects.
std::expected<std::vector<util::Json>, std::string> run_query(const std::filesystem::path& program,
                                                              const std::filesystem::path& database,
                                                              std::string_view sql, Deadline deadline);
// The row query for the columns the table has; only fixed fragments enter it.
std::string row_query(const std::vector<std::string>& columns);
// One result object of the row query; nothing when its phrase is not text.
std::optional<WisprRow> wispr_row(const util::Json& object);

// A file's text or one of the status words "missing", "denied",
// "unreadable", "too_large".
using TextRead = std::expected<std::string, std::string>;

std::filesystem::path superwhisper_settings_dir(const std::filesystem::path& home);
// The settings file at its known place; every status word may answer.
TextRead read_superwhisper_at(const std::filesystem::path& home);
// A file the user picked: "unreadable" or "too_large" only.
TextRead read_capped(const std::filesystem::path& path, uintmax_t limit);

// HOME as the import reads it: an empty path when unset or not valid UTF-8.
std::filesystem::path home_for_import();

// The detection command's body: detect_at on the blocking pool; a failure of
// that work as a whole answers detection_failed().
Detected detect_on(util::Runtime& runtime, const DetectPlaces& places);

// The superwhisper pick command's body: with `direct` the known file, else
// the file the user picks in an open panel. Nothing when the panel was
// cancelled; errors are the status words.
std::expected<std::optional<std::string>, std::string> pick_superwhisper(platform::FileDialog& dialog,
                                                                         util::Runtime& runtime,
                                                                         const std::filesystem::path& home,
                                                                         bool direct);

}  // namespace brindor::dictionary::dict_import
