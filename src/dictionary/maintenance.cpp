/*
 * Makes the daily safety copy of the dictionary and sweeps out what has been in the trash longer
 * than the window. A copy is written under a temporary name, settled on disk and renamed, after
 * which surplus older copies are pruned. The sweep changes the database first, inside one act
 * call, and touches recordings and set-aside folders only once that has succeeded. Both paths
 * recognise their files by name alone, so the name patterns and lengths here must match what
 * copy_name and the legacy move produce.
 */
#include "dictionary/maintenance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "dictionary/rows.h"
#include "vocab_text/vocab_text.h"
#include "util/private_dirs.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/unique_fd.h"

namespace brindor::dictionary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindor::dictionary";

constexpr std::string_view kCopyFailed = "dictionary: safety copy failed: {}";
constexpr std::string_view kAutoFolder = "dictionary: auto folder: {}";
constexpr std::string_view kCopyRename = "dictionary: safety copy rename: {}";
constexpr std::string_view kUnlinkFailed = "dictionary: could not remove a recording: {}";
constexpr std::string_view kTakeIdNotUuid = "dictionary: a take id is not a UUID; its audio is left alone";

constexpr std::string_view kCopyPrefix = "dictionary-";
constexpr std::string_view kCopySuffix = ".sqlite";
// 11 characters of prefix, 10 of day and 7 of suffix make 28. A change to the prefix, the suffix
// or the day format must change this too, or is_copy_name stops matching and nothing is pruned.
constexpr size_t kCopyNameChars = 28;
constexpr std::string_view kCopyTmpExtension = "sqlite.tmp";
constexpr std::string_view kAsidePrefix = "dictionary-before-sqlite-";
// 25 characters of prefix and 10 of day.
constexpr size_t kAsideNameChars = 35;

// Safety copies hold the whole dictionary: owner-only.
constexpr mode_t kPrivateFile = 0600;

// A take goes only if it is linked to at least one word and all its linked words were removed
// before the cutoff. With a cutoff of 1000, words removed at 900 and 950 release their take, while
// one live word or one removed at 1000 keeps it. A take with no linked word is never picked.
constexpr std::string_view kTakesToDelete =
    "SELECT t.id FROM take t WHERE EXISTS (SELECT 1 FROM take_word tw WHERE tw.take_id = t.id) "
    "AND NOT EXISTS (SELECT 1 FROM take_word tw JOIN word w ON w.id = tw.word_id "
    "WHERE tw.take_id = t.id AND (w.removed_at IS NULL OR w.removed_at >= ?1))";
constexpr std::string_view kDeleteTake = "DELETE FROM take WHERE id = ?1";
// The row itself stays, emptied of its content. The test on text skips rows emptied by an earlier
// sweep, so the count covers only this one.
constexpr std::string_view kPurgeWords =
    "UPDATE word SET text = NULL, text_key = NULL, bias_weight = NULL "
    "WHERE removed_at IS NOT NULL AND removed_at < ?1 AND text IS NOT NULL";
// Finds its rows by their NULL text rather than by a cutoff, so it has to run after kPurgeWords to
// catch the words just emptied.
constexpr std::string_view kDropWordOrigins =
    "DELETE FROM origin WHERE word_id IN (SELECT id FROM word WHERE removed_at IS NOT NULL AND text IS NULL)";
constexpr std::string_view kPurgeSnippets =
    "UPDATE snippet SET trigger = NULL, trigger_key = NULL, expansion = NULL, label = NULL "
    "WHERE removed_at IS NOT NULL AND removed_at < ?1 AND trigger IS NOT NULL";
constexpr std::string_view kDropSnippetOrigins =
    "DELETE FROM origin WHERE snippet_id IN (SELECT id FROM snippet WHERE removed_at IS NOT NULL AND trigger IS NULL)";
// Forms that came from takes keep their text_key, so the key can still be matched after the text
// is gone; other forms lose it as well.
constexpr std::string_view kPurgeForms =
    "UPDATE heard_as SET text = NULL, written = NULL, "
    "text_key = CASE WHEN source = 'takes' THEN text_key ELSE NULL END "
    "WHERE removed_at IS NOT NULL AND removed_at < ?1 AND text IS NOT NULL";

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

// The statement with the cutoff bound as ?1; answers the rows it changed.
std::expected<uint64_t, Error> run_with_cutoff(sqlite::Connection& conn, std::string_view sql, int64_t cutoff) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_int(1, cutoff);
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  // changes() reports on the latest statement of the connection, so it is read before anything
  // else runs there.
  return static_cast<uint64_t>(conn.changes());
}

std::expected<void, Error> run_plain(sqlite::Connection& conn, std::string_view sql) {
  if (auto ran = conn.execute(sql); !ran) return fail(ran.error());
  return {};
}

// Owner-only and on stable storage before the copy takes its final name.
void settle_copy(const fs::path& path) {
  // A read-only descriptor is enough: fchmod depends on who owns the file, not on how it was
  // opened.
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  (void)::fchmod(fd.get(), kPrivateFile);
  (void)::fsync(fd.get());
}

// The folders set aside by the legacy move whose day lies before the given one.
std::vector<fs::path> expired_asides(const fs::path& data_dir, std::string_view day);

}  // namespace

namespace maintenance {

std::string copy_name(std::string_view day) { return fmt::format("{}{}{}", kCopyPrefix, day, kCopySuffix); }

bool is_copy_name(std::string_view name) {
  // Checked first because the length below is counted in characters, not bytes.
  if (!util::is_valid_utf8(name)) return false;
  if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return false;
  return vocab_text::scalar_count(name) == kCopyNameChars;
}

// The answer is a view into name, so the caller must keep that string alive while using the day.
std::optional<std::string_view> aside_day(std::string_view name) {
  if (!util::is_valid_utf8(name) || !name.starts_with(kAsidePrefix)) return std::nullopt;
  if (vocab_text::scalar_count(name) != kAsideNameChars) return std::nullopt;
  return name.substr(kAsidePrefix.size());
}

// An unreadable or absent folder gives an empty list, so pruning then does nothing.
std::vector<fs::path> safety_copies(const fs::path& folder) {
  std::vector<fs::path> copies;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_copy_name(it->path().filename().native())) copies.push_back(it->path());
  }
  // The names differ only in the day, so reversed text order is newest first, provided the day is
  // written year first with fixed width. prune_copies depends on this order.
  std::sort(copies.begin(), copies.end());
  std::reverse(copies.begin(), copies.end());
  return copies;
}

uint64_t prune_copies(const fs::path& folder) {
  const auto copies = safety_copies(folder);
  uint64_t removed = 0;
  // Skips the newest kKeptCopies entries. If that were 7, nine copies would lose the two at the
  // end of the list, the oldest.
  for (size_t i = kKeptCopies; i < copies.size(); ++i) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder is not taken for a folder,
    // and remove deletes just the link.
    if (fs::is_directory(fs::symlink_status(copies[i], ec))) continue;
    if (fs::remove(copies[i], ec) && !ec) ++removed;
  }
  return removed;
}

std::expected<std::vector<std::string>, Error> collect_ids(sqlite::Connection& conn, std::string_view sql,
                                                           int64_t cutoff) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_int(1, cutoff);
  std::vector<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return ids;
    ids.push_back(stmt->text(0));
  }
}

// TRUNCATE moves the write-ahead log into the database file and cuts the log to zero length, so a
// successful run leaves no older page contents in it. SQLite refuses a checkpoint inside an open
// write transaction, so call this after act has returned.
std::expected<void, Error> checkpoint(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!stmt) return fail(stmt.error());
  // The row (busy, log frames, checkpointed frames) is read and not used.
  if (auto row = stmt->step(); !row) return fail(row.error());
  return {};
}

std::optional<fs::path> take_audio(const fs::path& takes_dir, std::string_view take_id) {
  // The id comes from the database; only a UUID can name a file of the takes folder.
  if (!rows::is_uuid(take_id)) return std::nullopt;
  return takes_dir / fmt::format("{}.wav", take_id);
}

void unlink_quiet(const fs::path& path) {
  // A recording that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  util::log::warn(kTarget, fmt::runtime(kUnlinkFailed), std::strerror(errno));
}

}  // namespace maintenance

namespace {

std::vector<fs::path> expired_asides(const fs::path& data_dir, std::string_view day) {
  std::vector<fs::path> expired;
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return {};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();  // the day below points into it
    auto aside = maintenance::aside_day(name);
    // Days compare as text, and a folder from the given day itself stays.
    if (aside && *aside < day) expired.push_back(it->path());
  }
  return expired;
}

}  // namespace

void Dictionary::daily_copy_if_due() {
  const std::string today = local_day(clock_());
  // Held through the whole copy, so two callers cannot both find it due and write the same
  // temporary file.
  std::lock_guard lock(last_copy_day_mu_);
  if (last_copy_day_ == today) return;
  const fs::path destination = paths_.auto_dir / maintenance::copy_name(today);
  std::error_code ec;
  // A copy made by an earlier run of the program counts for today; the stored day then spares
  // later calls the file check.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    last_copy_day_ = today;
    return;
  }
  // last_copy_day_ stays as it was on failure, so the next call tries again.
  if (auto copied = vacuum_into(destination); !copied) {
    util::log::warn(kTarget, fmt::runtime(kCopyFailed), copied.error().message);
    return;
  }
  (void)maintenance::prune_copies(paths_.auto_dir);
  last_copy_day_ = today;
}

std::expected<void, Error> Dictionary::vacuum_into(const fs::path& destination) {
  if (auto made = util::make_private_dirs(destination.parent_path()); !made) {
    const std::error_code err(made.error().code, std::generic_category());
    return std::unexpected(Error{fmt::format(fmt::runtime(kAutoFolder), err.message())});
  }
  fs::path temporary = destination;
  // Turns the .sqlite ending into .sqlite.tmp, which is_copy_name does not accept, so an
  // unfinished copy is neither counted nor pruned as a real one.
  temporary.replace_extension(kCopyTmpExtension);
  std::error_code ec;
  // VACUUM INTO refuses a target that exists and is not empty.
  fs::remove(temporary, ec);  // a leftover of an earlier attempt; failure shows in the VACUUM
  {
    std::lock_guard lock(reader_mu_);
    auto stmt = reader_.prepare("VACUUM INTO ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_text(1, temporary.native());
    if (auto ran = stmt->run(); !ran) return fail(ran.error());
  }
  settle_copy(temporary);
  // Both names are in one folder, so the rename is a single step and the final name never shows a
  // half-written copy.
  fs::rename(temporary, destination, ec);
  if (ec) return std::unexpected(Error{fmt::format(fmt::runtime(kCopyRename), ec.message())});
  return {};
}

std::expected<SweepReport, Error> Dictionary::sweep() {
  SweepReport report;
  std::vector<std::string> take_ids;
  int64_t cutoff = 0;
  auto purged = act([&](sqlite::Connection& conn, int64_t now) -> std::expected<void, Error> {
    // The same cutoff later decides which set-aside folders have expired, so rows and folders
    // follow one window.
    cutoff = now - maintenance::kTrashWindowMs;
    auto ids = maintenance::collect_ids(conn, kTakesToDelete, cutoff);
    if (!ids) return std::unexpected(ids.error());
    for (const auto& id : *ids) {
      auto stmt = conn.prepare(kDeleteTake);
      if (!stmt) return fail(stmt.error());
      stmt->bind_text(1, id);
      if (auto ran = stmt->run(); !ran) return fail(ran.error());
    }
    auto words = run_with_cutoff(conn, kPurgeWords, cutoff);
    if (!words) return std::unexpected(words.error());
    if (auto dropped = run_plain(conn, kDropWordOrigins); !dropped) return dropped;
    auto snippets = run_with_cutoff(conn, kPurgeSnippets, cutoff);
    if (!snippets) return std::unexpected(snippets.error());
    if (auto dropped = run_plain(conn, kDropSnippetOrigins); !dropped) return dropped;
    auto forms = run_with_cutoff(conn, kPurgeForms, cutoff);
    if (!forms) return std::unexpected(forms.error());
    // The results are handed out only after the last statement has succeeded.
    take_ids = std::move(*ids);
    report.words = *words;
    report.snippets = *snippets;
    report.corrections = *forms;
    return {};
  });
  // Leaving here on failure keeps the recordings of takes whose rows may still exist. Deleting
  // files first could leave a take without its audio.
  if (!purged) return std::unexpected(purged.error());

  for (const auto& id : take_ids) {
    if (auto audio = maintenance::take_audio(paths_.takes_dir, id)) {
      maintenance::unlink_quiet(*audio);
    } else {
      util::log::warn(kTarget, fmt::runtime(kTakeIdNotUuid));
    }
  }
  // Counts deleted take rows, including those whose audio file was missing or left alone.
  report.takes = take_ids.size();

  const std::string day = local_day(cutoff);
  for (const auto& aside : expired_asides(paths_.data_dir, day)) {
    std::error_code ec;
    fs::remove_all(aside, ec);
    if (!ec) ++report.asides;
  }

  report.copies = maintenance::prune_copies(paths_.auto_dir);

  // Only emptied words, forms or snippets call for a checkpoint; a sweep that removed just takes,
  // folders or copies skips it. The purge is complete by now, so an error from here does not undo
  // it.
  if (report.words + report.corrections + report.snippets > 0) {
    std::lock_guard lock(writer_mu_);
    if (auto done = maintenance::checkpoint(writer_); !done) return std::unexpected(done.error());
  }
  return report;
}

}  // namespace brindor::dictionary
