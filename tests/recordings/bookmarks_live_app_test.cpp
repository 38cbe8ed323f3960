// The application's press path end to end in this process: presses handed to
// the "recordings-press" worker reach the one machine, which adds a live
// bookmark in a real library, starts and ends its note through the recorder's
// seams, keeps it in the background and stores the recogniser's text.
#include <gtest/gtest.h>

#include <atomic>

#include "recordings/bookmarks_live/bookmarks_live.h"
#include "recordings/hotkey/hotkey.h"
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

// Stands in for real encoding with a plain copy, so a kept note's .m4a holds the raw bytes. An
// existing destination is overwritten; other copy failures throw from copy_file instead of coming
// back as a RecError.
class CopyEncoder final : public note::Encoder {
 public:
  std::expected<void, RecError> encode(const fs::path& raw, const fs::path& destination) const override {
    fs::copy_file(raw, destination, fs::copy_options::overwrite_existing);
    return {};
  }
};

using brindor::testing::eventually;

TEST(PressPath, ThreePressesThroughTheWorkerKeepANoteWithItsHeardText) {
  TempDir dir;
  const store::Store store{dir.path() / "recordings"};
  const fs::path folder = store.root / kRecId;
  fs::create_directories(folder / store::kAudioDir);
  auto m = recordings::testing::running_manifest();
  m.counts.bookmarks = 0;
  // Written before init and the first press, with the bookmark count at zero to match a folder
  // that holds no bookmarks yet.
  write_file(folder / store::kManifestFile, store::to_json(m).value());

  util::Runtime runtime(util::Runtime::Options{1, 2});
  std::atomic<int> begun{0};
  std::string note_for;
  AppParts parts;
  parts.library = store.root;
  parts.runtime = &runtime;
  parts.encoder = std::make_shared<CopyEncoder>();
  parts.recorder_now_ms = [] { return std::optional<uint64_t>(5'000); };
  parts.note_mic = [] { return std::expected<void, RecError>(); };
  parts.note_begin = [&](const std::string& bookmark_id) {
    // The id is stored before the counter rises: the test reads this plain string from its own
    // thread, and seeing begun at 1 is what orders that read after the write.
    note_for = bookmark_id;
    ++begun;
    return std::expected<void, RecError>();
  };
  parts.note_end = [&]() -> std::expected<capture::NoteClip, RecError> {
    const fs::path raw = folder / "notes" / (note_for + ".pcm");
    fs::create_directories(raw.parent_path());
    write_file(raw, std::string(3'200, '\x01'));
    return capture::NoteClip{raw, note_for, 5'000, 5'100};
  };
  parts.meeting_gate = [] { return std::expected<void, RecError>(); };
  // Fails once the raw file is gone, so the text can be stored only if recognition runs before the
  // raw's removal. The untidy spacing shows that inner runs of blanks become one space and the
  // ends are trimmed.
  parts.transcribe_plain = [](const fs::path& raw) -> std::expected<std::string, RecError> {
    if (!fs::exists(raw)) return std::unexpected(RecError::failed("gone"));
    return "  hello \t world ";
  };
  init(parts);

  hotkey::on_press();
  // The press returns before its work is done, so the result is polled for. A poll that comes
  // before the bookmark is written must read an empty list, since value() throws on an error.
  ASSERT_TRUE(eventually([&] { return store.read_bookmarks(kRecId).value().bookmarks.size() == 1; }));
  const auto bookmark = store.read_bookmarks(kRecId).value().bookmarks.front();
  EXPECT_EQ(bookmark.made, model::BookmarkMade::Live);
  EXPECT_EQ(bookmark.at_ms, 5'000u);

  hotkey::on_press();
  ASSERT_TRUE(eventually([&] { return begun.load() == 1; }));
  EXPECT_EQ(note_for, bookmark.id);

  hotkey::on_press();
  const fs::path raw = folder / "notes" / (bookmark.id + ".pcm");
  ASSERT_TRUE(eventually([&] {
    const auto b = store.read_bookmarks(kRecId).value().bookmarks.front();
    return b.note && b.note->raw == "hello world" && !fs::exists(raw);
  }));
  const auto kept = store.read_bookmarks(kRecId).value().bookmarks;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].note->audio, "notes/" + bookmark.id + ".m4a");
  EXPECT_TRUE(fs::exists(folder / "notes" / (bookmark.id + ".m4a")));

  // The recording's end closes nothing more, and a press without a recording answers so.
  recording_ended(kRecId);
  write_file(folder / store::kManifestFile, store::to_json(recordings::testing::sample_manifest()).value());
  // This is the namespace's own on_press, called in place and not through the worker, so its error
  // can be checked without polling.
  EXPECT_EQ(on_press().error(), not_recording());
  // The seams hold begun and note_for by reference, and both are destroyed before runtime, which
  // was declared earlier. The shutdown therefore comes while they still exist.
  runtime.shutdown();
}

}  // namespace
}  // namespace brindor::recordings::bookmarks_live
