// The archive of kept clips: WAVs, sidecars, adoption, listing, removal and retention.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "core/secrets.h"
#include "history/archive.h"
#include "history/archive_fold.h"
#include "history/command_bodies.h"
#include "history/history.h"
#include "history/labels.h"
#include "history/pending.h"
#include "history_fixture.h"
#include "support/temp_home.h"
#include "wav_check.h"

namespace brindor::history::archive {
namespace {

using brindor::history::test::HomeTest;
using brindor::history::test::soxi_report;
using testing::read_file;
using testing::write_file;

// Handed to the retention calls as the current time, so ages in these tests do not depend on the
// real clock.
constexpr int64_t kNow = 1'750'000'000;
constexpr int64_t kDay = 86'400;

// A clip without a ground truth, so retention may remove it; its one version carries the capture
// time as its transcription time.
ArchiveEntry entry(std::string session, int64_t captured_at) {
  ArchiveEntry e;
  e.session_id = std::move(session);
  e.captured_at = captured_at;
  e.duration_ms = 2000;
  e.peak = 900;
  e.language = "en";
  e.versions = {TranscriptVersion{"hello", "mlx_local", 85.5, captured_at, "small"}};
  return e;
}

class ArchiveTest : public HomeTest {
 protected:
  std::filesystem::path dir() const { return archive_dir(); }
  // The default is two 16-bit samples, low byte first: 1 and 2. An assertion that fails here ends
  // only this helper, not the test that called it.
  void put(const ArchiveEntry& e, std::vector<uint8_t> samples = {1, 0, 2, 0}) {
    ASSERT_TRUE(save(e.session_id, samples, e));
  }
  // Keeps the order list_in gives, newest capture first, so tests compare order and content at
  // once.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& e : list_in(dir())) out.push_back(e.session_id);
    return out;
  }
};

TEST_F(ArchiveTest, AClipOfNoSamplesIsExactlyTheHeader) {
  std::filesystem::create_directories(dir());
  ASSERT_TRUE(write_wav_atomic(dir(), "empty", {}));
  const auto wav = read_file(dir() / "empty.wav");
  ASSERT_EQ(wav.size(), 44u);
  auto u32_at = [&](size_t at) {
    uint32_t v = 0;
    // WAV numbers are stored low byte first, so the loop starts at the highest byte: 36, 0, 0, 0
    // in the file gives 36.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(wav[at + static_cast<size_t>(i)]);
    return v;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 when no samples follow.
  EXPECT_EQ(u32_at(4), 36u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(24), 16000u);
  // Bytes per second: 16,000 samples of two bytes, one channel.
  EXPECT_EQ(u32_at(28), 32000u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(40), 0u);
  // No samples is a successful, empty result; only a file too short for its header is an error.
  EXPECT_TRUE(load_pcm_in(dir(), "empty")->empty());
  write_file(dir() / "short.wav", "RIFF");
  EXPECT_EQ(load_pcm_in(dir(), "short").error().message, "archive wav shorter than header");
}

TEST_F(ArchiveTest, SavedClipsAreValidWavsWithPrettySidecars) {
  std::vector<uint8_t> samples;
  for (int i = 0; i < 16000; ++i) {
    // A sawtooth from -16,000 to 15,200 that uses both signs and both bytes. The first sample,
    // -16,000, is 0xC180 and is stored as 0x80, 0xC1. 16,000 samples at 16 kHz give the one second
    // soxi must report.
    const auto s = static_cast<int16_t>((i % 40) * 800 - 16000);
    samples.push_back(static_cast<uint8_t>(s & 0xFF));
    samples.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  put(entry("20260301-140509.123Z", 100), samples);
  const auto report = soxi_report(dir() / "20260301-140509.123Z.wav");
  EXPECT_NE(report.find("Duration       : 00:00:01.00"), std::string::npos) << report;
  EXPECT_NE(report.find("Sample Rate    : 16000"), std::string::npos) << report;
  EXPECT_EQ(*load_pcm_in(dir(), "20260301-140509.123Z"), samples);
  // Compared byte for byte: the key order, the two-space indent, the explicit nulls of an
  // unlabelled clip and the lack of a final newline are all part of the format.
  EXPECT_EQ(read_file(dir() / "20260301-140509.123Z.json"),
            "{\n  \"session_id\": \"20260301-140509.123Z\",\n  \"captured_at\": 100,\n  \"duration_ms\": 2000,\n"
            "  \"peak\": 900,\n  \"language\": \"en\",\n  \"versions\": [\n    {\n      \"text\": \"hello\",\n"
            "      \"backend\": \"mlx_local\",\n      \"latency_ms\": 85.5,\n      \"transcribed_at\": 100,\n"
            "      \"model_key\": \"small\"\n    }\n  ],\n  \"ground_truth\": null,\n  \"labeled_at\": null\n}");
  EXPECT_FALSE(std::filesystem::exists(dir() / "20260301-140509.123Z.wav.tmp"));
}

TEST_F(ArchiveTest, SaveNeverOverwritesAClip) {
  put(entry("S", 1), {9, 9});
  auto again = save("S", std::vector<uint8_t>{1, 1, 1, 1}, entry("S", 2));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  // Both halves of the first clip must survive the refusal. A new sidecar beside the old audio
  // would describe the wrong recording.
  EXPECT_EQ(*load_pcm_in(dir(), "S"), (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(read_sidecar(dir(), "S")->captured_at, 1);
  EXPECT_FALSE(std::filesystem::exists(dir() / "S.wav.tmp"));

  // A folded clip takes a retried take through the fold's join.
  write_file(dir() / "S.fold", "");
  // The .fold marker changes the answer from EEXIST to ENOTSUP when the caller passes no join
  // function.
  EXPECT_EQ(save("S", std::vector<uint8_t>{}, entry("S", 2)).error().code, ENOTSUP);
  bool joined = false;
  // Accepts whatever arguments the join is called with, as the test asks only whether it ran and
  // whether its success becomes the result of save.
  ASSERT_TRUE(save("S", std::vector<uint8_t>{}, entry("S", 2), [&](auto&&...) -> std::expected<void, util::IoError> {
    joined = true;
    return {};
  }));
  EXPECT_TRUE(joined);
  EXPECT_EQ(save("../S", std::vector<uint8_t>{}, entry("../S", 2)).error().message, "invalid session id");
}

TEST_F(ArchiveTest, AdoptMovesTheWavInOrCopiesItAcrossVolumes) {
  testing::TempDir same_volume;
  write_file(same_volume.path() / "take.wav", "RIFF-moved");
  // The bytes are no real WAV: adoption takes the file as it is and the details from the entry,
  // without parsing the audio.
  ASSERT_TRUE(adopt_wav(same_volume.path() / "take.wav", "A", entry("A", 1)));
  EXPECT_EQ(read_file(dir() / "A.wav"), "RIFF-moved");
  EXPECT_FALSE(std::filesystem::exists(same_volume.path() / "take.wav"));
  EXPECT_EQ(read_sidecar(dir(), "A")->session_id, "A");

  write_file(same_volume.path() / "second.wav", "RIFF-other");
  auto refused = adopt_wav(same_volume.path() / "second.wav", "A", entry("A", 2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "archive wav already exists for A");
  EXPECT_EQ(read_file(dir() / "A.wav"), "RIFF-moved");
  // A refused adoption leaves the source in place, so the take is not lost.
  EXPECT_TRUE(std::filesystem::exists(same_volume.path() / "second.wav"));

  // /dev/shm is another file system here: the rename is refused and the WAV is copied.
  char shm_template[] = "/dev/shm/brindor-adopt-XXXXXX";
  // mkdtemp writes the final name into its argument, which is why the template is a writable array
  // and not a literal.
  if (::mkdtemp(shm_template) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::filesystem::path other_volume(shm_template);
  write_file(other_volume / "take.wav", std::string(300000, 'w'));
  ASSERT_TRUE(adopt_wav(other_volume / "take.wav", "B", entry("B", 3)));
  EXPECT_EQ(read_file(dir() / "B.wav"), std::string(300000, 'w'));
  // A copy does not remove its source as a rename does, so adoption has to delete it as a separate
  // step.
  EXPECT_FALSE(std::filesystem::exists(other_volume / "take.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "B.wav.tmp"));
  std::filesystem::remove_all(other_volume);
}

TEST_F(ArchiveTest, SidecarReader) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":3,"language":"en"})", "missing field `versions`"},
      {R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":3,"language":"en","versions":[5]})",
       "invalid type: integer `5`, expected struct TranscriptVersion"},
      {R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":3,"language":"en","versions":[{"text":"t","backend":"b","latency_ms":1}]})",
       "missing field `transcribed_at`"},
      {R"([1])", "invalid type: sequence, expected struct ArchiveEntry"},
      {R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":3,"language":"en","versions":[],"ground_truth":"x","peak":4})",
       "duplicate field `peak`"},
  };
  // The messages are matched whole because they reach the log: the damaged-record tests below look
  // for the same wording.
  for (const auto& [text, error] : cases) {
    auto parsed = parse_archive_entry(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
  // The unknown key `x` is ignored, an integer latency is accepted, and the absent labeled_at and
  // model_key become empty optionals instead of errors.
  auto labelled = parse_archive_entry(
      R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":3,"language":"en","versions":[{"text":"t","backend":"b","latency_ms":7,"transcribed_at":2}],"ground_truth":"truth","x":1})");
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(labelled->ground_truth, "truth");
  EXPECT_FALSE(labelled->labeled_at.has_value());
  EXPECT_FALSE(labelled->versions[0].model_key.has_value());
}

TEST_F(ArchiveTest, ListingFollowsTheSidecarsSessionIdAndSkipsOrphans) {
  put(entry("old", 10));
  put(entry("new", 30));
  std::filesystem::create_directories(dir());
  // A WAV only has to be present for its clip to be listed; 44 zero bytes are enough.
  write_file(dir() / "b.wav", std::string(44, '\0'));
  ASSERT_TRUE(write_sidecar_atomic(dir(), "a", entry("b", 20)));  // a.json names b
  ASSERT_TRUE(write_sidecar_atomic(dir(), "orphan", entry("orphan", 40)));
  write_file(dir() / "new.comparison.json", R"({"models":[]})");
  write_file(dir() / "bad.json", "not json");
  // The audio is looked up by the session id inside the sidecar, so a.json finds b.wav. The orphan
  // has the newest capture time, 40, and would come first if it were not skipped.
  EXPECT_EQ(listed(), (std::vector<std::string>{"new", "b", "old"}));
  EXPECT_TRUE(logged("archive: orphan sidecar (no wav)"));
  EXPECT_TRUE(logged("archive: skip malformed sidecar"));
  EXPECT_TRUE(list_in(data_dir() / "nothing").empty());
}

// A clip hidden by its damaged record is said once; a comparison file is no record.
TEST_F(ArchiveTest, ADamagedRecordThatHidesAClipIsSaidOnce) {
  put(entry("kept", 10));
  put(entry("hidden", 20));
  write_file(dir() / "hidden.json", "[]");
  write_file(dir() / "kept.comparison.json", R"({"models":[]})");
  // Three looks, since the listing is read again and again and each pass meets the same damaged
  // record.
  for (int look = 0; look < 3; ++look) EXPECT_EQ(listed(), std::vector<std::string>{"kept"});
  EXPECT_EQ(count_logged("archive: the record " + (dir() / "hidden.json").string() +
                         " is damaged (invalid type: sequence, expected struct ArchiveEntry); its clip is left out of "
                         "the list"),
            1u);
  // The looser count proves that the comparison file, which also lacks the fields of a clip, was
  // not reported as a damaged record.
  EXPECT_EQ(count_logged("is damaged"), 1u);
}

// The launch reads the archive before the log has its targets: a record that
// hides its clip is still said at the first listing after.
TEST_F(ArchiveTest, ADamagedRecordReadBeforeTheLogIsInstalledIsSaidAfter) {
  for (int i = 0; i < 6; ++i) put(entry("clip" + std::to_string(i), 10 + i));
  // The length is given because the text starts with a NUL byte, where a plain C string would end:
  // 1 + 7 + 1 + 1 = 10 bytes.
  write_file(dir() / "clip3.json", std::string("\x00garbage\xff{", 10));
  util::log::install({});
  util::log::hold_until_installed();  // as start-up does before its first step
  (void)recordings_with_segment_clips_in(dir());  // what the history's launch repair reads
  // Five of six clips remain. This read meets the damage while no target is installed, so the
  // message must be neither lost nor used up here.
  EXPECT_EQ(list_in(dir()).size(), 5u);
  util::log::install({capture_});
  const std::string said = "archive: the record " + (dir() / "clip3.json").string() + " is damaged (not valid JSON";
  for (int look = 0; look < 3; ++look) EXPECT_EQ(list_in(dir()).size(), 5u);
  // One line in total, although the record was read both before and after the install.
  EXPECT_EQ(count_logged(said), 1u);
}

TEST_F(ArchiveTest, DeleteRemovesEveryFileOfTheClip) {
  put(entry("S", 1));
  write_file(dir() / "S.comparison.json", "{}");
  write_file(dir() / "S.fold", "");
  put(entry("T", 1));
  delete_in(dir(), "S");
  delete_in(dir(), "unknown");
  // Joined to a folder called archive, this id would lead back to T's files; T staying in the list
  // shows that it is refused.
  delete_in(dir(), "../archive/T");
  for (const char* ext : {".wav", ".json", ".comparison.json", ".fold"}) {
    EXPECT_FALSE(std::filesystem::exists(dir() / ("S" + std::string(ext)))) << ext;
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"T"}));
}

TEST_F(ArchiveTest, DiskUsageCountsVisibleRegularFilesOnly) {
  EXPECT_EQ(disk_usage_bytes(), 0u);
  put(entry("S", 1), std::vector<uint8_t>(100, 1));
  write_file(dir() / ".retention-start", "123456");
  write_file(dir() / "S.json.tmp", "12345");
  std::filesystem::create_directories(dir() / "sub");
  write_file(dir() / "sub" / "inner.wav", std::string(1000, 'x'));
  std::filesystem::create_symlink(dir() / "S.wav", dir() / "link.wav");
  // 44 header bytes and 100 of samples, the sidecar, and 5 for the temporary file. Left out are
  // the 6 bytes of the dot file, the 1,000 in the subfolder and the link, which would count S.wav
  // twice.
  const auto expected = 144 + std::filesystem::file_size(dir() / "S.json") + 5;
  EXPECT_EQ(disk_usage_bytes(), expected);
  EXPECT_EQ(listed(), (std::vector<std::string>{"S"}));  // the temporary file is not a clip
}

TEST_F(ArchiveTest, AppendVersionKeepsTheOlderOnesFirst) {
  put(entry("S", 1));
  ASSERT_TRUE(append_version_in(dir(), "S", TranscriptVersion{"again", "other", 3, 9, std::nullopt}));
  const auto e = *read_sidecar(dir(), "S");
  ASSERT_EQ(e.versions.size(), 2u);
  EXPECT_EQ(e.versions[0].text, "hello");
  EXPECT_EQ(e.versions[1].text, "again");
  // A version can only be added to an existing sidecar; none is created for an unknown clip.
  EXPECT_FALSE(append_version_in(dir(), "missing", e.versions[0]));
}

TEST_F(ArchiveTest, RetentionCountsFromTheLaterOfCaptureAndFloor) {
  const int64_t captured = kNow - 31 * kDay;
  put(entry("aged", captured));
  auto labelled = entry("labelled", kNow - 400 * kDay);
  labelled.ground_truth = "truth";
  put(labelled);
  put(entry("recent", kNow - kDay));

  // The file holds the floor in seconds. The aged clip was captured 31 days ago, but with this
  // floor its age counts as 10 days and it stays.
  write_file(dir() / ".retention-start", std::to_string(kNow - 10 * kDay));
  enforce_retention_in(dir(), kRetentionSecs, kNow);
  EXPECT_EQ(listed(), (std::vector<std::string>{"recent", "aged", "labelled"}));

  enforce_retention_in(dir(), kRetentionForeverSecs, kNow + 100 * kDay);
  EXPECT_EQ(listed().size(), 3u);

  // Now 31 days have passed since the floor, so `aged` goes, while `recent` is 22 days old.
  // `labelled` stays despite its 421 days because it has a ground truth.
  enforce_retention_in(dir(), kRetentionSecs, kNow + 21 * kDay);
  EXPECT_EQ(listed(), (std::vector<std::string>{"recent", "labelled"}));
  EXPECT_FALSE(std::filesystem::exists(dir() / "aged.wav"));
}

TEST_F(ArchiveTest, RetentionStartsTheFloorOfAFolderWithoutOne) {
  put(entry("aged", kNow - 400 * kDay));
  std::filesystem::remove(dir() / ".retention-start");
  enforce_retention_in(dir(), kRetentionSecs, kNow);
  // A first run without a floor writes the current time and removes nothing, so a clip of 400 days
  // gets the full period from now on.
  EXPECT_EQ(read_file(dir() / ".retention-start"), std::to_string(kNow));
  EXPECT_EQ(listed().size(), 1u);  // the clock starts now
  // A missing folder must not be created merely to hold a floor.
  enforce_retention_in(data_dir() / "none", kRetentionSecs, kNow);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "none"));
}

TEST_F(ArchiveTest, RetentionSecondsFollowTheSettings) {
  EXPECT_EQ(archive_retention_secs(), kRetentionSecs);
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
    d.privacy.archive_retention_days = core::secrets::kRetentionForever;
    return {};
  }));
  EXPECT_EQ(archive_retention_secs(), kRetentionForeverSecs);
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
    d.privacy.keep_recovery_audio = false;
    return {};
  }));
  // Turning off the recovery audio wins over the "forever" still set from the step before. The
  // empty result is distinct from kRetentionForeverSecs, so callers have to handle both.
  EXPECT_FALSE(archive_retention_secs().has_value());
}

}  // namespace
}  // namespace brindor::history::archive

namespace brindor::history {
namespace {

// A clip, sidecar or history file that is a link may lead out of the data
// folder: it reads as absent and nothing is written through it.
using brindor::testing::read_file;
using brindor::testing::write_file;

class LinkedStoreFile : public test::HomeTest {};

// For each case the real file is moved outside the data folder and a link put in its place; the
// operation must then fail or find nothing. The copy has to stay unchanged and the link has to
// stay a link.
TEST_F(LinkedStoreFile, IsNeitherReadNorWrittenThrough) {
  const std::string id = "20260301-140509.123Z";
  const auto outside = data_dir().parent_path() / "outside";
  std::filesystem::create_directories(outside);
  std::vector<uint8_t> samples{1, 0, 2, 0};
  ASSERT_TRUE(archive::save(id, samples, archive::ArchiveEntry{.session_id = id, .captured_at = 5, .duration_ms = 9}));
  ASSERT_TRUE(pending::save(id, samples, pending::PendingClip{.session_id = id}));

  // `refused` runs while the link is in place and answers true when the store treated the file as
  // absent.
  struct Case {
    std::string name;
    std::filesystem::path file;  // becomes a link to a copy outside
    std::function<bool()> refused;
  };
  const auto adir = archive::archive_dir();
  const auto pdir = pending::pending_dir();
  const Case cases[] = {
      {"archive audio", adir / (id + ".wav"), [&] { return !archive::load_pcm_in(adir, id).has_value(); }},
      {"archive label", adir / (id + ".json"),
       [&] { return !archive::set_label_in(adir, id, "truth", true, 7).has_value(); }},
      {"archive list", adir / (id + ".wav"), [&] { return archive::list_in(adir).empty(); }},
      {"failed clip audio", pdir / (id + ".wav"), [&] { return !pending::load_pcm_in(pdir, id).has_value(); }},
      {"failed clip list", pdir / (id + ".json"), [&] { return pending::list_all_in(pdir).empty(); }},
      {"history append", data_dir() / "history.jsonl",
       [&] {
         // History keeping is switched on, so a failed append can come only from the link and not
         // from the setting.
         History h(data_dir() / "history.jsonl", {.keep_history = [] { return true; }});
         return !h.append(test::row(1, "secret")).has_value() && h.list(10).empty();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = outside / c.file.filename();
    // Several cases share a file name, such as the WAV of both stores, and copy_file fails when
    // its destination exists.
    std::filesystem::remove(copy);
    if (std::filesystem::exists(c.file)) {
      std::filesystem::copy_file(c.file, copy);
      std::filesystem::remove(c.file);
    } else {
      // No history has been written yet, so a valid row is planted outside: if the link were
      // followed, the list would return it instead of being empty.
      write_file(copy, "{\"ts\":1,\"text\":\"outside\",\"latency_ms\":1,\"backend\":\"b\"}\n");
    }
    const std::string before = read_file(copy);
    std::filesystem::create_symlink(copy, c.file);
    EXPECT_TRUE(c.refused());
    EXPECT_EQ(read_file(copy), before);
    // symlink_status looks at the link itself. A write that renamed a new file over it would leave
    // the copy unchanged and be caught only here.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(c.file)));
    std::filesystem::remove(c.file);
    // Later cases need the real files again: the archive list, for one, must be empty because of
    // its linked WAV and not because an earlier case left the sidecar as a link.
    std::filesystem::copy_file(copy, c.file);  // back for the next case
  }
  EXPECT_TRUE(logged("is a symbolic link; treated as absent"));
}

}  // namespace
}  // namespace brindor::history
