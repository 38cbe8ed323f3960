#pragma once
// The one-time move of the older JSON dictionary (vocab.json with its
// dictionary_sources.json) into a new dictionary.sqlite. The database is
// built under a work name, made durable and renamed into place, so a run cut
// short anywhere leaves either no database or a complete one; a plain re-run
// starts from nothing and gives the same rows. The legacy files are never
// deleted; vocab.json is copied aside before anything is written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::dictionary::migrate {

// Where a test stops the run, leaving the disk as a crash there would.
struct MigrationFault {
  enum class Kind { None, AfterPlan, AfterAsideCopy, InsideInsert, BeforeCommit, FolderFsync, StopAfterRename };
  Kind kind = Kind::None;
  uint64_t after_rows = 0;  // InsideInsert: word, form and snippet rows written before the stop
};

// Test-only knobs; the launch passes the defaults. write_in_place and
// write_per_row are the unsafe controls that the tests hold the published
// bulk build against: in place, a stop leaves a partial dictionary.sqlite
// that no later launch redoes.
struct MigrationOptions {
  MigrationFault fault;
  bool drop_last_correction = false;
  bool strict_folder_fsync = false;
  bool skip_snapshot_sha = false;
  // Builds dictionary.sqlite itself, schema and rows in two transactions;
  // no fsync, rename or render follows.
  bool write_in_place = false;
  // After the schema, each row in its own transaction in the rollback
  // journal, the folder flushed after each; no origin rows.
  bool write_per_row = false;
};

struct MigrationReport {
  uint64_t words = 0;                // not correction-only
  uint64_t correction_targets = 0;   // correction-only words
  uint64_t corrections = 0;
  uint64_t snippets = 0;
  uint64_t origins = 0;              // origin rows the database inserted
  uint64_t twins = 0;
  uint64_t unholdable = 0;
  bool vocab_unreadable = false;
  bool sources_unreadable = false;

  // "{} words, {} correction targets, ... dropped" with the unreadable notes.
  std::string text() const;
  bool operator==(const MigrationReport&) const = default;
};

struct Origin {
  std::string source;            // "rivozuv" or "import"
  std::optional<std::string> app;  // import only
  bool operator==(const Origin&) const = default;
};

struct PlanWord {
  std::optional<int64_t> created_at;
  std::string id;
  std::string text;
  std::string text_key;
  std::vector<Origin> origins;
  int64_t legacy_rank = 0;
  bool correction_only = false;
};

struct PlanForm {
  std::optional<int64_t> created_at;
  std::string text;
  std::string text_key;
  std::string written;
  size_t word = 0;  // index into Plan::words
  int64_t legacy_rank = 0;
  std::string source = "typed";
};

struct PlanSnippet {
  std::string trigger;
  std::string trigger_key;
  std::string expansion;
  std::string label;
  std::vector<Origin> origins;
  int64_t legacy_rank = 0;
};

struct Plan {
  std::vector<PlanWord> words;
  std::vector<PlanForm> forms;
  std::vector<PlanSnippet> snippets;
  uint64_t terms = 0;
  uint64_t targets = 0;
  uint64_t twins = 0;
  uint64_t unholdable = 0;
  bool vocab_unreadable = false;
  bool sources_unreadable = false;
};

// The plan from the legacy body and the import record (null when there is none).
Plan build_plan(const util::Json& body, const util::Json* sources);

// Milliseconds since the epoch of an RFC 3339 date and time; nullopt when it does not parse.
using util::parse_rfc3339_millis;

// Trimmed of white space and U+FEFF at both ends, then lower-cased.
std::string tag_text(std::string_view text);

// Builds the database from the legacy files; now stamps every row and names the aside folder's day.
std::expected<MigrationReport, std::string> run(const Paths& paths, int64_t now, const MigrationOptions& options = {});

// Puts a database built whole in migrating_file in place of db_file (the
// file and the folder made durable) and renders vocab.json from it, as the
// move does at its end. Any -wal or -shm left at db_file is removed first.
std::expected<void, std::string> publish_built(const Paths& paths);

// fsync of a file or folder: "dictionary: fsync {}: {}" on failure.
std::expected<void, std::string> fsync_path(const std::filesystem::path& path);

}  // namespace brindor::dictionary::migrate
