// The failed-clip store: clips, sidecars, the landing carry, retention floors,
// groups with the mirror's rescued recordings, sweeps and the launch promotion.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/secrets.h"
#include "history/clip_audio.h"
#include "history/pending.h"
#include "history/pending_groups.h"
#include "history/recording_key.h"
#include "history/retention_floor.h"
#include "history_fixture.h"
#include "support/temp_home.h"
#include "wav_check.h"

namespace brindor::history::pending {
namespace {

using brindor::history::test::HomeTest;
using brindor::history::test::soxi_report;
using testing::read_file;
using testing::write_file;

// Tests count in whole Unix seconds from this fixed instant, so an expected landing, floor or
// expiry is plain arithmetic and never depends on the machine's clock.
constexpr int64_t kNow = 1'750'000'000;
constexpr int64_t kDay = 86'400;

// A take mirror whose rescue store and reader claims the test sets.
class FakeMirror final : public MirrorStores {
 public:
  // Hands back a copy, so a caller may walk the list while discard() removes entries from the
  // original.
  std::vector<RescuedRecording> list_rescued() override { return rescued; }
  bool is_read(std::string_view id) override { return read.count(std::string(id)) > 0; }
  // Notes the id and also drops the recording from `rescued`, so a group built after a sweep no
  // longer finds it, as with a store that really deleted it.
  std::expected<void, util::IoError> discard(std::string_view id) override {
    discarded.emplace_back(id);
    std::erase_if(rescued, [&](const RescuedRecording& r) { return r.recording_id == id; });
    return {};
  }
  std::vector<RescuedRecording> rescued;
  std::set<std::string> read;
  std::vector<std::string> discarded;
};

// The default code makes a clip that has already failed. A copy of a take still being worked on
// needs "in_flight" passed explicitly, and the two kinds are treated differently by listing,
// sweeps and promotion.
PendingClip clip(std::string session, int64_t captured_at, std::string code = "transcribe_failed",
                 std::optional<int64_t> rescued_at = std::nullopt) {
  return PendingClip{std::move(session), captured_at, 1500, 1200, "en", std::move(code), rescued_at};
}

class PendingTest : public HomeTest {
 protected:
  PendingTest() : clock_(util::SystemTime(std::chrono::seconds(kNow))) {}
  std::filesystem::path dir() const { return pending_dir(); }
  // The default four bytes are two 16-bit samples. A failed ASSERT here leaves only this helper:
  // the test is marked failed but goes on running.
  void put(const PendingClip& c, std::vector<uint8_t> samples = {1, 2, 3, 4}) {
    ASSERT_TRUE(save(c.session_id, samples, c, clock_));
  }
  // Reads the file straight from disk instead of through list(), so tests also see in-flight
  // copies. The session must have a sidecar that parses, since the result is dereferenced at once.
  PendingClip sidecar(const std::string& session) const {
    return *parse_pending_clip(read_file(dir() / (session + ".json")));
  }
  // Call it ahead of the first put(): saving a clip starts a floor where there is none, but leaves
  // one that already exists as it is.
  void write_floor(int64_t t) { write_file(dir() / ".retention-start", std::to_string(t)); }
  // Changes the stored setting and not an argument, because the expiry calls take only a time and
  // a mirror.
  void set_retention_forever() {
    ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
      d.privacy.archive_retention_days = core::secrets::kRetentionForever;
      return {};
    }));
  }

  util::ManualClock clock_;
  FakeMirror mirror_;
};

TEST(RecordingKey, FoldsSegmentAndRecoveryEndings) {
  // An ending folds when it is a lower-case -s or -r with two or more digits and nothing after
  // them. So -s07 and -s123 go, while -s7, -s0a and -S01 stay part of the key. X-r-s01 loses its
  // segment ending but keeps the bare -r, which has no digits.
  const std::pair<const char*, const char*> cases[] = {
      {"X-s07", "X"},       {"X-s123", "X"},      {"20260301-140509.123Z-r02", "20260301-140509.123Z"},
      {"X-s7", "X-s7"},     {"X-r", "X-r"},       {"X-x12", "X-x12"},
      {"plain", "plain"},   {"X-s0a", "X-s0a"},   {"X-r-s01", "X-r"},
      {"X-S01", "X-S01"},   {"-s01", ""},
  };
  for (const auto& [id, key] : cases) EXPECT_EQ(recording_key(id), key) << id;
}

TEST_F(PendingTest, ClipFilesAreAWavAndAPrettySidecar) {
  // Little-endian 16-bit samples 16 and -16. The zero byte and the bytes above 0x7F would expose
  // any step that treated audio as text.
  const std::vector<uint8_t> samples = {0x10, 0x00, 0xF0, 0xFF};
  put(clip("20260301-140509.123Z", 1700, "in_flight"), samples);
  const auto wav = read_file(dir() / "20260301-140509.123Z.wav");
  // 44 bytes of header plus the 4 bytes of samples.
  ASSERT_EQ(wav.size(), 48u);
  const auto header = history::clip_audio::wav_header(4);
  EXPECT_EQ(wav.substr(0, 44), std::string(header.data(), header.size()));
  // The length is given because the literal holds a zero byte: without it the string would end
  // after one character.
  EXPECT_EQ(wav.substr(44), std::string("\x10\x00\xF0\xFF", 4));
  // The comparison is byte for byte, so member order, the two-space indent and the lack of a final
  // newline are all fixed. An in-flight clip has no rescued_at member.
  EXPECT_EQ(read_file(dir() / "20260301-140509.123Z.json"),
            "{\n  \"session_id\": \"20260301-140509.123Z\",\n  \"captured_at\": 1700,\n  \"duration_ms\": 1500,\n"
            "  \"peak\": 1200,\n  \"language\": \"en\",\n  \"error_code\": \"in_flight\"\n}");
  // A separate program reads the WAV as well, since comparing with wav_header() alone would pass
  // even if that function wrote a wrong header.
  const auto report = soxi_report(dir() / "20260301-140509.123Z.wav");
  EXPECT_NE(report.find("Channels       : 1"), std::string::npos) << report;
  EXPECT_NE(report.find("Sample Rate    : 16000"), std::string::npos) << report;
  EXPECT_NE(report.find("Precision      : 16-bit"), std::string::npos) << report;
  // The temporary must have been renamed, not copied and left. The same first save also starts the
  // retention floor beside the clip.
  EXPECT_FALSE(std::filesystem::exists(dir() / "20260301-140509.123Z.wav.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir() / ".retention-start"));
  // Masking with perms::all compares every mode bit, so the folder must be exactly 0700:
  // recordings are for their owner alone.
  EXPECT_EQ(std::filesystem::status(dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(PendingTest, LandingCarryStampsTheFirstFailureAndKeepsIt) {
  put(clip("S", 1000, "in_flight"));
  EXPECT_FALSE(sidecar("S").rescued_at.has_value());
  // The member has to be absent from the text, not written as null; the reader takes both as no
  // landing time, so sidecar() could not tell them apart.
  EXPECT_EQ(read_file(dir() / "S.json").find("rescued_at"), std::string::npos);

  // Leaving in_flight is the landing: the clip gives no time of its own, so the clock's kNow is
  // stamped.
  ASSERT_TRUE(save_meta("S", clip("S", 1000, "transcribe_failed"), clock_));
  EXPECT_EQ(sidecar("S").rescued_at, kNow);

  // Were the landing stamped again at each failure, it would now read kNow + 18000 and every retry
  // would push the expiry back. Only the error code may change.
  clock_.advance(std::chrono::hours(5));
  ASSERT_TRUE(save_meta("S", clip("S", 1000, "paste_failed"), clock_));
  EXPECT_EQ(sidecar("S").rescued_at, kNow);
  EXPECT_EQ(sidecar("S").error_code, "paste_failed");
  // A given landing time earlier than the stored one wins.
  ASSERT_TRUE(save_meta("S", clip("S", 1000, "paste_failed", 500), clock_));
  // The earlier of the two is kept: min(kNow, 500) = 500.
  EXPECT_EQ(sidecar("S").rescued_at, 500);
  // Without rescued_at on disk, a failed clip's capture time is its landing.
  put(clip("T", 900, "transcribe_failed"));
  // Writing the JSON directly goes around the stamping in save, which leaves a failed sidecar with
  // no landing time.
  write_file(dir() / "T.json", clip("T", 900).to_json().dump(2));
  ASSERT_TRUE(save_meta("T", clip("T", 900, "other"), clock_));
  // The clock stands at kNow + 18000 here, so 900 can only have come from captured_at.
  EXPECT_EQ(sidecar("T").rescued_at, 900);
}

TEST_F(PendingTest, ReaderOfSidecars) {
  // The reader is strict about what it knows: a required field may not be missing or given twice,
  // and peak must fit 16 bits, so 65535 is the largest and 65536 is refused. It is lenient
  // elsewhere: a null rescued_at counts as none and an unknown member is ignored.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":3,"language":"en"})", "missing field `error_code`"},
      {R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":65536,"language":"en","error_code":"x"})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"session_id":"a","session_id":"b","captured_at":1,"duration_ms":2,"peak":3,"language":"en","error_code":"x"})",
       "duplicate field `session_id`"},
      {R"({"session_id":"a","captured_at":1,"duration_ms":2,"peak":3,"language":"en","error_code":"x","rescued_at":null,"new":1})",
       ""},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_pending_clip(text);
    if (std::string_view(error).empty()) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_FALSE(parsed->rescued_at.has_value());
    } else {
      ASSERT_FALSE(parsed) << text;
      EXPECT_EQ(parsed.error(), error);
    }
  }
}

TEST_F(PendingTest, ListingSkipsWhatIsNotAWholeClipAndSortsNewestFirst) {
  // Two clips share the time 200 so that the order of ties is tested too: the session id decides,
  // descending, which puts b before a.
  put(clip("b", 200));
  put(clip("a", 200));
  put(clip("c", 300, "in_flight"));
  put(clip("old", 100));
  // These four are each unfit in their own way: a sidecar with no WAV, one that is not JSON, one
  // whose session id would lead out of the folder, and a WAV with no sidecar.
  write_file(dir() / "orphan.json", clip("orphan", 500).to_json().dump(2));
  write_file(dir() / "broken.json", "{");
  write_file(dir() / "escape.json", clip("../escape", 600).to_json().dump(2));
  write_file(dir() / "lonely.wav", "RIFF");
  std::vector<std::string> sessions;
  for (const auto& c : list_all_in(dir())) sessions.push_back(c.session_id);
  // list_all_in() keeps the in-flight c, which list() leaves out.
  EXPECT_EQ(sessions, (std::vector<std::string>{"c", "b", "a", "old"}));
  EXPECT_EQ(list().size(), 3u);  // without the in-flight copy
  EXPECT_TRUE(logged("pending: orphan sidecar (no wav)"));
  EXPECT_TRUE(logged("pending: skip malformed sidecar"));
  // A folder that does not exist is an empty list and not an error.
  EXPECT_TRUE(list_all_in(dir() / "missing").empty());
}

// A record that does not read hides a clip whose WAV is there: that is said
// once a run for each file, with what is wrong with it, in words of our own.
TEST_F(PendingTest, ADamagedRecordThatHidesAClipIsSaidOnceWithItsFault) {
  put(clip("fine", 200));
  // Both damaged records are saved as whole clips first and overwritten afterwards, so the WAV is
  // there and the record alone hides the clip.
  put(clip("torn", 300));
  write_file(dir() / "torn.json", R"({"session_id": "torn", "captured_at": 3)");
  put(clip("typed", 100));
  write_file(dir() / "typed.json", R"({"session_id": "typed", "captured_at": "soon"})");
  // Listing runs three times to show that repeated looks do not repeat the message, while the
  // undamaged clip is returned each time.
  for (int look = 0; look < 3; ++look) EXPECT_EQ(list_all_in(dir()).size(), 1u);
  // The text stops before the offset, so the test does not depend on which byte the parser
  // reports.
  const std::string torn = "pending: the record " + (dir() / "torn.json").string() + " is damaged (not valid JSON (at byte ";
  const std::string typed = "pending: the record " + (dir() / "typed.json").string() +
                            " is damaged (invalid type: string \"soon\", expected i64); its clip is left out of the list";
  EXPECT_EQ(count_logged(torn), 1u);
  EXPECT_EQ(count_logged(typed), 1u);
  // This is the prefix the JSON library puts in its own exception texts; it must not reach the
  // log.
  EXPECT_EQ(count_logged("json.exception"), 0u);
}

TEST_F(PendingTest, LoadPcmTakesEverythingAfterTheHeader) {
  std::filesystem::create_directories(dir());
  // The sizes sit around the 44-byte header: 43 is one byte too few, 44 is a clip with no samples,
  // and 46 leaves the two bytes "ab". The header is filled with x, so only its length matters to
  // load_pcm, not its contents.
  write_file(dir() / "short.wav", std::string(43, 'x'));
  write_file(dir() / "empty.wav", std::string(44, 'x'));
  write_file(dir() / "body.wav", std::string(44, 'x') + "ab");
  EXPECT_EQ(load_pcm("short").error().message, "pending wav shorter than header");
  EXPECT_TRUE(load_pcm("empty")->empty());
  EXPECT_EQ(*load_pcm("body"), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_FALSE(load_pcm("missing").has_value());
  // The id is refused for its form, before the question of whether such a file exists comes up.
  EXPECT_EQ(load_pcm("../body").error().message, "invalid session id");
}

// The WAV goes in under a temporary name and the sidecar only after it, so a
// failed save never leaves a sidecar, a torn WAV or a temporary file behind.
TEST_F(PendingTest, AFailedSaveLeavesNoPartialClip) {
  // A directory with something in it stands where the WAV should go, and a file cannot be renamed
  // over a directory. The save thus fails at its last WAV step, with the temporary already
  // written.
  std::filesystem::create_directories(dir() / "S.wav" / "blocker");
  EXPECT_FALSE(save("S", std::vector<uint8_t>(1000, 7), clip("S", 1), clock_));
  EXPECT_FALSE(std::filesystem::exists(dir() / "S.json"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "S.wav.tmp"));
  // An id with a path in it fails the save as well.
  EXPECT_FALSE(save("../S", {}, clip("../S", 1), clock_));
}

TEST_F(PendingTest, DeletesRemoveOnlyTheNamedFiles) {
  put(clip("R-s01", 1));
  put(clip("R-s02", 2));
  put(clip("R-s7", 3));
  put(clip("Q-s01", 4));
  // Near misses and leftovers: R-s01x does not end in digits, so it is no segment of R, while
  // R-s03 has a sidecar without a WAV and must still be removed.
  write_file(dir() / "R-s01x.json", "{}");
  write_file(dir() / "R-s03.json", "{}");
  // The count is of segments and not of files: s01, s02 and s03 make 3, though five files go. R-s7
  // stays because one digit is not a segment ending.
  EXPECT_EQ(delete_cut_segments_in(dir(), "R"), 3u);
  for (const char* gone : {"R-s01.wav", "R-s01.json", "R-s02.wav", "R-s03.json"}) {
    EXPECT_FALSE(std::filesystem::exists(dir() / gone)) << gone;
  }
  for (const char* kept : {"R-s7.wav", "Q-s01.wav", "R-s01x.json"}) EXPECT_TRUE(std::filesystem::exists(dir() / kept));

  delete_clip("R-s7");
  delete_clip("R-s7");  // nothing left: silent
  EXPECT_FALSE(std::filesystem::exists(dir() / "R-s7.wav"));
  // Joined to the folder, this id would lead back to Q-s01's own files, so only the check on the
  // id keeps them.
  delete_clip("../pending/Q-s01");
  EXPECT_TRUE(std::filesystem::exists(dir() / "Q-s01.wav"));
  // Removes the sidecar alone; the audio stays.
  delete_meta("Q-s01");
  EXPECT_TRUE(std::filesystem::exists(dir() / "Q-s01.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "Q-s01.json"));
}

TEST_F(PendingTest, RetentionFloorStartsOnceAndRestartsWhenDamaged) {
  // Asking for the floor of a store that does not exist must not create the folder as a side
  // effect.
  EXPECT_EQ(retention_floor_in(dir(), kNow), kNoFloor);
  EXPECT_FALSE(std::filesystem::exists(dir()));
  std::filesystem::create_directories(dir());
  // The plain read only reports. It is retention_floor_in() that starts a floor, writes it down
  // and gives the same value to later calls, whatever time they pass.
  EXPECT_FALSE(read_retention_floor_in(dir()).has_value());
  EXPECT_EQ(retention_floor_in(dir(), kNow), kNow);
  EXPECT_EQ(read_file(dir() / ".retention-start"), std::to_string(kNow));
  EXPECT_EQ(retention_floor_in(dir(), kNow + 50), kNow);

  // Blanks and a newline around the number are accepted; a blank inside it, as in "12 34" below,
  // makes the floor damaged.
  write_file(dir() / ".retention-start", " 123\n");
  EXPECT_EQ(retention_floor_in(dir(), kNow), 123);
  // A damaged or empty floor is started afresh instead of holding expiry back for good.
  for (const char* damaged : {"", "soon", "12 34"}) {
    write_file(dir() / ".retention-start", damaged);
    EXPECT_FALSE(read_retention_floor_in(dir()).has_value()) << damaged;
    EXPECT_EQ(retention_floor_in(dir(), kNow), kNow) << damaged;
    // Asking again 99 seconds later proves that the new floor was written to disk: one only
    // computed in memory would come back as kNow + 99.
    EXPECT_EQ(retention_floor_in(dir(), kNow + 99), kNow) << damaged;
  }
}

TEST_F(PendingTest, RestartRetentionFloorsRewritesTheStoresThatExist) {
  // Three states side by side: archive has an old floor, cancelled has a folder but no floor, and
  // pending has no folder. The first two end at kNow and the third is not created.
  std::filesystem::create_directories(data_dir() / "archive");
  std::filesystem::create_directories(data_dir() / "cancelled");
  write_file(data_dir() / "archive" / ".retention-start", "5");
  ASSERT_TRUE(restart_retention_floors(data_dir(), kNow));
  EXPECT_EQ(read_file(data_dir() / "archive" / ".retention-start"), std::to_string(kNow));
  EXPECT_EQ(read_file(data_dir() / "cancelled" / ".retention-start"), std::to_string(kNow));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "pending"));
}

TEST_F(PendingTest, PromotionTurnsInFlightCopiesIntoInterruptedClipsOnce) {
  put(clip("F", 10, "in_flight"));
  put(clip("G", 20, "transcribe_failed", 30));
  // Moves the clock so that the stamped landing, kNow + 100, differs from both the capture time 10
  // and the time of the save.
  clock_.advance(std::chrono::seconds(100));
  promote_in_flight_orphans(clock_);
  EXPECT_EQ(sidecar("F").error_code, "interrupted");
  EXPECT_EQ(sidecar("F").rescued_at, kNow + 100);
  // A clip that had already failed keeps its code and its landing time of 30.
  EXPECT_EQ(sidecar("G"), clip("G", 20, "transcribe_failed", 30));
  const auto before = read_file(dir() / "F.json");
  // With the clock moved again, a second promotion that still touched F would change its landing
  // to kNow + 200; equal bytes show that it did not.
  clock_.advance(std::chrono::seconds(100));
  promote_in_flight_orphans(clock_);
  EXPECT_EQ(read_file(dir() / "F.json"), before);
}

// A kill while a take's rescue copy was being written leaves its WAV's
// temporary, which is never known to be whole: the launch removes it and
// leaves every clip, and every other file, as it was.
TEST_F(PendingTest, TheLaunchRemovesTheTemporaryWavAKilledSaveLeft) {
  put(clip("20260301-140509.123Z", 10, "in_flight"));
  put(clip("20260301-140600.000Z", 20, "transcribe_failed", 30));
  // One temporary has no clip at all and the next lies beside a whole one. Both go, because having
  // a finished WAV does not make the leftover useful.
  write_file(dir() / "20260301-140700.000Z.wav.tmp", std::string(100, 'h'));
  write_file(dir() / "20260301-140509.123Z.wav.tmp", std::string(10, 'h'));
  // The cleanup has to match on the full .wav.tmp ending, and on files only: the directory created
  // next has a matching name and must survive.
  write_file(dir() / "notes.txt.tmp", "not a clip's");
  std::filesystem::create_directory(dir() / "20260301-140800.000Z.wav.tmp");
  const auto wav = read_file(dir() / "20260301-140600.000Z.wav");

  promote_in_flight_orphans(clock_);

  EXPECT_FALSE(std::filesystem::exists(dir() / "20260301-140700.000Z.wav.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "20260301-140509.123Z.wav.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir() / "notes.txt.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir() / "20260301-140800.000Z.wav.tmp"));
  EXPECT_EQ(read_file(dir() / "20260301-140600.000Z.wav"), wav);
  EXPECT_TRUE(std::filesystem::exists(dir() / "20260301-140509.123Z.wav"));
  // The same call still promotes the in-flight clip whose leftover it removed.
  EXPECT_EQ(sidecar("20260301-140509.123Z").error_code, "interrupted");
}

TEST_F(PendingTest, AGroupSharesTheExpiryOfItsOldestMember) {
  std::filesystem::create_directories(dir());
  // Placed between the landings: group A's 90 lies above 80 and is unaffected, while B's 20 lies
  // below and is raised to 80.
  write_floor(80);
  put(clip("A-s01", 60, "transcribe_failed", 100));
  put(clip("A-s02", 200, "in_flight"));
  put(clip("B", 10, "transcribe_failed", 20));  // landed before the floor: counts from it
  // The recording shares the key A with both segments. Its expires_at of 1 is deliberately absurd,
  // so a row that passed it through would be noticed.
  mirror_.rescued = {RescuedRecording{.recording_id = "A", .started_at = 40, .rescued_at = 90, .expires_at = 1,
                                      .duration_ms = 5, .segments = 2, .complete = true, .bytes = 1000}};
  const auto groups = groups_in(dir(), mirror_, kNow);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].key, "A");
  // The in-flight segment's capture at 200 counts for the newest time and puts A ahead of B, but
  // it has no landing: the oldest is min(100, 90) = 90, from the mirror.
  EXPECT_EQ(groups[0].newest, 200);
  EXPECT_EQ(groups[0].oldest_landing, 90);
  EXPECT_EQ(groups[0].oldest_raw_landing, 90);
  EXPECT_TRUE(groups[0].has_in_flight());

  const auto listed = rows(mirror_, clock_);
  ASSERT_EQ(listed.size(), 2u);  // the in-flight copy is not a row
  EXPECT_EQ(listed[0].clip.session_id, "A-s01");
  // The segment itself landed at 100 but takes the group's 90, so the parts of one recording
  // expire together: 90 + 2592000 = 2592090.
  EXPECT_EQ(listed[0].expires_at, 90 + kRetentionSeconds);
  EXPECT_EQ(listed[1].expires_at, 80 + kRetentionSeconds);
  EXPECT_EQ(listed[0].to_json().dump(),
            R"({"session_id":"A-s01","captured_at":60,"duration_ms":1500,"peak":1200,"language":"en",)"
            R"("error_code":"transcribe_failed","rescued_at":100,"expires_at":2592090})");
  const auto rescued = rescued_rows(mirror_, clock_);
  ASSERT_EQ(rescued.size(), 1u);
  // The recording's own value of 1 is replaced by the expiry of its group.
  EXPECT_EQ(rescued[0].expires_at, 90 + kRetentionSeconds);

  const auto used = usage(mirror_, clock_);
  EXPECT_EQ(used.groups, 2u);
  auto clip_bytes = [&](const char* session) {
    return std::filesystem::file_size(dir() / (std::string(session) + ".wav")) +
           std::filesystem::file_size(dir() / (std::string(session) + ".json"));
  };
  EXPECT_EQ(used.bytes, 1000 + clip_bytes("A-s01") + clip_bytes("B"));  // the in-flight copy does not count
}

TEST_F(PendingTest, SweepsWaitForInFlightClipsAndReaders) {
  std::filesystem::create_directories(dir());
  // A floor of 0 lets the small landing times count as they are. A floor at kNow would lift them
  // all far beyond `later`.
  write_floor(0);
  put(clip("A-s01", 10, "transcribe_failed", 10));
  put(clip("A-s02", 20, "in_flight"));
  put(clip("B", 10, "transcribe_failed", 10));
  put(clip("C", kNow, "transcribe_failed", kNow));
  mirror_.rescued = {RescuedRecording{.recording_id = "B", .rescued_at = 10, .bytes = 9}};
  // Exactly 30 days after landing, 2592010. The limit is inclusive: B is expired at this second
  // and not one second before.
  const int64_t later = 10 + kRetentionSeconds;

  // A is just as old but is missing, because A-s02 is in flight and one such copy holds back its
  // whole group.
  EXPECT_EQ(expired_groups(later, mirror_), (std::vector<std::string>{"B"}));
  EXPECT_TRUE(expired_groups(later - 1, mirror_).empty());
  // False inside a successful result means the group was left alone; it is not an error.
  EXPECT_FALSE(*sweep_group("A", later, mirror_));  // holds an in-flight copy

  // The claim is looked up when the group is swept, so a reader who arrived after the list of
  // expired groups was made still keeps the files.
  mirror_.read = {"B"};
  EXPECT_FALSE(*sweep_group("B", later, mirror_));
  EXPECT_TRUE(logged("pending: recording B is being read; the sweep leaves it for now"));
  EXPECT_TRUE(std::filesystem::exists(dir() / "B.wav"));

  mirror_.read.clear();
  EXPECT_TRUE(*sweep_group("B", later, mirror_));
  EXPECT_TRUE(logged("pending: recording B reached its 30 days; removed"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "B.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "B.json"));
  // The group's recording in the mirror goes with its clips.
  EXPECT_EQ(mirror_.discarded, (std::vector<std::string>{"B"}));

  set_retention_forever();
  EXPECT_TRUE(expired_groups(later + 100 * kDay, mirror_).empty());
  EXPECT_FALSE(*sweep_group("C", later + 100 * kDay, mirror_));
  // The two are A-s01 and C: B has been swept, and A-s02 is in flight.
  EXPECT_EQ(rows(mirror_, clock_).size(), 2u);  // expiry dates are still shown
}

TEST_F(PendingTest, AudioOffDropAndClearLeaveInFlightCopies) {
  std::filesystem::create_directories(dir());
  write_floor(0);
  put(clip("A-s01", 10, "transcribe_failed", 100));
  put(clip("A-s02", 20, "in_flight"));
  put(clip("B", 10, "transcribe_failed", 300));
  put(clip("C", 10, "transcribe_failed", 50));

  // With 60 as the switch time, B landed at 300 and qualifies. C landed at 50, before the switch,
  // and A landed at 100 but still holds an in-flight copy.
  EXPECT_EQ(audio_off_groups(60, mirror_, kNow), (std::vector<std::string>{"B"}));
  mirror_.read = {"B"};
  EXPECT_FALSE(*drop_audio_off_group("B", 60, mirror_, kNow));
  EXPECT_TRUE(logged("pending: recording B is being read; the audio switch's drop waits"));
  mirror_.read.clear();
  EXPECT_TRUE(*drop_audio_off_group("B", 60, mirror_, kNow));
  EXPECT_TRUE(logged("pending: recording B ended while recent audio was off; removed"));
  // Naming C directly does not get around the rule: the drop checks the landing time again for
  // itself.
  EXPECT_FALSE(*drop_audio_off_group("C", 60, mirror_, kNow));

  // Clearing takes the failed clips A-s01 and C. Unlike a sweep, it does not spare a whole group
  // for its in-flight member: A-s01 goes and A-s02 stays.
  EXPECT_EQ(*clear_failed(mirror_, clock_), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir() / "A-s02.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "A-s01.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "C.json"));
}

}  // namespace
}  // namespace brindor::history::pending
