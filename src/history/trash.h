#pragma once
// Recently deleted: the trash of the history, in the folder "history_deleted"
// beside history.jsonl.
//
//   history_deleted/rows.jsonl         one Deleted record per line, rewritten whole
//   history_deleted/audio/             archive clips of trashed rows, names unchanged
//   history_deleted/leftovers/<store>/ audio of failed, rescued and cancelled takes
//
// The journal is written before anything moves, and a restore marks its
// records before anything moves back, so the journal always describes every
// row in the middle of a move and the sweep can finish it.
//
// The functions here take no lock: History calls them under lock_files().
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_file.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::history::trash {

inline constexpr std::string_view kTrashFolder = "history_deleted";
inline constexpr std::string_view kRowsFile = "rows.jsonl";
inline constexpr std::string_view kAudioFolder = "audio";
inline constexpr std::string_view kLeftoversFolder = "leftovers";
inline constexpr int64_t kExpiryMs = 2'592'000'000;  // 30 days

// Keeps record ids distinct within one millisecond; starts at 1, one fetch-and-add per record.
extern std::atomic<uint64_t> SEQ;

// Where a leftover came from and goes back to.
enum class Store { Pending, Rescue, Cancelled };
inline constexpr std::array<Store, 3> kStores{Store::Pending, Store::Rescue, Store::Cancelled};

std::string_view store_word(Store store);
std::optional<Store> store_of_word(std::string_view word);
// The store's home, relative to the data folder: "pending", "pending/recordings", "cancelled".
std::filesystem::path store_home(Store store);
// "wav" for failed clips, "f32" for the raw audio of takes.
std::string_view audio_extension(Store store);
// The metadata field the store's retention counts from, and the one read when it is missing.
std::string_view retention_field(Store store);
std::string_view retention_fallback(Store store);

struct Leftover {
  Store store = Store::Pending;
  std::string id;
  int64_t ts = 0;  // Unix seconds
  uint64_t duration_ms = 0;
  bool operator==(const Leftover&) const = default;
};

// One journal record.
struct Deleted {
  std::string id;
  uint64_t deleted_at_ms = 0;
  std::string line;  // the history line as it stood; empty for a leftover record
  std::optional<std::string> audio;
  bool restoring = false;
  std::optional<Leftover> leftover;
  bool operator==(const Deleted&) const = default;
};

// A row of the Recently deleted list.
struct DeletedRow {
  std::string id;
  uint64_t deleted_at_ms = 0;
  int64_t ts = 0;
  std::string text;
  std::optional<uint64_t> duration_ms;
  bool has_audio = false;
  util::OrderedJson to_json() const;  // every key, duration_ms null when absent
  bool operator==(const DeletedRow&) const = default;
};

// The take mirror's two stores beside the cancelled folder, as a clear of the
// history empties them into the trash. The mirror sits above the history and
// implements this; each list is in the mirror's own order.
class TakeStores {
 public:
  virtual ~TakeStores() = default;
  // Failed takes of the rescue store ("pending/recordings").
  virtual std::vector<Leftover> rescued_in(const std::filesystem::path& cancelled) = 0;
  // Cancelled takes of the folder itself.
  virtual std::vector<Leftover> cancelled_in(const std::filesystem::path& cancelled) = 0;
};

// Strict: required keys present, no key twice, a known store word; other keys ignored.
std::expected<Deleted, std::string> parse_deleted(std::string_view line);
// One compact line in key order; audio and leftover left out when absent, restoring only when true.
std::string deleted_line(const Deleted& record);

// "{ts}-{ms}-{seq}" with the next value of SEQ.
std::string new_record_id(int64_t ts, uint64_t now_ms);

// A name that may become part of a path: a safe record id that holds no "..".
bool is_safe_name(std::string_view name);

// "<stem>.wav", "<stem>.json", "<stem>.comparison.json".
std::array<std::string, 3> clip_files(std::string_view stem);

// Moves a clip's files from one folder into another; a file already at the
// target is never replaced (the source then stays). A rename across volumes
// becomes a copy through a temporary name. An unsafe stem moves nothing and
// succeeds. Answers the first failure; files moved before it stay moved.
std::expected<void, util::IoError> move_clip(const std::filesystem::path& from, const std::filesystem::path& to,
                                             std::string_view stem);
// Moves one file when it is a regular file and nothing is at the target.
std::expected<void, util::IoError> move_file_no_replace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);
// Removes a clip's files; a missing one is silent, other failures are logged.
void remove_clip(const std::filesystem::path& dir, std::string_view stem);
// Removes a whole audio folder; a missing one is silent, other failures are logged.
void clear_audio_in(const std::filesystem::path& dir);

// The trash folders under the data folder.
std::filesystem::path default_audio_dir();
std::filesystem::path default_leftovers_dir();

// The ts of a history line, or none when it is not a readable row.
std::optional<int64_t> ts_of(std::string_view line);

// The non-blank lines of a file, exactly as they stand (line ending dropped).
// A missing file has none; a file that cannot be opened or read fails, so a
// rewrite is never built on a partial or empty read.
std::expected<std::vector<std::string>, util::IoError> raw_lines(const std::filesystem::path& path,
                                                                 const FileReader& read = {});

}  // namespace brindor::history::trash
