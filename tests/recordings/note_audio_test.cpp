// Voice-note audio: the WAV the encoder writes (checked by soxi), the save's
// outcomes over a stand-in encoder, the real compression, and the note text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/posix/posix_system_tools.h"
#include "platform/posix/process.h"
#include "recordings/bookmarks/bookmarks.h"
#include "recordings/note/note.h"
#include "samples.h"
#include "support/temp_home.h"

namespace brindor::recordings::note {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::ErrorCode;
using recordings::testing::kRecId;

// Copies the bytes in the host's own order, which matches the WAV fields on a little-endian
// machine. The caller must know that four bytes exist at the offset; memcpy checks nothing.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t le16(const std::string& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// A tone of `samples` 16-bit samples.
std::string raw_of(size_t samples) {
  std::string out;
  for (size_t i = 0; i < samples; ++i) {
    // Twenty samples high and twenty low make a square wave with a period of 40 samples, which is
    // 400 Hz at 16,000 samples a second.
    const auto v = static_cast<int16_t>((i % 40 < 20) ? 8000 : -8000);
    out.append(reinterpret_cast<const char*>(&v), 2);
  }
  return out;
}

// A program that is absent, cannot be run or exits with an error gives nullopt in each case; the
// caller decides whether that means a skip or a failure.
std::optional<std::string> tool_output(const char* program, std::vector<std::string> args) {
  if (!fs::exists(program)) return std::nullopt;
  auto run = platform::posix::run_tool(program, std::move(args), {{"PATH", "/usr/bin:/bin"}},
                                       std::chrono::milliseconds(60'000));
  if (!run || run->status.code != 0) return std::nullopt;
  return run->output;
}

TEST(NoteWav, TheHeaderMatchesTheTableAndSoxiReadsIt) {
  TempDir dir;
  const std::string raw = raw_of(8'000);
  write_file(dir.path() / "n.pcm", raw);
  ASSERT_TRUE(write_wav(dir.path() / "n.pcm", dir.path() / "n.wav").has_value());
  const std::string wav = read_file(dir.path() / "n.wav");
  // Has to stop the test on a mismatch, since the reads below use fixed offsets inside the 44-byte
  // header.
  ASSERT_EQ(wav.size(), 44 + raw.size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 8,000 samples of 2 bytes give
  // 16,036.
  EXPECT_EQ(le32(wav, 4), raw.size() + 36);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1u);
  EXPECT_EQ(le16(wav, 22), 1u);
  EXPECT_EQ(le32(wav, 24), 16'000u);
  // Bytes per second: 16,000 samples of 2 bytes on one channel.
  EXPECT_EQ(le32(wav, 28), 32'000u);
  EXPECT_EQ(le16(wav, 32), 2u);
  EXPECT_EQ(le16(wav, 34), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), raw.size());
  EXPECT_EQ(wav.substr(44), raw);

  const auto soxi = [&](const char* flag) { return tool_output("/usr/bin/soxi", {flag, (dir.path() / "n.wav").string()}); };
  // The byte checks above have already run by now, so a machine without soxi loses only the second
  // opinion.
  if (!soxi("-r")) GTEST_SKIP() << "soxi is not installed";
  EXPECT_EQ(*soxi("-r"), "16000\n");
  EXPECT_EQ(*soxi("-c"), "1\n");
  EXPECT_EQ(*soxi("-b"), "16\n");
  EXPECT_EQ(*soxi("-s"), "8000\n");
}

TEST(NoteWav, AMissingEmptyOrTooLargeRawFileIsNotAPcm) {
  TempDir dir;
  write_file(dir.path() / "empty.pcm", "");
  {
    // Seeking to the limit and writing one byte makes a file one byte longer than kLargestRaw
    // without writing the rest. The inner block closes the stream, so the byte is on file before
    // the encoder looks.
    std::ofstream big(dir.path() / "big.pcm", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kLargestRaw));
    big.put('\0');
  }
  for (const char* name : {"missing.pcm", "empty.pcm", "big.pcm"}) {
    SCOPED_TRACE(name);
    platform::posix::PosixSystemTools tools;
    auto r = AppEncoder(tools).encode(dir.path() / name, dir.path() / "out.m4a");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), RecError::failed("note_pcm"));
    // The intermediate WAV is named after the destination with .wav added, and a refused raw file
    // must not leave one.
    EXPECT_FALSE(fs::exists(dir.path() / "out.m4a.wav"));
  }
}

TEST(NoteWav, TheRealCompressionKeepsAnM4aAndRemovesTheWav) {
  TempDir dir;
  write_file(dir.path() / "n.pcm", raw_of(32'000));
  platform::posix::PosixSystemTools tools;
  auto r = AppEncoder(tools).encode(dir.path() / "n.pcm", dir.path() / "n.m4a");
  // Skips only if the encode failed and ffmpeg is absent; a failure with ffmpeg installed goes on
  // to the ASSERT.
  if (!r && !fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(r.has_value()) << model::debug_form(r.error());
  EXPECT_FALSE(fs::exists(dir.path() / "n.m4a.wav"));
  const auto probe = tool_output("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate",
                                                      "-of", "csv=p=0", (dir.path() / "n.m4a").string()});
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(*probe, "aac,16000\n");
}

// Copies the raw file as the "encoded" audio; may run something in between.
class CopyEncoder final : public Encoder {
 public:
  // Runs after the copy exists and before save gets its answer, which lets a test change the store
  // in the middle of a save.
  std::function<void()> during;
  std::expected<void, RecError> encode(const fs::path& raw, const fs::path& destination) const override {
    // Gives the same error as the real encoder on an empty file. A missing file makes file_size
    // throw, so tests write the raw file first.
    if (fs::file_size(raw) == 0) return std::unexpected(RecError::failed("note_pcm"));
    fs::copy_file(raw, destination, fs::copy_options::overwrite_existing);
    if (during) during();
    return {};
  }
};

class NoteSave : public ::testing::Test {
 protected:
  // The order matters: the folder and manifest come before add_live, and the file names can be
  // formed only from the id it returns.
  void SetUp() override {
    fs::create_directories(folder() / store::kAudioDir);
    auto m = recordings::testing::running_manifest();
    m.counts.bookmarks = 0;
    write_file(folder() / store::kManifestFile, store::to_json(m).value());
    bookmark = bookmarks::add_live(store, kRecId, 4'000).value().id;
    fs::create_directories(folder() / "notes");
    raw = folder() / "notes" / (bookmark + ".pcm");
  }
  fs::path folder() const { return store.root / kRecId; }
  fs::path m4a() const { return folder() / "notes" / (bookmark + ".m4a"); }
  // Reads the store afresh on each call. A bookmark without a note and a missing bookmark both
  // give nullopt.
  std::optional<model::BookmarkNote> note_on_disk() const {
    const auto file = store.read_bookmarks(kRecId).value();
    for (const auto& b : file.bookmarks) {
      if (b.id == bookmark) return b.note;
    }
    return std::nullopt;
  }
  capture::NoteClip clip() const { return {raw, bookmark, 4'100, 9'100}; }

  // Must stay above store, whose root is built from its path.
  TempDir dir;
  store::Store store{dir.path() / "recordings"};
  std::string bookmark;
  fs::path raw;
  CopyEncoder encoder;
};

TEST_F(NoteSave, AKeptNoteIsOnItsBookmarkAndTheRawFileStaysForTheText) {
  write_file(raw, raw_of(100));
  ASSERT_EQ(save(store.root, kRecId, bookmark, clip(), encoder), Kept::Yes);
  EXPECT_EQ(note_on_disk(), (model::BookmarkNote{4'100, 9'100, "notes/" + bookmark + ".m4a", ""}));
  EXPECT_TRUE(fs::exists(m4a()));
  // The raw file outlives a successful save because the text is still to be made from it; a save
  // that is not kept removes it.
  EXPECT_TRUE(fs::exists(raw));
  auto texted = set_raw(store.root, kRecId, bookmark, "  hello\t\tthere \n friend ");
  ASSERT_TRUE(texted.has_value());
  EXPECT_EQ(note_on_disk()->raw, "hello there friend");
}

TEST_F(NoteSave, ANoteOfNoSamplesIsNotKeptAndItsRawFileGoes) {
  write_file(raw, "");
  EXPECT_EQ(save(store.root, kRecId, bookmark, clip(), encoder), Kept::No);
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_EQ(note_on_disk(), std::nullopt);
}

TEST_F(NoteSave, ABookmarkDeletedDuringTheEncodeLeavesNoFilesBehind) {
  write_file(raw, raw_of(100));
  // The encoded copy is already there when the bookmark goes, so save has to notice the loss after
  // encoding and remove both files.
  encoder.during = [&] { ASSERT_TRUE(bookmarks::delete_in(store, kRecId, bookmark).has_value()); };
  EXPECT_EQ(save(store.root, kRecId, bookmark, clip(), encoder), Kept::No);
  EXPECT_FALSE(fs::exists(m4a()));
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_TRUE(store.read_bookmarks(kRecId).value().bookmarks.empty());
}

TEST_F(NoteSave, ABadIdOrABackwardsClipIsNotKept) {
  write_file(raw, raw_of(100));
  auto backwards = clip();
  // The clip starts at 4,100 ms, so an end of 4,000 runs backwards.
  backwards.end_ms = 4'000;
  EXPECT_EQ(save(store.root, kRecId, bookmark, backwards, encoder), Kept::No);
  EXPECT_FALSE(fs::exists(raw));
  // Written again because the refused save above removed it; without this the next check that it
  // is gone would prove nothing.
  write_file(raw, raw_of(100));
  EXPECT_EQ(save(store.root, kRecId, "BM_bad", clip(), encoder), Kept::No);
  EXPECT_FALSE(fs::exists(raw));
}

TEST_F(NoteSave, TextWithoutANoteOrForAMissingBookmarkIsRefused) {
  // Both refusals are NotFound; the second word tells a bookmark without a note from a missing
  // bookmark.
  EXPECT_EQ(set_raw(store.root, kRecId, bookmark, "hi").error(), RecError(ErrorCode::NotFound, "bookmark_note"));
  EXPECT_EQ(set_raw(store.root, kRecId, "bm_000000000000000000", "hi").error(),
            RecError(ErrorCode::NotFound, "bookmark"));
}

TEST(NoteText, WordsAreJoinedBySingleSpacesAndCutAtFourThousandCharacters) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_text;
  for (int i = 0; i < 4'001; ++i) long_text += e_acute;
  // The no-break and ideographic spaces count as white space too. The literal is split before
  // "break" because b is a hex digit and would be read as part of the escape. In the last row
  // 3,999 letters and two accents make 4,001 characters, so one accent is cut.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {" \t\n ", ""},
      {"  one  two\t\tthree\r\nfour  ", "one two three four"},
      {"no\xC2\xA0" "break\xE3\x80\x80ideographic", "no break ideographic"},
      {std::string(3'999, 'a') + e_acute + e_acute, std::string(3'999, 'a') + e_acute},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalised_text(in), out) << in.substr(0, 40);
  const std::string cut = normalised_text(long_text);
  // The limit counts characters and not bytes: 4,001 accents are 8,002 bytes, and dropping one
  // leaves 8,000.
  EXPECT_EQ(cut.size(), 8'000u);  // 4,000 two-byte characters, none split
}

}  // namespace
}  // namespace brindor::recordings::note
