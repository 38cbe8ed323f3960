/*
 * Checks where the program keeps its data and logs, how folders of earlier identifiers are moved
 * over, and whether a path lies inside a folder. Folder names come from the bundle identifier, and
 * the roots from the home folder or the XDG variables. The tests work on real files below a
 * temporary home. The lookups that take no home need an identity first, which ScopedBundleId
 * supplies for the length of a block; the migration tests use it to play one launch at a time.
 */
#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::core::paths {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;
using testing::read_file;

TEST(FolderName, RemovesAppSuffixAndInfix) {
  struct Case {
    const char* id;
    const char* name;
  };
  // com.app.app.app loses its suffix and becomes com.app.app, then loses the one .app that is
  // followed by a dot and becomes com.app. Without a leading dot, app is no suffix and stays.
  const Case cases[] = {
      {"com.terndeck.app", "com.terndeck"},
      {"com.x.app.dev", "com.x.dev"},
      {"com.app.app.app", "com.app"},  // suffix first, then the infix
      {".app", ""},
      {"app", "app"},
      {"a.ap", "a.ap"},
      {"com.brindor.client", "com.brindor.client"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_name(c.id), c.name) << c.id;
}

TEST(Folders, XdgRootsWithOnlyAbsoluteOverrides) {
  TempHome home;
  EXPECT_EQ(app_data_dir_in(home.path(), "com.x"), home.path() / ".local/share/com.x");
  EXPECT_EQ(app_log_dir_in(home.path(), "com.x"), home.path() / ".local/state/com.x");
  ::setenv("XDG_DATA_HOME", "relative/share", 1);
  // A relative override is ignored, as if it were unset; it would otherwise depend on the working
  // directory.
  EXPECT_EQ(data_root_in(home.path()), home.path() / ".local/share");
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(app_data_dir_in(home.path(), "com.x.app"), fs::path("/srv/data/com.x"));
  EXPECT_EQ(app_log_dir_in(home.path(), "com.x"), fs::path("/srv/state/com.x"));
}

TEST(Folders, EmptyHomeNeverGivesARelativePath) {
  TempHome home;
  ::setenv("HOME", "", 1);
  // Only an absolute result is required, not a particular folder. An unset HOME is treated
  // differently and is fatal, as the death test below shows.
  EXPECT_TRUE(home_dir().is_absolute());
  ::setenv("HOME", "relative", 1);
  EXPECT_TRUE(home_dir().is_absolute());
}

TEST(PathsDeath, LookupBeforeInitAndUnsetHomeAreFatal) {
  // Each death test runs in a fresh child, where init has not run yet.
  EXPECT_DEATH(app_data_dir(), "paths::init\\(\\) must run before any path lookup");
  // The statement runs in a child process, so removing HOME there leaves the parent's environment
  // as it was.
  EXPECT_DEATH(
      {
        ::unsetenv("HOME");
        home_dir();
      },
      "HOME env var must be set");
}

TEST(ScopedBundleId, TheInnermostAnswersAndEachEndGivesBackTheOneBefore) {
  TempHome home;
  // An identity may already be fixed when this test runs, so it notes the starting state and
  // checks for a return to it, whichever it was.
  const bool fixed_before = is_initialised();
  const std::string id_before = fixed_before ? bundle_id() : "";
  {
    const ScopedBundleId outer{"io.outer"};
    EXPECT_TRUE(is_initialised());
    EXPECT_EQ(bundle_id(), "io.outer");
    {
      const ScopedBundleId inner{"io.inner.app"};
      EXPECT_EQ(bundle_id(), "io.inner.app");
      // bundle_id() gives the identifier unchanged, while the folder drops its .app suffix.
      EXPECT_EQ(app_data_dir(), home.path() / ".local/share/io.inner");
    }
    EXPECT_EQ(bundle_id(), "io.outer");
    EXPECT_EQ(app_log_dir(), home.path() / ".local/state/io.outer");
  }
  EXPECT_EQ(is_initialised(), fixed_before);
  if (fixed_before) {
    EXPECT_EQ(bundle_id(), id_before);
  } else {
    EXPECT_DEATH(app_data_dir(), "paths::init\\(\\) must run before any path lookup");
  }
}

// Moves are (former folder, contents) -> which folders exist after one launch.
struct MoveCase {
  std::string id;
  std::vector<std::string> before;  // folders relative to HOME, each with a marker file
  std::vector<std::string> data_marker_from;  // expected marker in the data folder (or empty)
};

fs::path data_of(const TempHome& h, const std::string& id) { return app_data_dir_in(h.path(), id); }

// The marker holds the path it was created under, so reading it after a move tells which former
// folder it came from.
void seed(const TempHome& h, const std::string& rel) { write_file(h.path() / rel / "marker", rel); }

// One launch's migration in a build of `id`.
void run_migration(const std::string& id) {
  // The identity ends with this function, so two calls in a row behave as two separate launches.
  const ScopedBundleId identity{id};
  migrate_legacy_if_needed();
}

TEST(Migration, FirstCandidateWinsAndNothingMerges) {
  TempHome h;
  seed(h, ".local/share/tern-deck");
  seed(h, ".local/share/com.terndeck.app");
  seed(h, ".local/state/tern-deck");
  run_migration("com.terndeck.app");
  // The target is com.terndeck, without the suffix, so both seeded data folders count as former
  // ones. tern-deck is taken first, and the other is then not merged into it.
  EXPECT_EQ(read_file(data_of(h, "com.terndeck.app") / "marker"), ".local/share/tern-deck");
  EXPECT_TRUE(fs::exists(h.path() / ".local/share/com.terndeck.app/marker"));  // left where it was
  EXPECT_EQ(read_file(app_log_dir_in(h.path(), "com.terndeck.app") / "marker"), ".local/state/tern-deck");
}

TEST(Migration, ExistingTargetWinsAndFormerStays) {
  TempHome h;
  const std::string id(core::bundle::kFormerProductionId);
  seed(h, ".local/share/com.terndeck");
  // Writing this file creates the target folder, and its existence is enough to stop the move.
  write_file(data_of(h, id) / "current", "x");
  run_migration(id);
  EXPECT_FALSE(fs::exists(data_of(h, id) / "marker"));
  EXPECT_TRUE(fs::exists(h.path() / ".local/share/com.terndeck/marker"));
}

TEST(Migration, FormerDeveloperFoldersMoveAndAFailedLogMoveIsRetriedNextLaunch) {
  TempHome h;
  const std::string id = std::string(core::bundle::kFormerProductionId) + ".dev";
  seed(h, ".local/share/com.terndeck.dev");
  seed(h, ".local/state/com.terndeck.dev");
  // The logs root is a file: the log move's parent cannot be created.
  write_file(h.path() / ".local/state_blocker", "");
  ::setenv("XDG_STATE_HOME", (h.path() / ".local/state_blocker").c_str(), 1);
  run_migration(id);
  // The data folder moves even though the logs root is unusable; one move does not hold up the
  // other.
  EXPECT_TRUE(fs::exists(data_of(h, id) / "marker"));
  ::unsetenv("XDG_STATE_HOME");
  // The data target now exists, and the former log folder is still under .local/state, so only the
  // logs are left to move.
  run_migration(id);
  EXPECT_TRUE(fs::exists(app_log_dir_in(h.path(), id) / "marker"));
}

TEST(Migration, AFormerFolderThatIsAFileIsLeftAlone) {
  TempHome h;
  write_file(h.path() / ".local/share/com.terndeck", "not a folder");
  const std::string id(core::bundle::kFormerProductionId);
  run_migration(id);
  // A plain file under the former name is not moved, and no empty target is left, which would
  // block a later move.
  EXPECT_FALSE(fs::exists(data_of(h, id)));
  EXPECT_EQ(read_file(h.path() / ".local/share/com.terndeck"), "not a folder");
}

// Exports ask whether a target lies in the data folder: the folders on the
// way are resolved, links included, the target's own name is not.
TEST(InsideFolder, ResolvesTheFoldersOnTheWayButNotTheName) {
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data / "crash");
  // The name shares its first letters with data, so comparing the paths as text would wrongly
  // count it as inside.
  fs::create_directories(dir.path() / "data2");
  fs::create_directory_symlink(data / "crash", dir.path() / "into-data");
  write_file(dir.path() / "elsewhere.txt", "");
  fs::create_symlink(data / "secrets.toml", dir.path() / "link-to-secrets");
  struct Case {
    fs::path target;
    bool inside;
  };
  // The folder counts as inside itself, and folders that do not exist yet are accepted on the way.
  // link-to-secrets points into data but sits outside it, and its own place decides.
  const Case cases[] = {
      {data, true},
      {data / "secrets.toml", true},
      {data / "crash" / "new.wav", true},
      {data / "not-yet" / "deeper.wav", true},
      {dir.path() / "into-data" / "x.wav", true},
      {data / ".." / "data" / "x.wav", true},
      {dir.path() / "data2" / "x.wav", false},
      {dir.path() / "elsewhere.txt", false},
      {dir.path() / "link-to-secrets", false},  // the export replaces the link itself
      {dir.path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside_folder(c.target, data), c.inside) << c.target;
  // A trailing slash adds an empty last component to the path, which must not change the answer.
  EXPECT_TRUE(inside_folder(data / "x", fs::path(data.string() + "/")));
}

}  // namespace
}  // namespace brindor::core::paths
