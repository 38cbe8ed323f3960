/*
 * Reads and writes the journal records of the trash and moves or removes the audio that belongs to
 * them. parse_deleted and deleted_line are the two directions of one record, and the store
 * functions supply the words, folders and field names that differ between stores. Clip work starts
 * from a stem: is_safe_name vets it, clip_files expands it to file names, and the move or removal
 * then handles them one by one. Moves report the first error to the caller, while removals log
 * theirs and carry on.
 */
#include "history/trash.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/paths.h"
#include "history/history_entry.h"
#include "history/store_files.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brindor::history::trash {

std::atomic<uint64_t> SEQ{1};

namespace {

constexpr std::string_view kTarget = "brindor::history";
constexpr std::string_view kNotRemoved = "history trash: could not remove kept audio ({})";
constexpr std::string_view kNotCleared = "history trash: kept audio not cleared ({})";
constexpr std::string_view kMoveTempSuffix = ".trash-move.tmp";

// Answers a pointer into obj, so it must not outlive the parsed value. A missing key gives
// nullptr, which lets parse_deleted treat missing and null alike.
const util::Json* member(const util::Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::expected<Leftover, std::string> parse_leftover(const util::Json& obj) {
  if (!obj.is_object()) return std::unexpected("leftover is not an object");
  auto word = util::get_string(obj, "store");
  auto id = util::get_string(obj, "id");
  auto ts = util::get_int(obj, "ts");
  auto duration = util::get_uint(obj, "duration_ms");
  // All four values are required, and a wrong type should not be told apart from a missing key by
  // callers: both end in this one message.
  if (!word || !id || !ts || !duration) return std::unexpected("leftover lacks a key");
  auto store = store_of_word(*word);
  if (!store) return std::unexpected("unknown store " + *word);
  return Leftover{*store, *id, *ts, *duration};
}

}  // namespace

std::string_view store_word(Store store) {
  switch (store) {
    case Store::Pending: return "pending";
    case Store::Rescue: return "rescue";
    case Store::Cancelled: return "cancelled";
  }
  return "pending";
}

// Inverts store_word by trying the members of kStores, so the spelling lives in one place. A new
// store must be added to both, or its leftover records are refused as having an unknown store. The
// match is exact, letter case included.
std::optional<Store> store_of_word(std::string_view word) {
  for (Store s : kStores) {
    if (store_word(s) == word) return s;
  }
  return std::nullopt;
}

std::filesystem::path store_home(Store store) {
  switch (store) {
    case Store::Pending: return "pending";
    case Store::Rescue: return std::filesystem::path("pending") / "recordings";
    case Store::Cancelled: return "cancelled";
  }
  return "pending";
}

std::string_view audio_extension(Store store) { return store == Store::Pending ? "wav" : "f32"; }
std::string_view retention_field(Store store) { return store == Store::Pending ? "rescued_at" : "retained_at"; }
std::string_view retention_fallback(Store store) { return store == Store::Pending ? "captured_at" : "started_at"; }

util::OrderedJson DeletedRow::to_json() const {
  util::OrderedJson j;
  j["id"] = id;
  j["deleted_at_ms"] = deleted_at_ms;
  j["ts"] = ts;
  j["text"] = text;
  // Tests presence, not value: a duration of 0 is written as 0, and null stands for an unknown
  // one.
  j["duration_ms"] = duration_ms ? util::OrderedJson(*duration_ms) : util::OrderedJson(nullptr);
  j["has_audio"] = has_audio;
  return j;
}

std::expected<Deleted, std::string> parse_deleted(std::string_view line) {
  auto parsed = util::parse_strict(line);
  if (!parsed) return std::unexpected(parsed.error().message);
  const util::Json& obj = *parsed;
  if (!obj.is_object()) return std::unexpected("record is not an object");
  Deleted d;
  auto id = util::get_string(obj, "id");
  auto at = util::get_uint(obj, "deleted_at_ms");
  auto text = util::get_string(obj, "line");
  if (!id || !at || !text) return std::unexpected("record lacks a required key");
  d.id = std::move(*id);
  d.deleted_at_ms = *at;
  d.line = std::move(*text);
  // Optional keys follow one pattern: missing or null keeps the default, while a present value of
  // the wrong type refuses the record.
  if (const auto* audio = member(obj, "audio"); audio && !audio->is_null()) {
    if (!audio->is_string()) return std::unexpected("audio is not text");
    d.audio = audio->get<std::string>();
  }
  if (const auto* restoring = member(obj, "restoring"); restoring && !restoring->is_null()) {
    if (!restoring->is_boolean()) return std::unexpected("restoring is not a boolean");
    d.restoring = restoring->get<bool>();
  }
  if (const auto* leftover = member(obj, "leftover"); leftover && !leftover->is_null()) {
    auto l = parse_leftover(*leftover);
    if (!l) return std::unexpected(l.error());
    d.leftover = std::move(*l);
  }
  return d;
}

std::string deleted_line(const Deleted& record) {
  util::OrderedJson j;
  j["id"] = record.id;
  j["deleted_at_ms"] = record.deleted_at_ms;
  j["line"] = record.line;
  if (record.audio) j["audio"] = *record.audio;
  if (record.restoring) j["restoring"] = true;
  // The nested keys must stay the ones parse_leftover requires, since it refuses a leftover that
  // lacks one of them.
  if (record.leftover) {
    util::OrderedJson l;
    l["store"] = store_word(record.leftover->store);
    l["id"] = record.leftover->id;
    l["ts"] = record.leftover->ts;
    l["duration_ms"] = record.leftover->duration_ms;
    j["leftover"] = std::move(l);
  }
  // Only rows that read (so UTF-8 lines) are ever trashed; replace is a guard.
  return j.dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace);
}

std::string new_record_id(int64_t ts, uint64_t now_ms) {
  // fetch_add answers the value before the increment, so a first call with ts 1700000000 and
  // now_ms 1700000005000 gives "1700000000-1700000005000-1", and the next call ends in "-2". The
  // counter begins again at 1 in a new process, where the time parts have to tell the ids apart.
  return fmt::format("{}-{}-{}", ts, now_ms, SEQ.fetch_add(1));
}

bool is_safe_name(std::string_view name) {
  // The backslash is refused as well because it separates folders on Windows, and the name is
  // later joined to a directory.
  return util::is_safe_record_id(name) && name.find("..") == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

std::array<std::string, 3> clip_files(std::string_view stem) {
  return {fmt::format("{}.wav", stem), fmt::format("{}.json", stem), fmt::format("{}.comparison.json", stem)};
}

std::expected<void, util::IoError> move_file_no_replace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  // Success therefore doesn't prove that anything moved: a missing source and an occupied target
  // both answer without an error.
  if (!history::store_files::is_regular_file(from) || history::store_files::exists(to)) return {};
  auto moved = history::store_files::rename_no_replace(from, to);
  // EXDEV is the one failure with another way round, as a rename cannot cross file systems. Any
  // other error goes back as it is.
  if (moved || moved.error().code != EXDEV) return moved;
  // Another volume: copy under a temporary name, then drop the source.
  auto temp = to;
  temp += kMoveTempSuffix;
  // The source is removed only after the copy has succeeded, so a failed copy still leaves the
  // audio at its old place. If just the removal fails, both files exist, and a repeated call
  // leaves them so because the target is now occupied.
  if (auto copied = history::store_files::copy_through_temp(from, to, temp); !copied) return copied;
  return history::store_files::remove_file(from);
}

std::expected<void, util::IoError> move_clip(const std::filesystem::path& from, const std::filesystem::path& to,
                                             std::string_view stem) {
  if (!is_safe_name(stem)) return {};
  if (auto made = history::store_files::make_private_dirs(to); !made) return made;
  // Calling this again after a failure is how a half-moved clip gets completed: files that already
  // went are no longer at the source and are skipped, and the loop goes on to the remaining ones.
  for (const auto& name : clip_files(stem)) {
    if (auto moved = move_file_no_replace(from / name, to / name); !moved) return moved;
  }
  return {};
}

void remove_clip(const std::filesystem::path& dir, std::string_view stem) {
  if (!is_safe_name(stem)) return;
  // Unlike move_clip, one failure does not end the loop, so the other files of the clip are still
  // tried.
  for (const auto& name : clip_files(stem)) {
    if (auto removed = history::store_files::remove_file(dir / name); !removed) {
      util::log::warn(kTarget, fmt::runtime(kNotRemoved), removed.error().message);
    }
  }
}

void clear_audio_in(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    util::log::warn(kTarget, fmt::runtime(kNotCleared), ec.message());
  }
}

std::filesystem::path default_audio_dir() { return core::paths::app_data_dir() / kTrashFolder / kAudioFolder; }
std::filesystem::path default_leftovers_dir() { return core::paths::app_data_dir() / kTrashFolder / kLeftoversFolder; }

std::optional<int64_t> ts_of(std::string_view line) {
  if (!util::is_valid_utf8(line)) return std::nullopt;
  // A line that does not parse as a history entry yields no timestamp, which keeps it distinct
  // from a row whose ts is really 0.
  auto entry = parse_history_entry(line);
  if (!entry) return std::nullopt;
  return entry->ts;
}

std::expected<std::vector<std::string>, util::IoError> raw_lines(const std::filesystem::path& path,
                                                                 const FileReader& read) {
  return read_raw_lines(path, read);
}

}  // namespace brindor::history::trash
