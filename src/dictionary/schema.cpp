/*
 * Defines the tables, indexes and triggers of the dictionary database and brings a file up to
 * them. identity only reads, and sorts a file into empty, foreign, newer or ours; migrate does the
 * writing in one transaction, running the version 1 script on a file at version 0 and adding the
 * snapshot indexes in either case. migrate looks at the user version alone, so identity has to be
 * asked first: a foreign file at version 0 would otherwise be given these tables.
 */
#include "dictionary/schema.h"

namespace brindor::dictionary::schema {

// Removal is a stamp in removed_at, so the unique key indexes cover live rows only, and a text may
// be NULL only on a removed row. Unique indexes treat NULLs as distinct, hence the ifnull in
// heard_live_key and origin_one. The gen_ triggers add 1 per inserted or deleted row, and per
// updated row when the SET list names a watched column, even if its value stays the same.
// legacy_rank and updated_at are not watched, so reordering leaves the count alone; a new column
// that should count must join its trigger's list.
const std::string_view schema_v1 = R"sql(
PRAGMA application_id = 1112690244;

CREATE TABLE meta (
  key   TEXT PRIMARY KEY,
  value ANY NOT NULL
) STRICT, WITHOUT ROWID;

CREATE TABLE word (
  id          TEXT PRIMARY KEY,
  text        TEXT,
  text_key    TEXT,
  bias_weight REAL CHECK (bias_weight IS NULL OR bias_weight >= 0),
  disabled_at INTEGER,
  created_at  INTEGER,
  legacy_rank INTEGER,
  updated_at  INTEGER NOT NULL,
  removed_at  INTEGER,
  CHECK (created_at IS NOT NULL OR legacy_rank IS NOT NULL),
  CHECK ((text IS NULL) = (text_key IS NULL)),
  CHECK (removed_at IS NOT NULL OR (text IS NOT NULL AND length(text) >= 1 AND length(text_key) >= 1))
) STRICT;
CREATE UNIQUE INDEX word_live_key ON word(text_key) WHERE removed_at IS NULL;
CREATE INDEX word_live_order ON word(legacy_rank, created_at) WHERE removed_at IS NULL;

CREATE TABLE heard_as (
  id          TEXT PRIMARY KEY,
  word_id     TEXT NOT NULL REFERENCES word(id) ON DELETE CASCADE,
  text        TEXT,
  text_key    TEXT,
  written     TEXT,
  source      TEXT NOT NULL,
  engine      TEXT,
  created_at  INTEGER,
  legacy_rank INTEGER,
  updated_at  INTEGER NOT NULL,
  removed_at  INTEGER,
  CHECK ((source = 'takes') = (engine IS NOT NULL)),
  CHECK (created_at IS NOT NULL OR legacy_rank IS NOT NULL),
  CHECK (text IS NULL OR text_key IS NOT NULL),
  CHECK (text_key IS NULL OR text IS NOT NULL OR source = 'takes'),
  CHECK (text IS NOT NULL OR written IS NULL),
  CHECK (removed_at IS NOT NULL OR (text IS NOT NULL AND length(text) >= 1 AND length(text_key) >= 1)),
  CHECK (removed_at IS NOT NULL OR engine IS NOT NULL OR (written IS NOT NULL AND length(written) >= 1))
) STRICT;
CREATE UNIQUE INDEX heard_live_key ON heard_as(ifnull(engine, ''), text_key) WHERE removed_at IS NULL;
CREATE INDEX heard_live_word ON heard_as(word_id) WHERE removed_at IS NULL;

CREATE TABLE snippet (
  id          TEXT PRIMARY KEY,
  trigger     TEXT,
  trigger_key TEXT,
  expansion   TEXT,
  label       TEXT,
  seed_key    TEXT,
  created_at  INTEGER,
  legacy_rank INTEGER,
  updated_at  INTEGER NOT NULL,
  removed_at  INTEGER,
  CHECK (created_at IS NOT NULL OR legacy_rank IS NOT NULL),
  CHECK (trigger IS NOT NULL OR (trigger_key IS NULL AND expansion IS NULL AND label IS NULL)),
  CHECK (removed_at IS NOT NULL OR (trigger IS NOT NULL AND trigger_key IS NOT NULL AND expansion IS NOT NULL
         AND length(trigger) >= 1 AND length(expansion) >= 1))
) STRICT;
CREATE UNIQUE INDEX snippet_live_key ON snippet(trigger_key) WHERE removed_at IS NULL;
CREATE UNIQUE INDEX snippet_seed ON snippet(seed_key) WHERE seed_key IS NOT NULL;

CREATE TABLE origin (
  word_id    TEXT REFERENCES word(id)    ON DELETE CASCADE,
  snippet_id TEXT REFERENCES snippet(id) ON DELETE CASCADE,
  source     TEXT NOT NULL,
  app        TEXT,
  CHECK ((word_id IS NULL) <> (snippet_id IS NULL)),
  CHECK ((source = 'import') = (app IS NOT NULL))
) STRICT;
CREATE UNIQUE INDEX origin_one ON origin(ifnull(word_id, ''), ifnull(snippet_id, ''), source, ifnull(app, ''));
CREATE INDEX origin_word ON origin(word_id)    WHERE word_id    IS NOT NULL;
CREATE INDEX origin_snippet ON origin(snippet_id) WHERE snippet_id IS NOT NULL;

CREATE TABLE consent (
  id           TEXT PRIMARY KEY,
  kind         TEXT NOT NULL,
  text_version TEXT NOT NULL,
  granted_at   INTEGER NOT NULL,
  revoked_at   INTEGER
) STRICT;
CREATE UNIQUE INDEX consent_one_live ON consent(kind) WHERE revoked_at IS NULL;

CREATE TABLE take (
  id          TEXT PRIMARY KEY,
  kind        TEXT NOT NULL,
  line_text   TEXT NOT NULL,
  recorded_at INTEGER NOT NULL,
  app_version TEXT NOT NULL,
  consent_id  TEXT REFERENCES consent(id)
) STRICT;
CREATE INDEX take_by_time ON take(recorded_at);

CREATE TABLE take_word (
  take_id TEXT NOT NULL REFERENCES take(id) ON DELETE CASCADE,
  word_id TEXT NOT NULL REFERENCES word(id) ON DELETE CASCADE,
  PRIMARY KEY (take_id, word_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX take_word_by_word ON take_word(word_id, take_id);

CREATE TABLE take_result (
  take_id    TEXT NOT NULL,
  word_id    TEXT NOT NULL,
  engine     TEXT NOT NULL,
  variant    TEXT NOT NULL,
  heard_text TEXT NOT NULL,
  PRIMARY KEY (take_id, word_id, engine, variant),
  FOREIGN KEY (take_id, word_id) REFERENCES take_word(take_id, word_id) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE INDEX take_result_engine ON take_result(engine, word_id);

CREATE TABLE suggestion (
  id         TEXT PRIMARY KEY,
  kind       TEXT NOT NULL,
  source     TEXT NOT NULL,
  word_text  TEXT NOT NULL,
  word_key   TEXT NOT NULL,
  heard_text TEXT,
  heard_key  TEXT NOT NULL DEFAULT '',
  status     TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (kind, word_key, heard_key)
) STRICT;
CREATE INDEX suggestion_pending ON suggestion(created_at) WHERE status = 'pending';

INSERT INTO meta(key, value) VALUES ('engine_generation', 0);

CREATE TRIGGER gen_word_ins AFTER INSERT ON word
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_word_upd AFTER UPDATE OF text, bias_weight, disabled_at, removed_at ON word
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_word_del AFTER DELETE ON word
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_heard_ins AFTER INSERT ON heard_as
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_heard_upd AFTER UPDATE OF word_id, text, written, engine, removed_at ON heard_as
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_heard_del AFTER DELETE ON heard_as
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_snip_ins AFTER INSERT ON snippet
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_snip_upd AFTER UPDATE OF trigger, expansion, label, removed_at ON snippet
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;
CREATE TRIGGER gen_snip_del AFTER DELETE ON snippet
BEGIN UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'; END;

PRAGMA user_version = 1;
)sql";

// Covering indexes in the snapshot's order: its render reads them alone,
// without a sort and without visiting the rows. Adding them changes nothing an
// older reader of version 1 relies on (SQLite keeps them for any writer), so
// they come without a new version: a version-1 file gets them at its next open.
// The last two serve the hold-back lookups of removed rows by key.
const std::string_view snapshot_indexes = R"sql(
CREATE INDEX IF NOT EXISTS word_snapshot
  ON word(legacy_rank, created_at, id, disabled_at, bias_weight, text) WHERE removed_at IS NULL;
CREATE INDEX IF NOT EXISTS word_live_state ON word(id, disabled_at) WHERE removed_at IS NULL;
CREATE INDEX IF NOT EXISTS heard_snapshot
  ON heard_as(legacy_rank, created_at, id, engine, word_id, text, written) WHERE removed_at IS NULL;
CREATE INDEX IF NOT EXISTS snippet_snapshot
  ON snippet(legacy_rank, created_at, id, trigger, expansion, label) WHERE removed_at IS NULL;
CREATE INDEX IF NOT EXISTS heard_live_text ON heard_as(text_key) WHERE removed_at IS NULL;
CREATE INDEX IF NOT EXISTS word_removed_key ON word(text_key, removed_at) WHERE removed_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS snippet_removed_key ON snippet(trigger_key, removed_at) WHERE removed_at IS NOT NULL;
)sql";

namespace {

// Reads column 0 of the first row. A query without a row counts as 0 here, whereas single_integer
// in rows.cpp makes that an error.
std::expected<int64_t, Error> read_integer(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(db(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(db(row.error()));
  if (!*row) return 0;
  return stmt->integer(0);
}

}  // namespace

// The number beside the kind depends on it: the application id for Foreign, the user version for
// Newer and Ours, 0 for Empty.
std::expected<IdentityCheck, Error> identity(sqlite::Connection& conn) {
  auto application_id = read_integer(conn, "PRAGMA application_id");
  if (!application_id) return std::unexpected(application_id.error());
  auto user_version = read_integer(conn, "PRAGMA user_version");
  if (!user_version) return std::unexpected(user_version.error());
  // sqlite_schema lists tables, indexes, views and triggers, so 0 means that nothing has been
  // created in the file yet.
  auto objects = read_integer(conn, "SELECT count(*) FROM sqlite_schema");
  if (!objects) return std::unexpected(objects.error());

  // All three must be 0. A file with both header numbers at 0 but 3 tables already holds
  // something, so it is not Empty and goes on to the id test.
  if (*application_id == 0 && *user_version == 0 && *objects == 0) return IdentityCheck{IdentityCheck::Kind::Empty, 0};
  // The id is tested before the version, because a version number in another program's file says
  // nothing about this schema.
  if (*application_id != kApplicationId) return IdentityCheck{IdentityCheck::Kind::Foreign, *application_id};
  // Only a higher version is set apart. An equal or lower one counts as Ours, including 0 under
  // the right application id.
  if (*user_version > kSchemaVersion) return IdentityCheck{IdentityCheck::Kind::Newer, *user_version};
  return IdentityCheck{IdentityCheck::Kind::Ours, *user_version};
}

// Takes a file from user version 0 to 1. The script uses plain CREATE TABLE, so it fails where the
// tables exist. It opens no transaction of its own: the caller's makes it all or nothing, the
// application id and user version included, since SQLite keeps both in the database header and
// rolls them back with the rest.
std::expected<void, Error> apply_step(sqlite::Connection& conn) {
  // The script ends by setting the user version.
  if (auto applied = conn.execute_script(schema_v1); !applied) return std::unexpected(db(applied.error()));
  return {};
}

// Running this again on a migrated file changes nothing: the version is no longer 0 and the
// indexes are found by name.
std::expected<void, Error> migrate(sqlite::Connection& conn) {
  auto user_version = read_integer(conn, "PRAGMA user_version");
  if (!user_version) return std::unexpected(user_version.error());
  // Immediate takes the write lock at the start, so a database locked by another writer fails
  // here, before any part of the scripts has run.
  auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(db(tx.error()));
  // At version 0 both scripts run; at version 1 the tables are left alone and only the indexes are
  // added where absent.
  if (*user_version == 0) {
    if (auto applied = apply_step(conn); !applied) return applied;
  }
  // Has to follow the tables it indexes. IF NOT EXISTS goes by name alone: an index of the same
  // name with other columns is kept as it is, so a changed column list needs a new name or a DROP
  // first.
  if (auto added = conn.execute_script(snapshot_indexes); !added) return std::unexpected(db(added.error()));
  // Nothing is kept until this commit, so a failure above does not leave a file with half of the
  // tables, or with version 1 set but the indexes missing.
  if (auto committed = tx->commit(); !committed) return std::unexpected(db(committed.error()));
  return {};
}

}  // namespace brindor::dictionary::schema
