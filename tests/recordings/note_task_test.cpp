// The voice-note save task over a temporary library: a note kept with the
// real encoder while the meeting engine is not running (ffprobe reads its
// audio, no text, no raw file left), and the notes that cannot be kept.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/posix/process.h"
#include "recordings/bookmarks/bookmarks.h"
#include "recordings/bookmarks_live/note_task.h"
#include "recordings/engine_local/engine_local.h"
#include "recordings/store/store.h"
#include "samples.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::recordings::bookmarks_live {
namespace {

namespace fs = std::filesystem;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using recordings::testing::kRecId;
using brindor::testing::eventually;

// It throws instead of returning a RecError, so a test that uses it passes only if the task itself
// turns an exception into a Closed state and still removes the raw file.
class ThrowingEncoder final : public note::Encoder {
 public:
  std::expected<void, RecError> encode(const fs::path&, const fs::path&) const override {
    throw std::runtime_error("encoder crashed");
  }
};

// Stands in for the real encoder where only the existence of the kept file matters. The result is
// the raw samples under the destination's name, so a test using it needs no ffmpeg and must not
// probe the audio.
class CopyEncoder final : public note::Encoder {
 public:
  std::expected<void, RecError> encode(const fs::path& raw, const fs::path& destination) const override {
    // Without overwrite_existing, copy_file throws when the destination is already there, and the
    // task would see a crashed encoder instead of a finished one.
    fs::copy_file(raw, destination, fs::copy_options::overwrite_existing);
    return {};
  }
};

// Half a second of a square tone, 16 kHz mono 16-bit.
std::string tone() {
  std::string out;
  // 8,000 samples at 16,000 a second are 500 ms, the same length as the clip's span from 4,000 to
  // 4,500.
  for (int i = 0; i < 8'000; ++i) {
    // The sign flips after 20 samples, so one period is 40 samples: 16,000 / 40 gives a 400 Hz
    // tone.
    const auto v = static_cast<int16_t>((i % 40 < 20) ? 8000 : -8000);
    // Takes the two bytes of the sample as they lie in memory, so the byte order is the host's.
    out.append(reinterpret_cast<const char*>(&v), 2);
  }
  return out;
}

// One running recording with one bookmark and that bookmark's raw clip on disk, which is the state
// a note task starts from. Members are built in declaration order: dir has to stay above store,
// whose path comes from it.
struct NoteLibrary {
  NoteLibrary() {
    fs::create_directories(store.folder_of(kRecId) / store::kAudioDir);
    auto m = recordings::testing::running_manifest();
    // The count starts at zero because the only bookmark is added below, through add_live.
    m.counts.bookmarks = 0;
    write_file(store.folder_of(kRecId) / store::kManifestFile, store::to_json(m).value());
    // value() throws when the bookmark is refused, so a broken setup fails here and not later as a
    // puzzling note result.
    bookmark_id = bookmarks::add_live(store, kRecId, 4'000).value().id;
    // The raw file is named after the bookmark, so the clip can be built only once add_live has
    // answered the id.
    clip = capture::NoteClip{store.folder_of(kRecId) / "notes" / (bookmark_id + ".pcm"), bookmark_id, 4'000, 4'500};
    fs::create_directories(clip.path.parent_path());
    write_file(clip.path, tone());
  }
  // Everything a task needs except transcribe_plain, which each test sets for itself. The parts
  // hold a pointer to runtime and a callback into this object, so they must not be used after the
  // library is gone.
  NoteTaskParts parts(std::shared_ptr<const note::Encoder> encoder) {
    NoteTaskParts p;
    p.library = store.root;
    p.runtime = &runtime;
    p.encoder = std::move(encoder);
    // A default-made expected<void> is a success, so this gate is open unless a test replaces it.
    p.gate = [] { return std::expected<void, RecError>(); };
    p.tell = [this](const model::NoteStateChanged& state) {
      // The lock lets a tell arrive on another thread than the test's, as it can when the task is
      // started on the runtime.
      std::lock_guard lock(mu);
      told.push_back(state);
    };
    return p;
  }
  // at(0) throws when the recording has no bookmark, so this is for tests that keep theirs; the
  // case that deletes it checks files and states only.
  std::optional<model::BookmarkNote> note() const { return store.read_bookmarks(kRecId).value().bookmarks.at(0).note; }
  fs::path kept() const { return store.folder_of(kRecId) / note::audio_value(bookmark_id); }
  // The whole event a test expects. Comparing it in a vector with told also proves that nothing
  // else was told before or after.
  model::NoteStateChanged state(model::NoteState s) const { return {kRecId, bookmark_id, s, 0}; }

  TempDir dir;
  store::Store store{dir.path() / "recordings"};
  util::Runtime runtime{util::Runtime::Options{1, 2}};
  std::string bookmark_id;
  capture::NoteClip clip;
  std::mutex mu;
  std::vector<model::NoteStateChanged> told;
};

TEST(NoteTask, ANoteSavedWhileTheEngineIsNotRunningKeepsItsAudioWithoutText) {
  // This test runs the real tools from fixed paths, so a machine without them skips it and does
  // not fail.
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  core::paths::init(std::string(core::bundle::kDeveloperId));  // the gate passes; the engine was never started
  NoteLibrary lib;
  platform::posix::PosixSystemTools tools;
  auto parts = lib.parts(std::make_shared<note::AppEncoder>(tools));
  // The engine's own entry, as the launch wires it: no engine in this process.
  util::Runtime* runtime = &lib.runtime;
  // Passes the engine's error code on inside a RecError. The pointer it holds is to the library's
  // runtime, so the library has to outlive the parts.
  parts.transcribe_plain = [runtime](const fs::path& raw) -> std::expected<std::string, RecError> {
    auto text = engine_local::transcribe_plain(*runtime, raw);
    if (!text) return std::unexpected(RecError::failed(text.error().code));
    return *text;
  };
  start_note_task(parts, kRecId, lib.bookmark_id, lib.clip);
  // The start call does not wait for the save, so the test polls. The raw file's disappearance is
  // the sign that the work is done.
  EXPECT_TRUE(eventually([&] { return !fs::exists(lib.clip.path); }, std::chrono::seconds(30)));
  // told is read below without its lock, so the runtime is shut down first.
  lib.runtime.shutdown();

  EXPECT_EQ(lib.told, std::vector{lib.state(model::NoteState::Saved)});
  EXPECT_FALSE(fs::exists(lib.clip.path)) << "the raw file is removed";
  const auto note = lib.note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->audio, note::audio_value(lib.bookmark_id));
  EXPECT_EQ(note->raw, "") << "no text without the engine";
  // Asks for the codec name alone, without section or key names, so the output can be compared as
  // a whole.
  auto probe = platform::posix::run_tool("/usr/bin/ffprobe",
                                         {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                          lib.kept().string()},
                                         {{"PATH", "/usr/bin:/bin"}}, std::chrono::milliseconds(60'000));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status.code, 0);
  // ffprobe prints one line for each stream, so this equality also proves that the kept file has a
  // single stream.
  EXPECT_EQ(probe->output, "aac\n");
}

TEST(NoteTask, ANoteThatCannotBeSavedTellsClosedAndLeavesNoRawFile) {
  const struct {
    const char* what;
    std::shared_ptr<const note::Encoder> encoder;
    bool bookmark_gone;
  } cases[] = {
      {"the bookmark was deleted meanwhile", std::make_shared<CopyEncoder>(), true},
      {"the save's task ended abnormally", std::make_shared<ThrowingEncoder>(), false},
  };
  for (const auto& c : cases) {
    NoteLibrary lib;
    if (c.bookmark_gone) {
      // The bookmark goes before the task runs, while the clip still carries its id. The task has
      // to find out for itself that there is nothing to attach the note to.
      ASSERT_TRUE(bookmarks::delete_in(lib.store, kRecId, lib.bookmark_id));
    }
    // Write the raw file again: the delete removed the note's files.
    write_file(lib.clip.path, tone());
    auto parts = lib.parts(c.encoder);
    // The transcriber would succeed if called, so this flag is what reveals a call made after the
    // save had already failed.
    bool heard = false;
    parts.transcribe_plain = [&heard](const fs::path&) -> std::expected<std::string, RecError> {
      heard = true;
      return "never";
    };
    // The task runs to its end inside this call, so the checks below need no polling and the
    // reference to heard stays valid.
    run_note_task(parts, kRecId, lib.bookmark_id, lib.clip);
    EXPECT_EQ(lib.told, std::vector{lib.state(model::NoteState::Closed)}) << c.what;
    EXPECT_FALSE(fs::exists(lib.clip.path)) << c.what;
    // CopyEncoder is able to write this file, so its absence in the deleted case means the task
    // made none or took it away again.
    EXPECT_FALSE(fs::exists(lib.kept())) << c.what;
    EXPECT_FALSE(heard) << c.what << ": no transcription";
  }
}

// The gate decides about the text alone: with it closed the note still ends as Saved with its
// audio kept, and only raw stays empty.
TEST(NoteTask, TheTextIsStoredOnlyWhileTheGatePasses) {
  for (const bool open : {true, false}) {
    NoteLibrary lib;
    auto parts = lib.parts(std::make_shared<CopyEncoder>());
    parts.gate = [open]() -> std::expected<void, RecError> {
      if (open) return {};
      return std::unexpected(RecError(model::ErrorCode::DevOnly, "dev_only"));
    };
    parts.transcribe_plain = [](const fs::path& raw) -> std::expected<std::string, RecError> {
      // Makes the order visible: if the task removed the raw file before transcribing, this would
      // answer an error and the open case would find no text.
      if (!fs::exists(raw)) return std::unexpected(RecError::failed("gone"));
      // Spaces at both ends, a run of three and a tab: the stored text must be "take the notes",
      // trimmed and with single spaces between words.
      return " take   the\tnotes ";
    };
    run_note_task(parts, kRecId, lib.bookmark_id, lib.clip);
    EXPECT_EQ(lib.told, std::vector{lib.state(model::NoteState::Saved)});
    const auto note = lib.note();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->raw, open ? "take the notes" : "") << open;
    EXPECT_FALSE(fs::exists(lib.clip.path));
    EXPECT_TRUE(fs::exists(lib.kept()));
  }
}

}  // namespace
}  // namespace brindor::recordings::bookmarks_live
