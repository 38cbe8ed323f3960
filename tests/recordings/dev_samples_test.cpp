// The developer sample recordings copied into the library.
#include "recordings/dev_samples/dev_samples.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "core/bundle.h"
#include "recordings/exports/export.h"
#include "recordings/model/codec.h"
#include "samples.h"
#include "store_events.h"
#include "support/temp_home.h"

namespace brindor::recordings::dev_samples {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using recordings::testing::take_store_events;

// The ids double as folder names. load is expected to return them in this ascending order.
const std::string kA = "rec_00000000000000000001";
const std::string kB = "rec_00000000000000000002";
// An event as take_store_events gives it: the event's name, a space, then its payload, here null.
const std::string kListChanged = "recordings_list_changed null";

// The mask keeps the permission, set-id and sticky bits and drops the file type. If stat fails,
// the expectation records it and the zeroed struct gives mode 0.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test starts with two samples under resources and a library whose root folder does not exist
// yet, so a test can tell whether a load created it.
class DevSamples : public ::testing::Test {
 protected:
  // Members are already built when this runs, so resources is a usable path. Taking the events at
  // the end discards any left from before, and a later take sees just what the test itself caused.
  void SetUp() override {
    for (const auto& id : {kA, kB}) add_sample(id);
    take_store_events();
  }
  fs::path samples() const { return resources / kSamplesDir; }
  // The manifest's id is set to the folder's name so the two agree. The audio text carries the id
  // too, which lets a test tell whose file was copied.
  void add_sample(const std::string& id) {
    auto m = recordings::testing::sample_manifest();
    m.id = id;
    fs::create_directories(samples() / id / "audio");
    write_file(samples() / id / store::kManifestFile, model::file_form(m).value());
    write_file(samples() / id / "audio" / "mix.m4a", "audio of " + id);
  }
  std::expected<std::vector<std::string>, RecError> load_now() {
    return load(library, resources, core::bundle::kDeveloperId);
  }

  // dir must stay the first member: resources and library are initialised from dir.path(), and
  // members are built in declaration order.
  TempDir dir;
  fs::path resources = dir.path() / "share";
  store::Store library{dir.path() / "recordings"};
};

TEST_F(DevSamples, OnlyDeveloperBuildsLoadAndNoFolderMeansNothing) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(load(library, resources, core::bundle::kProductionId).error(), (RecError{model::ErrorCode::DevOnly, "dev_only"}));
  // No resources folder, or one without samples, is a success with an empty list, not an error.
  // None of the three calls may create the library root or send an event.
  EXPECT_EQ(load(library, std::nullopt, core::bundle::kDeveloperId).value(), std::vector<std::string>{});
  EXPECT_EQ(load(library, dir.path() / "elsewhere", core::bundle::kDeveloperId).value(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(library.root));
  EXPECT_TRUE(take_store_events().empty());
}

TEST_F(DevSamples, LoadingTwiceGivesTheSameIdsWithFreshCopies) {
  // A folder whose name is not a recording id is passed over without failing the load.
  fs::create_directories(samples() / "not-a-recording");
  fs::create_directories(samples() / "rec_00000000000000000003");  // no manifest: skipped
  EXPECT_EQ(load_now().value(), (std::vector<std::string>{kA, kB}));
  // One event covers the whole load, not one per sample.
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kListChanged});
  EXPECT_EQ(library.read_manifest(kA).value().id, kA);
  EXPECT_EQ(read_file(library.root / kA / "audio" / "mix.m4a"), "audio of " + kA);

  // One file is changed and one added, so the second load has to replace the folder as a whole.
  // Copying over the old folder would restore mix.m4a but leave "extra" behind.
  write_file(library.root / kA / "audio" / "mix.m4a", "changed in the library");
  write_file(library.root / kA / "extra", "made in the library");
  EXPECT_EQ(load_now().value(), (std::vector<std::string>{kA, kB}));
  EXPECT_EQ(read_file(library.root / kA / "audio" / "mix.m4a"), "audio of " + kA);
  EXPECT_FALSE(fs::exists(library.root / kA / "extra"));
  std::vector<std::string> ids;
  const auto rows = library.list().value();
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{kB, kA}));  // one copy each, nothing set aside
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort. The iterator also returns names starting with
  // a dot, so a staging folder left by load would show up here.
  for (const auto& e : fs::directory_iterator(library.root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kA, kB}));
}

TEST_F(DevSamples, ASampleInTheTrashComesBack) {
  ASSERT_TRUE(load_now().has_value());
  // Deleting moves the recording to the trash, as the next check confirms. The load must then
  // bring the sample back and also clear its id from the trash, so it does not exist in both
  // places.
  ASSERT_TRUE(library.delete_recording(kA).has_value());
  EXPECT_EQ(library.trashed_ids(), std::vector<std::string>{kA});
  take_store_events();
  ASSERT_TRUE(load_now().has_value());
  EXPECT_TRUE(library.trashed_ids().empty());
  EXPECT_TRUE(library.read_manifest(kA).has_value());
}

TEST_F(DevSamples, ALeftoverStagingCopyIsRemovedFirst) {
  // This has to match the staging name load uses, here ".rec_00000000000000000001.loading". If the
  // two drift apart, the test no longer exercises the cleanup.
  const fs::path staging = library.root / fmt::format(".{}.loading", kA);
  fs::create_directories(staging);
  write_file(staging / "stale", "from an interrupted load");
  ASSERT_TRUE(load_now().has_value());
  EXPECT_FALSE(fs::exists(staging));
  // The stale file must not travel into the finished copy, which it would if load copied into the
  // existing staging folder.
  EXPECT_FALSE(fs::exists(library.root / kA / "stale"));
}

TEST(CopyTree, CopiesFoldersAndFilesWithTheirModesAndLeavesEverythingElse) {
  TempDir dir;
  const fs::path from = dir.path() / "from";
  fs::create_directories(from / "sub" / "deeper");
  write_file(from / "a.txt", "a");
  // The length is given because the text starts with a zero byte; without it the string would be
  // empty.
  write_file(from / "sub" / "deeper" / "b.bin", std::string("\0b", 2));
  // Setting the modes explicitly makes them independent of the process's umask, so the exact
  // values can be compared after the copy.
  fs::permissions(from / "a.txt", fs::perms(0640));
  fs::permissions(from / "sub" / "deeper" / "b.bin", fs::perms(0755));
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "secret", "not a sample's");
  // Both links lead out of the tree. Following either one would bring "secret" into the copy.
  fs::create_directory_symlink(outside, from / "dir-link");
  fs::create_symlink(outside / "secret", from / "file-link");
  // Opening a pipe for reading blocks until a writer appears, so a copy that tried to read it
  // would hang.
  ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (from / "sock").string();
  // Strictly less leaves at least one zero byte after the path, since addr starts zeroed. The bind
  // is what creates the socket's file in the tree.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  // The parent "to" does not exist either, so copy_tree has to create the missing parents.
  const fs::path to = dir.path() / "to" / "copy";
  ASSERT_TRUE(copy_tree(from, to).has_value());
  ::close(sock);
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(to)) names.push_back(fs::relative(e.path(), to).string());
  std::sort(names.begin(), names.end());
  // The two links, the pipe and the socket are absent, and their presence did not make the copy
  // fail.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "sub/deeper", "sub/deeper/b.bin"}));
  EXPECT_EQ(read_file(to / "sub" / "deeper" / "b.bin"), std::string("\0b", 2));
  EXPECT_EQ(mode_of(to / "a.txt"), 0640u);
  EXPECT_EQ(mode_of(to / "sub" / "deeper" / "b.bin"), 0755u);
  EXPECT_EQ(read_file(outside / "secret"), "not a sample's");
  // A missing source is an error, unlike a missing samples folder in load.
  EXPECT_FALSE(copy_tree(dir.path() / "absent", dir.path() / "to2"));
}

// The samples this source tree ships load, read whole through the store and export.
TEST(ShippedSamples, LoadAndExport) {
  TempDir dir;
  const store::Store library{dir.path() / "recordings"};
  const fs::path resources = fs::path(BRINDOR_TEST_SOURCE_DIR) / "resources";
  const auto loaded = load(library, resources, core::bundle::kDeveloperId);
  ASSERT_TRUE(loaded.has_value()) << model::debug_form(loaded.error());
  // load succeeds with an empty list when it finds no samples, and the loop below would then pass
  // without checking anything.
  ASSERT_FALSE(loaded->empty());
  for (const auto& id : *loaded) {
    const auto m = library.read_manifest(id);
    ASSERT_TRUE(m.has_value()) << id << ": " << model::debug_form(m.error());
    const auto t = library.read_transcript(id);
    // There are two layers: the outer one says the read worked, the inner one that a transcript
    // exists. Both must hold before the double dereference below.
    ASSERT_TRUE(t.has_value() && t->has_value()) << id;
    const auto b = library.read_bookmarks(id);
    ASSERT_TRUE(b.has_value()) << id;
    // The manifest's mirror fields agree with the records.
    EXPECT_EQ(m->counts.bookmarks, b->bookmarks.size()) << id;
    // The speaker count is compared with what shown_speakers works out from the transcript, not
    // with a stored number.
    EXPECT_EQ(m->counts.speakers, model::shown_speakers(**t)) << id;
    EXPECT_EQ(m->transcript.revision, (*t)->revision) << id;
    for (auto format : {model::ExportFormat::Markdown, model::ExportFormat::Json}) {
      EXPECT_TRUE(exports::build(library, id, format).has_value()) << id;
    }
  }
}

}  // namespace
}  // namespace brindor::recordings::dev_samples
