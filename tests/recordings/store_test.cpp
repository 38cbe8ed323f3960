// The recordings folder: ids, whole-file writes, folder locks, readers, create.
#include "recordings/store/store.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log_capture.h"
#include "python_run.h"
#include "recordings/model/codec.h"
#include "samples.h"
#include "support/temp_home.h"

namespace brindor::recordings::store {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::ErrorCode;
using recordings::testing::kRecId;

// The mask keeps the set-id and sticky bits beside the nine permission bits, so a stray one fails
// the comparison too.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every name in the folder, so a left-behind temporary shows.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

RecError err(ErrorCode c, std::string d) { return {c, std::move(d)}; }

// ---- ids ----

TEST(NewId, IsTwentyEightCharactersThatPassTheIdRules) {
  for (int i = 0; i < 200; ++i) {
    const auto id = new_id();
    ASSERT_EQ(id.size(), 28u) << id;
    EXPECT_TRUE(model::valid_recording_id(id)) << id;
    EXPECT_TRUE(check_id(id).has_value()) << id;
  }
}

TEST(NewId, KeepsTheLowDigitsOfEachPartPaddedWithZeros) {
  EXPECT_EQ(id_from(0, 0), "rec_" + std::string(24, '0'));
  // The time part takes ten base-36 digits and the random part fourteen: 35 is "z", padded to
  // "000000000z", and 36 is "10", padded to "00000000000010".
  EXPECT_EQ(id_from(35, 36), "rec_000000000z00000000000010");
  // More than 14 digits of UUID: only the low 14 stay.
  const unsigned __int128 all = ~static_cast<unsigned __int128>(0);
  // substr(14) skips the four characters of "rec_" and the ten time digits. The largest 128-bit
  // value needs 25 base-36 digits, so the upper 11 are dropped here.
  EXPECT_EQ(id_from(0, all).substr(14), "orynqglhzmsp33");
}

TEST(NewId, TheTimePartReadInBase36IsTheCreationMillisecond) {
  const uint64_t before = now_ms();
  const auto id = new_id();
  const uint64_t after = now_ms();
  // Python's own base-36 parser reads the ten time digits, so the check does not lean on the
  // encoder it tests. The bounds are inclusive because all three clock reads can fall in the same
  // millisecond.
  const auto read = recordings::testing::run_python("import sys; print(int(sys.argv[1], 36))", {id.substr(4, 10)});
  const uint64_t ms = std::stoull(read);
  EXPECT_LE(before, ms);
  EXPECT_LE(ms, after);
}

TEST(NewId, LaterMillisecondsSortAfterEarlierOnesWhateverTheRandomPart) {
  const unsigned __int128 all = ~static_cast<unsigned __int128>(0);
  // Each pair sets the largest random part against zero one millisecond later, so only the time
  // digits can decide the order. From 35 to 36 they carry from "000000000z" to "0000000010". The
  // last pair ends on 36^10 - 1, the largest time that fits in ten digits.
  for (uint64_t ms : {uint64_t{0}, uint64_t{35}, uint64_t{1'767'000'000'000}, uint64_t{3'656'158'440'062'974}}) {
    EXPECT_LT(id_from(ms, all), id_from(ms + 1, 0)) << ms;
  }
}

// ---- write_atomic ----

class WriteAtomic : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path target() const { return dir.path() / "recording.json"; }
};

TEST_F(WriteAtomic, ReplacesTheFileWholeOwnerOnlyAndLeavesNoTemporary) {
  write_file(target(), "old");
  ASSERT_TRUE(write_atomic(target(), "new bytes").has_value());
  EXPECT_EQ(read_file(target()), "new bytes");
  EXPECT_EQ(mode_of(target()), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recording.json"});
}

TEST_F(WriteAtomic, IntoAMissingFolderFailsWithIoAndCreatesNothing) {
  // Only the parent "absent" is missing. The empty listing afterwards shows that the write does
  // not make the folder for its caller.
  const auto r = write_atomic(dir.path() / "absent" / "recording.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), err(ErrorCode::Failed, "io"));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(WriteAtomic, AFailedRenameReplacesNothingAndLeavesNoTemporary) {
  fs::create_directory(target());  // a folder stands where the record goes
  // The file inside keeps the folder from being empty. It has to survive, which shows that a
  // failed write does not clear the way by deleting what stands at the target.
  write_file(target() / "inside", "kept");
  const auto r = write_atomic(target(), "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), err(ErrorCode::Failed, "io"));
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_EQ(read_file(target() / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recording.json"});
}

// Root ignores a read-only folder, so the write is made to fail with a file
// size limit, in a child so the limit stays there.
TEST_F(WriteAtomic, AFailedWriteLeavesThePreviousRecordIntactAndNoTemporary) {
  write_file(target(), "previous record");
  // 64 KiB is well past the 1024-byte limit set in the child, so the write cannot finish.
  const std::string big(64 * 1024, 'n');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so no destructor or exit handler runs in it and
  // its copy of the fixture does nothing to the folder the parent checks next. Its findings travel
  // back as the exit code.
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write answers EFBIG instead of killing us
    rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const auto r = write_atomic(target(), big);
    ::_exit(r ? 1 : (r.error() == RecError::failed("io") ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: wrong error, 3: no limit";
  EXPECT_EQ(read_file(target()), "previous record");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recording.json"});
}

// Many writers of one record at once: none shares a temporary (a shared one
// would fail its exclusive create or mix bytes), and a reader always sees
// one whole version.
TEST_F(WriteAtomic, ManyWritersOfOneRecordNeverMixVersions) {
  constexpr int kWriters = 8;
  constexpr int kWrites = 40;
  // Each version is 32 KiB of a single letter, so bytes from two different letters in one read
  // give a mix away. Writer 0 starts at "a"; writer 1 starts at 40 % 26 = 14, which is "o".
  auto version = [](int w, int i) { return std::string(32 * 1024, static_cast<char>('a' + (w * kWrites + i) % 26)); };
  // The first version is in place before the reader starts, so the reader never meets a missing
  // file and counts it as torn.
  ASSERT_TRUE(write_atomic(target(), version(0, 0)).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto text = read_file(target());
      if (text.size() != 32 * 1024 || text.find_first_not_of(text[0]) != std::string::npos) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        if (!write_atomic(target(), version(w, i))) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  // The flag is set only after all writers have joined, so the reader keeps looking during the
  // whole run of 320 writes.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recording.json"});
}

// ---- folder locks ----

TEST(LockFor, OneMutexPerFolderPathAsBuilt) {
  const fs::path a = "/tmp/lock-test-recordings/rec_a";
  EXPECT_EQ(lock_for(a).get(), lock_for(fs::path("/tmp/lock-test-recordings") / "rec_a").get());
  EXPECT_NE(lock_for(a).get(), lock_for("/tmp/lock-test-recordings/rec_b").get());
  // Not canonicalised: another spelling is another lock.
  EXPECT_NE(lock_for(a).get(), lock_for("/tmp/lock-test-recordings/./rec_a").get());
  // Two stores on one root share the lock.
  const Store s1{"/tmp/lock-test-recordings"}, s2{"/tmp/lock-test-recordings"};
  // Holding the first handle keeps its mutex alive, so equal addresses mean one shared mutex and
  // not a new one at a reused address.
  const FolderLock first = lock_for(s1.folder_of("rec_c"));
  EXPECT_EQ(first.get(), lock_for(s2.folder_of("rec_c")).get());
}

TEST(FolderLocks, TheTableKeepsOnlyTheFoldersSomeoneHolds) {
  FolderLocks table;
  std::weak_ptr<std::mutex> released;
  {
    const FolderLock a = table.lock_for("/recordings/rec_a");
    const FolderLock b = table.lock_for("/recordings/rec_b");
    // This call makes a third, temporary handle on rec_a. Dropping it must not remove the entry,
    // because a still holds the mutex, so the table counts two folders.
    EXPECT_EQ(table.lock_for("/recordings/rec_a").get(), a.get());
    EXPECT_EQ(table.size(), 2u);
    // A weak pointer does not keep the mutex alive. That it has expired after the block proves
    // that the table itself owns no reference.
    released = b;
  }
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(table.size(), 0u);
  // A folder taken again after its release is locked as before.
  const FolderLock again = table.lock_for("/recordings/rec_a");
  again->lock();
  EXPECT_FALSE(table.lock_for("/recordings/rec_a")->try_lock());
  again->unlock();
  EXPECT_EQ(table.size(), 1u);
}

TEST(FolderLocks, HoldersThatComeAndGoNeverShareTheFolderAtOnce) {
  FolderLocks table;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The handle is declared before the guard and is therefore destroyed after it: the mutex
        // is unlocked first and only then given up. The other way round, the last holder could
        // destroy a mutex that is still locked.
        const FolderLock lock = table.lock_for("/recordings/rec_a");
        std::lock_guard held(*lock);
        // exchange returns the previous value, so true means that another thread was between this
        // line and the next. A plain read followed by a write could miss that.
        if (inside.exchange(true)) ++overlaps;
        inside = false;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(table.size(), 0u);
}

// ---- readers and create ----

class StoreFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, because its root is built from dir's path. The root itself does not exist
  // until put or create makes it, and some tests depend on that.
  Store store{dir.path() / "recordings"};
  fs::path folder() const { return store.root / kRecId; }
  void put(std::string_view name, std::string_view bytes) {
    fs::create_directories(folder());
    write_file(folder() / name, bytes);
  }
  void put_manifest() { put(kManifestFile, model::file_form(recordings::testing::sample_manifest()).value()); }
};

// On an unexpected success this records a failure and returns a default error, so the caller's
// comparison still runs and reports its own message.
template <class T>
RecError error_of(const std::expected<T, RecError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? RecError{} : r.error();
}

TEST_F(StoreFiles, EveryReaderRefusesABadIdBeforeTouchingTheDisk) {
  // Nothing is on disk here, so a reader that looked there first would answer not found instead of
  // bad_id. The upper-case id and the one ending in a control character have the same length as
  // kRecId, so it is their characters that get them refused.
  for (std::string id : {"", "rec_short", "rec_0123456789ABCDEFGHIJ", "../rec_0123456789abcdefghij",
                         "rec_0123456789abcdefghij/..", "rec_0123456789abcdefghi\x01"}) {
    const auto bad = err(ErrorCode::Invalid, "bad_id");
    EXPECT_EQ(error_of(store.recording_dir(id)), bad) << id;
    EXPECT_EQ(error_of(store.read_manifest(id)), bad) << id;
    EXPECT_EQ(error_of(store.read_transcript(id)), bad) << id;
    EXPECT_EQ(error_of(store.read_bookmarks(id)), bad) << id;
    EXPECT_EQ(error_of(store.read_chat(id)), bad) << id;
  }
}

TEST_F(StoreFiles, WithoutAManifestFileNothingIsARecording) {
  const auto missing = err(ErrorCode::NotFound, "recording");
  EXPECT_EQ(error_of(store.read_manifest(kRecId)), missing);  // no folder at all
  // The bookmarks file is well formed, yet it cannot be read: the manifest file is what makes a
  // folder a recording, whatever else lies in it.
  put(kBookmarksFile, model::file_form(recordings::testing::sample_bookmarks()).value());
  EXPECT_EQ(error_of(store.recording_dir(kRecId)), missing);
  EXPECT_EQ(error_of(store.read_manifest(kRecId)), missing);
  EXPECT_EQ(error_of(store.read_bookmarks(kRecId)), missing);
  EXPECT_EQ(error_of(store.read_transcript(kRecId)), missing);
  EXPECT_EQ(error_of(store.read_chat(kRecId)), missing);
  // The two lookups differ here. recording_dir wants a regular file and answers not found, while
  // read_manifest tries to read the folder and answers io.
  fs::create_directory(folder() / kManifestFile);  // a folder of that name is no manifest
  EXPECT_EQ(error_of(store.recording_dir(kRecId)), missing);
  EXPECT_EQ(error_of(store.read_manifest(kRecId)), err(ErrorCode::Failed, "io"));
}

TEST_F(StoreFiles, ReadsTheManifestAndRefusesAForeignOrDamagedOne) {
  const auto m = recordings::testing::sample_manifest();
  put_manifest();
  EXPECT_EQ(store.read_manifest(kRecId).value(), m);
  EXPECT_EQ(store.recording_dir(kRecId).value(), folder());

  auto foreign = m;
  // This id is well formed, since file_form accepts it. It is refused because it does not match
  // the folder the manifest was read from, under the same code as a malformed id.
  foreign.id = "rec_zzzzzzzzzzzzzzzzzzzz";
  put(kManifestFile, model::file_form(foreign).value());
  EXPECT_EQ(error_of(store.read_manifest(kRecId)), err(ErrorCode::Invalid, "bad_id"));

  put(kManifestFile, "{not json");
  EXPECT_EQ(error_of(store.read_manifest(kRecId)).code, ErrorCode::Invalid);
  // The other readers only need the file to be there.
  EXPECT_TRUE(store.recording_dir(kRecId).has_value());
  // There is no chat file yet, and that reads as an empty list, not as an error.
  EXPECT_EQ(store.read_chat(kRecId).value(), std::vector<model::ChatLine>{});
}

TEST_F(StoreFiles, MissingTranscriptAndBookmarksReadAsNoneAndAnEmptyFile) {
  put_manifest();
  EXPECT_EQ(store.read_transcript(kRecId).value(), std::nullopt);
  // An absent file reads as a complete record: schema 1, the recording's own id and no bookmarks.
  // A transcript has no such empty form and reads as none.
  EXPECT_EQ(store.read_bookmarks(kRecId).value(), (model::BookmarkFile{1, kRecId, {}}));
}

TEST_F(StoreFiles, TranscriptAndBookmarksNamingAnotherRecordingAreRefused) {
  put_manifest();
  auto t = recordings::testing::sample_transcript();
  auto b = recordings::testing::sample_bookmarks();
  put(kTranscriptFile, model::file_form(t).value());
  put(kBookmarksFile, model::file_form(b).value());
  EXPECT_EQ(store.read_transcript(kRecId).value(), t);
  EXPECT_EQ(store.read_bookmarks(kRecId).value(), b);

  // Both files stay valid in themselves, so the refusals below come from the id alone.
  t.recording_id = b.recording_id = "rec_zzzzzzzzzzzzzzzzzzzz";
  put(kTranscriptFile, model::file_form(t).value());
  put(kBookmarksFile, model::file_form(b).value());
  EXPECT_EQ(error_of(store.read_transcript(kRecId)), err(ErrorCode::Invalid, "bad_id"));
  EXPECT_EQ(error_of(store.read_bookmarks(kRecId)), err(ErrorCode::Invalid, "bad_id"));

  // This is valid JSON of the wrong shape, so it gets past the parser and fails at the next check.
  put(kTranscriptFile, "[]");
  EXPECT_EQ(error_of(store.read_transcript(kRecId)).code, ErrorCode::Invalid);
}

// A damaged record file answers "invalid" at every look and says why once.
TEST_F(StoreFiles, ADamagedTranscriptOrBookmarksFileIsSaidOnce) {
  recordings::testing::LogCapture log;
  put_manifest();
  put(kTranscriptFile, "[]");
  put(kBookmarksFile, "{\"schema\": 2}");
  // Three looks at two files make six refusals, but only two log lines may come of them.
  for (int look = 0; look < 3; ++look) {
    EXPECT_EQ(error_of(store.read_transcript(kRecId)).code, ErrorCode::Invalid);
    EXPECT_EQ(error_of(store.read_bookmarks(kRecId)).code, ErrorCode::Invalid);
  }
  const auto lines = log.lines();
  auto said = [&](const std::string& needle) {
    return std::ranges::count_if(lines, [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  EXPECT_EQ(said(std::string("recordings: transcript.json of ") + kRecId +
                 " is damaged (shape); it is answered as invalid"),
            1)
      << ::testing::PrintToString(lines);
  // The needle stops at the opening bracket, so this line is counted whatever reason it gives.
  EXPECT_EQ(said(std::string("recordings: bookmarks.json of ") + kRecId + " is damaged ("), 1)
      << ::testing::PrintToString(lines);
}

TEST_F(StoreFiles, ChatDropsOnlyAnUnfinishedLastLineAndSaysSo) {
  put_manifest();
  const std::string line = model::reply_form(recordings::testing::sample_chat_line()).value();
  struct Case {
    std::string bytes;
    size_t lines;
    bool warned;
  };
  // A last line that merely lacks its newline is still read when it is complete, so the second
  // case gives 2 lines without a warning. Only the line cut in half is dropped, leaving 1.
  for (const auto& c : {Case{line + "\n" + line + "\n", 2, false}, Case{line + "\n" + line, 2, false},
                        Case{line + "\n" + line.substr(0, line.size() / 2), 1, true}}) {
    put(kChatFile, c.bytes);
    // Made anew for each case, so a warning from one case is not counted in the next.
    recordings::testing::LogCapture log;
    const auto read = store.read_chat(kRecId);
    ASSERT_TRUE(read.has_value()) << c.bytes;
    EXPECT_EQ(read->size(), c.lines) << c.bytes;
    const auto warned = log.lines();
    EXPECT_EQ(warned, c.warned ? std::vector<std::string>{"recordings: 1 unfinished chat line dropped on read"}
                               : std::vector<std::string>{});
  }
}

TEST_F(StoreFiles, CreateMakesAnOwnerOnlyFolderWithItsAudioFolderAndManifest) {
  const auto m = recordings::testing::running_manifest();
  const auto summary = store.create(m);
  ASSERT_TRUE(summary.has_value()) << model::debug_form(summary.error());
  EXPECT_EQ(*summary, m.summary());
  EXPECT_EQ(store.read_manifest(kRecId).value(), m);
  // Compares bytes, not parsed values, so the layout of the written file is pinned as well.
  EXPECT_EQ(read_file(folder() / kManifestFile), to_json(m).value());
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"audio", "recording.json"}));
  EXPECT_TRUE(names_in(folder() / kAudioDir).empty());
  // `stat -c %a` of everything made.
  EXPECT_EQ(mode_of(store.root), 0700u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / kAudioDir), 0700u);
  EXPECT_EQ(mode_of(folder() / kManifestFile), 0600u);
}

TEST_F(StoreFiles, CreateWaitsForTheFolderLock) {
  const auto lock = lock_for(folder());
  lock->lock();
  std::atomic<bool> created{false};
  // The id is free and the manifest is valid, so the held lock is the only thing that can keep the
  // creator back.
  std::thread creator([&] { created = store.create(recordings::testing::running_manifest()).has_value(); });
  // Not a timing assertion: while the lock is held nothing may appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // An expectation, not an assertion: returning here would leave the lock held and destroy a
  // thread that was never joined, which ends the process.
  EXPECT_FALSE(fs::exists(folder()));
  lock->unlock();
  creator.join();
  EXPECT_TRUE(created.load());
}

TEST_F(StoreFiles, CreateTightensAnOpenRecordingsFolder) {
  fs::create_directories(store.root);
  // The mode is set explicitly because the one create_directories gives depends on the process's
  // umask.
  fs::permissions(store.root, fs::perms(0755));
  ASSERT_TRUE(store.create(recordings::testing::running_manifest()).has_value());
  EXPECT_EQ(mode_of(store.root), 0700u);
}

TEST_F(StoreFiles, CreateRefusesATakenPathAndChangesNothing) {
  const auto m = recordings::testing::running_manifest();
  struct Case {
    const char* what;
    std::function<void()> lay;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(folder()); }},
      {"a plain file", [&] {
         fs::create_directories(store.root);
         write_file(folder(), "stray");
       }},
      {"a symbolic link to a folder", [&] {
         fs::create_directories(store.root);
         fs::create_directory_symlink(dir.path(), folder());
       }},
  };
  for (const auto& c : cases) {
    // Clears what the previous case laid down. remove_all deletes a symbolic link without
    // following it, so dir itself survives the last case.
    fs::remove_all(store.root);
    c.lay();
    const auto before = names_in(store.root);
    EXPECT_EQ(error_of(store.create(m)), err(ErrorCode::Invalid, "exists")) << c.what;
    EXPECT_EQ(names_in(store.root), before) << c.what;
    // In the link case this path leads through the link into dir, so it also shows that no
    // manifest was written to the link's target.
    EXPECT_FALSE(fs::exists(folder() / kManifestFile)) << c.what;
    // The refusal released the folder's lock.
    const auto lock = lock_for(folder());
    ASSERT_TRUE(lock->try_lock()) << c.what;
    lock->unlock();
  }
}

TEST_F(StoreFiles, CreateRefusesABadManifestBeforeAnyFolderIsMade) {
  auto ended = recordings::testing::running_manifest();
  // A recording that is still running may not carry a reason for having ended.
  ended.ended_reason = model::EndedReason::Stopped;
  EXPECT_EQ(error_of(store.create(ended)), err(ErrorCode::Invalid, "ended_reason"));
  auto bad = recordings::testing::running_manifest();
  bad.id = "rec_NOPE";
  EXPECT_EQ(error_of(store.create(bad)).code, ErrorCode::Invalid);
  // Even the recordings folder is absent, so both refusals came before the first step that touches
  // the disk.
  EXPECT_FALSE(fs::exists(store.root));
}

}  // namespace
}  // namespace brindor::recordings::store
