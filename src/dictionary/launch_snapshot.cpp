#include "dictionary/launch_snapshot.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "dictionary/rows.h"
#include "dictionary/snapshot.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/unique_fd.h"

namespace brindor::dictionary {

namespace {

constexpr std::string_view kTarget = "brindor::dictionary::launch";
constexpr std::string_view kUnreadable = "dictionary: vocab.json unreadable: {}";
constexpr std::string_view kMergedLine =
    "dictionary: vocab.json was edited outside this build; merged {} words, {} corrections, {} snippets, {} edits";
constexpr std::string_view kRestoredLine =
    "dictionary: vocab.json holds changes the damaged write-ahead log lost; merged {} words, {} corrections, {} "
    "snippets, {} edits back";
constexpr std::string_view kRecordedHash = "SELECT value FROM meta WHERE key = ?1";
constexpr std::string_view kHashKey = "snapshot_sha256";

// The whole file; nullopt when it does not exist, the errno of any other failure.
std::expected<std::optional<std::string>, int> read_whole(const std::filesystem::path& file) {
  auto bytes = util::read_file(file);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == ENOENT) return std::optional<std::string>();
  return std::unexpected(bytes.error());
}

struct Recorded {
  std::optional<std::string> hash;
  int64_t generation = 0;
};

std::expected<Recorded, Error> read_recorded(sqlite::Connection& conn) {
  auto stmt = conn.cached(kRecordedHash);
  if (!stmt) return std::unexpected(db(stmt.error()));
  stmt->bind_text(1, kHashKey);
  auto row = stmt->step();
  if (!row) return std::unexpected(db(row.error()));
  Recorded out;
  if (*row) out.hash = stmt->text(0);
  auto generation = rows::engine_generation(conn);
  if (!generation) return std::unexpected(generation.error());
  out.generation = *generation;
  return out;
}

}  // namespace

std::string LaunchSnapshot::summary() const {
  switch (kind) {
    case Kind::Current: return "current";
    case Kind::Missing: return "missing, rendered";
    case Kind::Stale: return "stale, rendered";
    case Kind::Merged: break;
  }
  return fmt::format("edited elsewhere, merged {} words, {} corrections, {} snippets, {} edits, rendered",
                     merged.words, merged.corrections, merged.snippets, merged.edits);
}

std::expected<LaunchSnapshot, Error> Dictionary::launch_snapshot() {
  auto render = [this](LaunchSnapshot outcome) -> std::expected<LaunchSnapshot, Error> {
    std::lock_guard lock(writer_mu_);
    if (auto rendered = render_locked(writer_); !rendered) return std::unexpected(rendered.error());
    return outcome;
  };

  auto bytes = read_whole(paths_.vocab_file);
  if (!bytes) return std::unexpected(Error{fmt::format(fmt::runtime(kUnreadable), std::strerror(bytes.error()))});
  if (!*bytes) return render({LaunchSnapshot::Kind::Missing, {}});

  std::expected<Recorded, Error> recorded;
  {
    std::lock_guard lock(writer_mu_);
    recorded = read_recorded(writer_);
  }
  if (!recorded) return std::unexpected(recorded.error());

  if (recorded->hash && *recorded->hash == snapshot::sha256_hex(**bytes)) {
    if (snapshot::file_generation(**bytes) == recorded->generation) return LaunchSnapshot{};
    return render({LaunchSnapshot::Kind::Stale, {}});
  }
  // Behind the database and not its last render: a power cut kept an earlier
  // render in place (the snapshot's write is not synced; the commit before it
  // is). Merging it would bring back what was removed or renamed since, so it
  // is rendered again like any stale file.
  if (const auto generation = snapshot::file_generation(**bytes); generation && *generation < recorded->generation) {
    return render({LaunchSnapshot::Kind::Stale, {}});
  }

  // Edited outside the program: a damaged file parses as empty, merges nothing and is rewritten.
  const util::Json body = snapshot::parse_body(**bytes);
  const int64_t published = generation_tx_.current();
  const bool render_was_failed = render_failed_.load();
  auto merged = act([&](sqlite::Connection& conn, int64_t now) { return snapshot::merge_from_file(conn, body, now); });
  if (!merged) return std::unexpected(merged.error());
  if (merged->any()) {
    // What a damaged log lost comes back from the snapshot: no one edited it.
    util::log::info(kTarget, fmt::runtime(log_was_damaged_ ? kRestoredLine : kMergedLine), merged->words,
                    merged->corrections, merged->snippets, merged->edits);
  }
  // A cycle that rendered (it published a generation, or followed a failed
  // render) left the file and its hash current; a second render would write
  // the same bytes.
  const bool rendered = generation_tx_.current() != published || render_was_failed;
  if (rendered) return LaunchSnapshot{LaunchSnapshot::Kind::Merged, *merged};
  return render({LaunchSnapshot::Kind::Merged, *merged});
}

}  // namespace brindor::dictionary
