/*
 * Decides once per launch whether the dictionary is served from the database or read-only from
 * vocab.json, and publishes that choice in a Route. open_at_launch migrates if due, opens the
 * database, rebuilds it at most once if it is damaged, then checks the snapshot, sweeps and starts
 * the reload task before the route is set. A failed migration or open ends in the read-only route,
 * while a failed snapshot check, sweep or reload start is just logged.
 */
#include "dictionary/route.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include "dictionary/damaged.h"
#include "dictionary/launch_snapshot.h"
#include "dictionary/migrate.h"
#include "dictionary/repair.h"
#include "vocab_text/vocab_text.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::dictionary::route {

namespace {
constexpr std::string_view kTarget = "brindor::dictionary::route";
// These texts go through fmt::runtime, so the compiler does not match placeholders to arguments:
// change a text and its call together.
constexpr std::string_view kOpenFailed = "dictionary: open failed, read-only route: {}";
constexpr std::string_view kMigrationFailed = "dictionary: migration failed, read-only route for this launch: {}";
constexpr std::string_view kMigrated = "dictionary: migrated {}";
constexpr std::string_view kSnapshotFailed = "dictionary: launch snapshot failed: {}";
constexpr std::string_view kSnapshotLine = "dictionary: snapshot {}";
constexpr std::string_view kSweepFailed = "dictionary: sweep failed: {}";
constexpr std::string_view kSwept =
    "dictionary: sweep purged {} words, {} corrections, {} snippets; {} takes deleted; {} aside folders and {} "
    "safety copies removed";
constexpr std::string_view kOpenDamaged = "dictionary: the database is damaged: {}";
constexpr std::string_view kRebuilt =
    "dictionary: the damaged database is kept aside in {}; a new one holds what of it still reads and what only "
    "vocab.json held: {}";
constexpr std::string_view kRebuildNoCopy =
    "dictionary: the damaged database could not be kept aside, so it stays as it is (read-only): {}";
constexpr std::string_view kRebuildFailed = "dictionary: no new database could replace the damaged one: {}";
constexpr std::string_view kTwice = "dictionary: open_at_launch ran twice; the first route stays";
}  // namespace

bool Route::set_database(std::unique_ptr<Dictionary> dictionary) {
  std::lock_guard lock(set_mu_);
  // Checked under the lock, so of two racing setters one wins. A refused dictionary is destroyed
  // with the parameter, which also ends its reload task.
  if (is_set()) return false;
  // Read before the move below, which leaves the parameter null.
  paths_ = dictionary->paths();
  dictionary_ = std::move(dictionary);
  // Stored last with release: a reader whose acquire load sees Database also sees paths_ and
  // dictionary_ written.
  state_.store(State::Database, std::memory_order_release);
  return true;
}

bool Route::set_read_only(Paths paths) {
  std::lock_guard lock(set_mu_);
  if (is_set()) return false;
  paths_ = std::move(paths);
  state_.store(State::ReadOnly, std::memory_order_release);
  return true;
}

Dictionary* Route::database() const {
  // Takes no lock. The answer is null both before a route is set and on the read-only route;
  // otherwise the pointer is borrowed from the Route.
  return state_.load(std::memory_order_acquire) == State::Database ? dictionary_.get() : nullptr;
}

util::Json Route::read_only_body() const {
  // paths_ has no value until a route is set, so this check must precede the dereference.
  if (!is_set()) return vocab_text::read_user_vocab_file();
  return vocab_text::read_vocab_file(paths_->vocab_file);
}

namespace {

// The older JSON dictionary moves in whenever the database file is missing.
bool migrate_if_due(const Paths& paths, const MillisClock& clock) {
  struct stat st {};
  // Existence is enough here: an empty or damaged file also answers true and is left for the open
  // to judge.
  if (::stat(paths.db_file.c_str(), &st) == 0) return true;
  auto migrated = migrate::run(paths, clock());
  if (!migrated) {
    util::log::warn(kTarget, fmt::runtime(kMigrationFailed), migrated.error());
    return false;
  }
  util::log::info(kTarget, fmt::runtime(kMigrated), migrated->text());
  return true;
}

// A failed check leaves the database route in place.
void check_snapshot_at_launch(Dictionary& dictionary) {
  auto checked = dictionary.launch_snapshot();
  if (!checked) {
    util::log::error(kTarget, fmt::runtime(kSnapshotFailed), checked.error().message);
    return;
  }
  util::log::info(kTarget, fmt::runtime(kSnapshotLine), checked->summary());
}

void sweep_at_launch(Dictionary& dictionary) {
  auto swept = dictionary.sweep();
  if (!swept) {
    util::log::warn(kTarget, fmt::runtime(kSweepFailed), swept.error().message);
    return;
  }
  // A sweep that changed nothing leaves no log line.
  if (*swept == SweepReport{}) return;
  util::log::info(kTarget, fmt::runtime(kSwept), swept->words, swept->corrections, swept->snippets, swept->takes,
                  swept->asides, swept->copies);
}

// A damaged database never heals, and refusing it at every launch keeps the
// dictionary read-only for good. Once its files are kept aside (by the open
// that refused it: one copy per launch, as the files were), a new database
// takes its place with every row that still reads of it and what only
// vocab.json holds. A database that is only unreadable now, or that is newer
// or not ours, is left alone.
bool rebuild_damaged(const Paths& paths, const MillisClock& clock, std::filesystem::path aside) {
  const int64_t now = clock();
  // An empty path means the refused open kept no copy. One must exist before repair::rebuild,
  // which removes the damaged file's logs and replaces the database.
  if (aside.empty()) {
    auto kept = damaged::keep_aside(paths, now);
    if (!kept) {
      util::log::error(kTarget, fmt::runtime(kRebuildNoCopy), kept.error());
      return false;
    }
    aside = kept->folder;
  }
  auto rebuilt = repair::rebuild(paths, now);
  if (!rebuilt) {
    util::log::error(kTarget, fmt::runtime(kRebuildFailed), rebuilt.error());
    return false;
  }
  util::log::warn(kTarget, fmt::runtime(kRebuilt), aside.string(), rebuilt->text());
  return true;
}

// The clock is copied into the first open because the rebuild and the second open still need it.
// The second result is returned as it is, even if it is damage again, so there is no loop.
std::expected<std::unique_ptr<Dictionary>, OpenError> open_or_rebuild(const Paths& paths, MillisClock clock) {
  std::filesystem::path aside;
  auto opened = Dictionary::open(paths, clock, aside);
  if (opened || !damaged::is_damage(opened.error())) return opened;
  util::log::error(kTarget, fmt::runtime(kOpenDamaged), opened.error().display());
  // Without a rebuild the caller gets the first open's error.
  if (!rebuild_damaged(paths, clock, std::move(aside))) return opened;
  return Dictionary::open(paths, std::move(clock));
}

// The task ends when the Dictionary, and with it the watch's sender, goes.
void start_reload(Dictionary& dictionary, std::shared_ptr<reload::Host> host) {
  if (!host) return;
  // The thread shares ownership of the host but holds just a receiver, not the Dictionary, so it
  // cannot keep its own sender alive.
  auto started = util::spawn_named("dict-reload", [receiver = dictionary.subscribe(), host]() mutable {
    reload::run(std::move(receiver), *host);
  });
  if (!started) util::log::error(kTarget, "dictionary: reload task did not start: {}", started.error().message);
}

}  // namespace

void open_at_launch(Route& route, const std::filesystem::path& data_dir, MillisClock clock,
                    std::shared_ptr<reload::Host> host) {
  Paths paths = Paths::make(data_dir);
  bool first = true;
  if (!migrate_if_due(paths, clock)) {
    first = route.set_read_only(std::move(paths));
  } else if (auto opened = open_or_rebuild(paths, std::move(clock)); opened) {
    check_snapshot_at_launch(**opened);
    sweep_at_launch(**opened);
    start_reload(**opened, std::move(host));
    // Comes last because the move empties opened, and so that nobody reaches the dictionary
    // through the route during the sweep.
    first = route.set_database(std::move(*opened));
  } else {
    util::log::error(kTarget, fmt::runtime(kOpenFailed), opened.error().display());
    first = route.set_read_only(std::move(paths));
  }
  if (!first) util::log::warn(kTarget, fmt::runtime(kTwice));
}

}  // namespace brindor::dictionary::route
