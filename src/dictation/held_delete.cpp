/*
 * Remembers deletes in a small JSON file and carries them out later through callbacks. hold and
 * release read the list with load, change it in memory and write it back with save; complete runs
 * the records' steps between the read and the write. load and save take no lock themselves, so
 * pairing them elsewhere gives no protection against a concurrent change. The mutex is not
 * recursive and complete holds it while the steps run, so a step must not call hold, release or
 * complete.
 */
#include "dictation/held_delete.h"

#include <mutex>

#include <fmt/format.h>

#include "core/paths.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/text_bound.h"

namespace brindor::dictation::held_delete {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::held_delete";
constexpr std::string_view kUnreadable = "held history deletes: unreadable record dropped ({})";
constexpr std::string_view kRefused = "held history delete: a step was refused, kept for the next launch ({})";
constexpr std::string_view kNotSaved = "held history deletes: record not saved ({})";

// One lock for every read-modify-write of the file.
std::mutex& lock() {
  static std::mutex mu;
  return mu;
}

// An absent or null member answers none and leaves error alone; a wrong type answers none too but
// sets error, which is how from_json tells the two apart. A later misfit overwrites an earlier
// one: with a number in both `key` and `pendingSession`, the message names `pendingSession`.
std::optional<std::string> text_member(const util::Json& v, std::string_view key, std::string& error) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) error = fmt::format("invalid type for `{}`, expected a string", key);
  return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

}  // namespace

util::OrderedJson HeldDelete::to_json() const {
  util::OrderedJson out;
  out["key"] = key;
  if (history_ts) out["historyTs"] = *history_ts;
  if (archive_session) out["archiveSession"] = *archive_session;
  if (pending_session) out["pendingSession"] = *pending_session;
  if (cancelled_recording) out["cancelledRecording"] = *cancelled_recording;
  return out;
}

std::expected<HeldDelete, std::string> from_json(const util::Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected struct HeldDelete"));
  std::string error;
  HeldDelete held;
  auto key = text_member(value, "key", error);
  if (!key && error.empty()) return std::unexpected(std::string("missing field `key`"));
  if (key) held.key = *key;
  if (auto ts = value.find("historyTs"); ts != value.end() && !ts->is_null()) {
    if (auto v = util::get_int(value, "historyTs")) {
      held.history_ts = *v;
    } else {
      error = "invalid type for `historyTs`, expected i64";
    }
  }
  held.archive_session = text_member(value, "archiveSession", error);
  held.pending_session = text_member(value, "pendingSession", error);
  held.cancelled_recording = text_member(value, "cancelledRecording", error);
  if (!error.empty()) return std::unexpected(error);
  return held;
}

std::filesystem::path default_path() { return core::paths::app_data_dir() / kFileName; }

std::vector<HeldDelete> load(const std::filesystem::path& path) {
  auto text = history::store_files::read_file(path);
  if (!text) return {};
  auto parsed = util::parse_strict(*text);
  std::string error = parsed ? std::string() : parsed.error().message;
  std::vector<HeldDelete> out;
  if (parsed && !parsed->is_array()) error = "expected a sequence";
  if (error.empty()) {
    // One record that does not fit drops the whole list: with three records and a bad second one,
    // load answers none, not the first.
    for (const auto& item : *parsed) {
      auto held = from_json(item);
      if (!held) {
        error = held.error();
        break;
      }
      out.push_back(std::move(*held));
    }
  }
  if (error.empty()) return out;
  util::log::warn(kTarget, fmt::runtime(kUnreadable), error);
  return {};
}

std::expected<void, util::IoError> save(const std::filesystem::path& path, const std::vector<HeldDelete>& list) {
  if (list.empty()) return history::store_files::remove_file(path);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(util::IoError::from_errno(ec.value(), "create " + path.parent_path().string()));
  util::OrderedJson array = util::OrderedJson::array();
  for (const auto& held : list) array.push_back(held.to_json());
  // The replace handler writes U+FFFD for invalid UTF-8; the default handler of dump would throw
  // instead, and the list would not be written.
  return util::atomic_write(path, array.dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace),
                            {.sync_folder = true});
}

std::expected<void, util::IoError> hold(HeldDelete held, const std::filesystem::path& path) {
  std::lock_guard guard(lock());
  auto list = load(path);
  // Runs before held is moved from. A replaced record loses its old place and goes to the end, and
  // complete works in that order.
  std::erase_if(list, [&](const HeldDelete& h) { return h.key == held.key; });
  list.push_back(std::move(held));
  return save(path, list);
}

std::expected<void, util::IoError> release(const std::string& key, const std::filesystem::path& path) {
  std::lock_guard guard(lock());
  auto list = load(path);
  // With no match the file is left as it is, even an unreadable one, which load answers as an
  // empty list.
  if (std::erase_if(list, [&](const HeldDelete& h) { return h.key == key; }) == 0) return {};
  return save(path, list);
}

std::optional<std::string> oversized_key(const HeldDelete& held) {
  return util::longer_than("the held delete's key", held.key, kMaxKeyChars);
}

std::optional<std::string> unsafe_id(const HeldDelete& held) {
  for (const auto* id : {&held.archive_session, &held.pending_session, &held.cancelled_recording}) {
    if (*id && !util::is_safe_record_id(**id)) return **id;
  }
  return std::nullopt;
}

namespace {

// Runs every step of the record; false when one was refused.
bool run_steps(const Steps& steps, const HeldDelete& held) {
  // A refusal does not stop the steps after it. The record is kept whole, so the next run repeats
  // the steps that already went through.
  bool all_done = true;
  auto run = [&](const std::expected<void, std::string>& result) {
    if (result) return;
    util::log::warn(kTarget, fmt::runtime(kRefused), result.error());
    all_done = false;
  };
  // The row's delete takes the archive clip along, so discard_archive runs only for a record
  // without a ts: ts 100 with archive "a" gives the single call delete_history_entry(100, "a").
  if (held.history_ts) {
    run(steps.delete_history_entry(*held.history_ts, held.archive_session));
  } else if (held.archive_session) {
    run(steps.discard_archive(*held.archive_session));
  }
  if (held.pending_session) run(steps.discard_pending(*held.pending_session));
  if (held.cancelled_recording) run(steps.discard_cancelled_recording(*held.cancelled_recording));
  return all_done;
}

}  // namespace

size_t complete(const Steps& steps, const std::filesystem::path& path) {
  std::lock_guard guard(lock());
  auto list = load(path);
  const size_t loaded = list.size();
  // The file still lists every loaded record while the steps run, so a crash midway repeats
  // finished records at the next run instead of losing the rest.
  std::vector<HeldDelete> kept;
  for (auto& held : list) {
    if (!run_steps(steps, held)) kept.push_back(std::move(held));
  }
  // Also without a change: an unreadable file is replaced (by no file).
  if (auto saved = save(path, kept); !saved) util::log::warn(kTarget, fmt::runtime(kNotSaved), saved.error().message);
  // Counts finished records even when the save failed: three loaded and one kept answer 2.
  return loaded - kept.size();
}

}  // namespace brindor::dictation::held_delete
