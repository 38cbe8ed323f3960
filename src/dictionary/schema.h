#pragma once
// The version-1 schema of the dictionary database, applied as one unit, and
// the identity stamp (application id and user version) that tells our files
// from any other.
#include <cstdint>
#include <expected>
#include <string_view>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"

namespace brindor::dictionary::schema {

// The tag "BRND".
inline constexpr int64_t kApplicationId = 1112690244;
inline constexpr int64_t kSchemaVersion = 1;

// The whole version-1 script: the stamp, the tables with their indexes, the
// seed row, the generation triggers and the user version.
extern const std::string_view schema_v1;

// The snapshot's covering indexes, made when missing; no version change.
extern const std::string_view snapshot_indexes;

struct IdentityCheck {
  enum class Kind { Empty, Ours, Foreign, Newer };
  Kind kind = Kind::Empty;
  int64_t number = 0;  // the user version (Ours, Newer) or the application id (Foreign)
  bool operator==(const IdentityCheck&) const = default;
};

std::expected<IdentityCheck, Error> identity(sqlite::Connection& conn);
// Brings a version-0 database to version 1 and adds the snapshot's indexes
// when missing, in its own IMMEDIATE transaction.
std::expected<void, Error> migrate(sqlite::Connection& conn);
// Runs the version-1 script inside the caller's transaction.
std::expected<void, Error> apply_step(sqlite::Connection& conn);

}  // namespace brindor::dictionary::schema
