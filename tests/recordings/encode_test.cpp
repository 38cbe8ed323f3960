// Keeping meeting audio: the CAF form, the mix, the length rules, the
// manifest's outcome, and ffmpeg itself under its time limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <numbers>

#include "keep_fixture.h"
#include "log_capture.h"
#include "platform/posix/process.h"
#include "support/eventually.h"

namespace brindor::recordings::encode {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::RecordingState;
using model::StreamId;
using recordings::testing::FakeEncoder;
using recordings::testing::fake_kept_samples;
using recordings::testing::kRecId;
using recordings::testing::left_manifest;
using recordings::testing::make_recording;
using recordings::testing::samples_of;
using brindor::testing::eventually;

// Reads len bytes from offset at, most significant first: the bytes 07 D4 give 7 * 256 + 212 =
// 2004. len must be at most 8, or the leading bytes are shifted out, and the range must lie inside
// the header.
uint64_t be(const std::array<uint8_t, kCafHeaderBytes>& h, size_t at, size_t len) {
  uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) v = (v << 8) | h[at + i];
  return v;
}

TEST(CafHeader, LaysOutTheDescriptionAndTheDataChunkBigEndian) {
  // The offsets follow from the layout: an 8-byte file header, a 12-byte chunk header at 8, its
  // 32-byte description at 20, and the data chunk's header at 52.
  const auto h = caf_header(1000);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "caff");
  EXPECT_EQ(be(h, 4, 2), 1u);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 12), "desc");
  EXPECT_EQ(be(h, 12, 8), 32u);
  // The sample rate is stored as a 64-bit float, so the integer's bits are reinterpreted, not
  // converted.
  EXPECT_EQ(std::bit_cast<double>(be(h, 20, 8)), 16000.0);
  EXPECT_EQ(std::string(h.begin() + 28, h.begin() + 32), "lpcm");
  // Format flag 2 marks the samples as little-endian, although the header's own fields are
  // big-endian. The fields after it are 2 bytes per packet, 1 frame per packet, 1 channel and 16
  // bits.
  EXPECT_EQ(be(h, 32, 4), 2u);
  EXPECT_EQ(be(h, 36, 4), 2u);
  EXPECT_EQ(be(h, 40, 4), 1u);
  EXPECT_EQ(be(h, 44, 4), 1u);
  EXPECT_EQ(be(h, 48, 4), 16u);
  EXPECT_EQ(std::string(h.begin() + 52, h.begin() + 56), "data");
  // 1000 samples of 2 bytes, plus the 4-byte edit count that opens the data chunk and is checked
  // next.
  EXPECT_EQ(be(h, 56, 8), 2004u);
  EXPECT_EQ(be(h, 64, 4), 0u);
}

// Builds a chunk as type, 8-byte big-endian size and body. The size is passed separately from the
// body so that a case can claim more bytes than it holds or use the "unknown" size of all ones.
std::string chunk(std::string_view type, uint64_t size, std::string_view body) {
  std::string out(type);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(size >> (8 * i)));
  return out + std::string(body);
}

TEST(CafSampleCount, WalksTheChunksToTheDataChunk) {
  const std::string head = "caff\0\1\0\0";
  const std::string head8(head.data(), 8);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<uint64_t> count;  // none: Decode
  };
  // The count is (size - 4) / 2, leaving out the edit count: a size of 10 gives 3. An unknown size
  // runs to the end of the file, so 14 bytes give 5. That is accepted for the data chunk alone,
  // because a walk can't step over another chunk whose length it doesn't know.
  const std::vector<Case> cases = {
      {"data after other chunks", head8 + chunk("desc", 4, "xxxx") + chunk("chan", 0, "") + chunk("data", 10, std::string(10, 'a')), 3},
      {"data to the end of the file", head8 + chunk("data", ~uint64_t{0}, std::string(14, 'a')), 5},
      {"a data chunk below 4 bytes", head8 + chunk("data", 2, "aa"), 0},
      {"no data chunk", head8 + chunk("desc", 4, "xxxx"), std::nullopt},
      {"a header past the end", head8 + chunk("desc", 100, "xxxx"), std::nullopt},
      {"a non-data chunk of unknown size", head8 + chunk("free", ~uint64_t{0}, "") + chunk("data", 6, "aaaaaa"), std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto p = dir.path() / "x.check";
    write_file(p, c.bytes);
    const auto got = caf_sample_count(p);
    if (c.count) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, *c.count) << c.name;
    } else {
      EXPECT_EQ(got, std::unexpected(EncodeError::Decode)) << c.name;
    }
  }
  // A file that can't be opened gives the same error as a malformed one.
  EXPECT_EQ(caf_sample_count(dir.path() / "missing"), std::unexpected(EncodeError::Decode));
}

TEST(Limits, GrowOneSecondPerWholeMinuteOfInput) {
  // An unknown size and an empty input both get the base of 60 seconds.
  EXPECT_EQ(encode_limit_s(std::nullopt), 60u);
  EXPECT_EQ(encode_limit_s(0), 60u);
  // Raw audio is 16000 samples of 2 bytes, so 32000 bytes a second. One byte past 59 seconds
  // rounds up to 60 seconds, which is one whole minute and adds one second.
  EXPECT_EQ(encode_limit_s(32000ull * 59 + 1), 61u);  // 60 s of audio, counted up
  EXPECT_EQ(encode_limit_s(32000ull * 3600), 120u);
  // Encoded input is counted at 4000 bytes a second, so this is 120 seconds, two minutes, and 60 +
  // 2.
  EXPECT_EQ(decode_limit_s(4000ull * 120), 62u);
}

class Keep : public ::testing::Test {
 protected:
  // dir has to be declared before store, which takes its path from it.
  TempDir dir;
  store::Store store{dir.path() / "recordings"};
  fs::path folder() const { return store.folder_of(kRecId); }
  fs::path audio(std::string_view name) const { return folder() / "audio" / name; }
  // The live folder holds the raw audio and goes away once a recording is kept, so its presence
  // shows that a later attempt still has something to work from.
  bool live_left() const { return fs::exists(folder() / "audio" / "live"); }
  // nullopt leaves a stream without live audio. The root is created first because building a Store
  // does not create it.
  void make(const std::optional<std::vector<int16_t>>& in, const std::optional<std::vector<int16_t>>& out,
            RecordingState state = RecordingState::Recording) {
    fs::create_directories(store.root);
    make_recording(store, left_manifest(kRecId, state, std::nullopt, 500), in, out);
  }
  // The facts of an ordinary stop. With nullopt for the sample count, the length comes from the
  // live audio.
  static ClosingFacts stopped(std::optional<uint64_t> samples) {
    return {samples, RecordingState::Stopped, model::EndedReason::Stopped};
  }
};

TEST_F(Keep, MixesBothStreamsWithASaturatingSum) {
  // The first two pairs leave the 16-bit range: 32767 + 1 must stay 32767 and -32768 - 1 must stay
  // -32768, where a wrapping sum would flip the sign and be heard as a click. The others add
  // normally, to 3000 and 0.
  make(std::vector<int16_t>{32767, -32768, 1000, -5}, std::vector<int16_t>{1, -1, 2000, 5});
  FakeEncoder enc;
  auto m = keep_recording(store, enc, kRecId, stopped(4));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(fake_kept_samples(audio("mix.m4a")), (std::vector<int16_t>{32767, -32768, 3000, 0}));
  EXPECT_EQ(fake_kept_samples(audio("input.m4a")), (std::vector<int16_t>{32767, -32768, 1000, -5}));
  EXPECT_EQ(m->state, RecordingState::Stopped);
  // The manifest stores paths relative to the recording's folder.
  EXPECT_EQ(m->streams[0].file, "audio/input.m4a");
  EXPECT_EQ(m->streams[1].file, "audio/output.m4a");
  EXPECT_FALSE(live_left());
  EXPECT_FALSE(fs::exists(audio("mix.m4a.part")));
}

TEST_F(Keep, PadsAShortStreamAndCutsALongOneToTheRecordingsLength) {
  // Over one mix chunk and one buffer, so the padding crosses their edges.
  const size_t n = 20000;
  // The input has 300 samples too many and is cut to 20000. The output has 9000 and is filled up
  // with silence.
  std::vector<int16_t> in(n + 300, 7);
  std::vector<int16_t> out(9000, -3);
  make(in, out);
  FakeEncoder enc;
  auto m = keep_recording(store, enc, kRecId, stopped(n));
  ASSERT_TRUE(m.has_value());
  auto kept_out = fake_kept_samples(audio("output.m4a"));
  ASSERT_EQ(kept_out.size(), n);
  // Index 8999 holds the last recorded sample and 9000 the first one of padding.
  EXPECT_EQ(kept_out[8999], -3);
  EXPECT_EQ(kept_out[9000], 0);
  EXPECT_EQ(fake_kept_samples(audio("input.m4a")).size(), n);
  auto mix = fake_kept_samples(audio("mix.m4a"));
  ASSERT_EQ(mix.size(), n);
  // 7 + -3 = 4 while both streams play, then 7 + 0 = 7 where the output is padding.
  EXPECT_EQ(mix[0], 4);
  EXPECT_EQ(mix[n - 1], 7);
  EXPECT_EQ(m->duration_ms, n * 1000 / 16000);
  // 20000 * 1000 / 16000 = 1250 ms. Each stream reports the recording's length, not that of its
  // own live audio.
  for (const auto& s : m->streams) EXPECT_EQ(s.duration_ms, n * 1000 / 16000);
  auto kept = fs::status(audio("mix.m4a")).permissions();
  // Meeting audio must not be readable by the group or by others.
  EXPECT_EQ(kept & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(Keep, OneStreamOnlyKeepsNoMixAndNamesNoFileForTheOther) {
  make(std::vector<int16_t>(1600, 9), std::nullopt);
  FakeEncoder enc;
  // No count is given, so the 1600 live samples decide: 1600 / 16000 of a second is 100 ms.
  auto m = keep_recording(store, enc, kRecId, stopped(std::nullopt));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(fs::exists(audio("input.m4a")));
  EXPECT_FALSE(fs::exists(audio("mix.m4a")));
  EXPECT_EQ(m->streams[0].file, "audio/input.m4a");
  // The stream without audio keeps its entry in the manifest; just its file is empty.
  EXPECT_EQ(m->streams[1].file, std::nullopt);
  EXPECT_EQ(m->duration_ms, 100u);
}

TEST_F(Keep, NoLiveAudioClosesTheManifestWithTheCallersLength) {
  make(std::nullopt, std::nullopt);
  FakeEncoder enc;
  auto m = keep_recording(store, enc, kRecId, stopped(32000));
  ASSERT_TRUE(m.has_value());
  // With nothing to encode, the encoder must not run at all. The length then comes from the
  // caller: 32000 samples are 2000 ms.
  EXPECT_EQ(enc.calls(), 0);
  EXPECT_EQ(m->duration_ms, 2000u);
  EXPECT_EQ(m->streams[0].file, std::nullopt);
  EXPECT_FALSE(live_left());
}

// A count of 0 from the caller must not throw away the audio that was recorded.
TEST_F(Keep, ACallersZeroCountWithLiveAudioKeepsTheLiveLength) {
  make(std::vector<int16_t>(3200, 1), std::vector<int16_t>(1600, 2));
  FakeEncoder enc;
  auto m = keep_recording(store, enc, kRecId, stopped(0));
  ASSERT_TRUE(m.has_value());
  // The longer stream sets the length: 3200 samples are 200 ms. The output, half as long, is still
  // kept.
  EXPECT_EQ(m->duration_ms, 200u);
  EXPECT_EQ(fake_kept_samples(audio("mix.m4a")).size(), 3200u);
  EXPECT_EQ(m->streams[1].file, "audio/output.m4a");
}

TEST_F(Keep, DecodedLengthMayBeOffBy1024SamplesAndNoMore) {
  struct Case {
    int64_t off;
    bool kept;
  };
  // An AAC frame holds 1024 samples, so a decoded length may differ by one frame either way. The
  // cases sit on both sides of that limit, and each gets its own store so that a kept file can't
  // affect the next.
  for (const Case c : {Case{1024, true}, Case{-1024, true}, Case{1025, false}, Case{-1025, false}}) {
    SCOPED_TRACE(c.off);
    TempDir here;
    store::Store s{here.path()};
    make_recording(s, left_manifest(kRecId, RecordingState::Recording, std::nullopt, 500), std::vector<int16_t>(4000, 1),
                   std::nullopt);
    FakeEncoder enc;
    enc.decoded_off_by(c.off);
    auto m = keep_recording(s, enc, kRecId, stopped(std::nullopt));
    EXPECT_EQ(m.has_value(), c.kept);
    if (!c.kept) {
      EXPECT_EQ(m.error(), model::RecError::failed("encode_duration"));
      // The encode itself succeeded here, so the file must be removed again once its length is
      // found wrong.
      EXPECT_FALSE(fs::exists(s.folder_of(kRecId) / "audio" / "input.m4a"));
    }
  }
}

TEST_F(Keep, AFailedStreamRemovesTheEarlierKeptFilesAndLeavesTheLiveAudio) {
  recordings::testing::LogCapture log;
  const auto in = recordings::testing::pcm_bytes(std::vector<int16_t>(1600, 3));
  make(std::vector<int16_t>(1600, 3), std::vector<int16_t>(1600, 4));
  FakeEncoder enc;
  // Calls count from 0 and the input is encoded first. Failing call 1 hits the output stream after
  // the input was already encoded, which is what gives the keep something to undo.
  enc.act_at(1, FakeEncoder::Act::Fail);
  auto m = keep_recording(store, enc, kRecId, {std::nullopt, RecordingState::Interrupted, model::EndedReason::Crash});
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), model::RecError::failed("encode_tool"));
  EXPECT_FALSE(fs::exists(audio("input.m4a")));
  // Compared byte for byte, since the live audio is the one remaining copy after a failed keep.
  EXPECT_EQ(read_file(live_pcm(folder(), model::LiveStream::Input)), in);
  EXPECT_TRUE(fs::exists(live_pcm(folder(), model::LiveStream::Output)));
  auto after = store.read_manifest(kRecId);
  ASSERT_TRUE(after.has_value());
  // Failed replaces the Interrupted state the caller passed, but the caller's reason and the
  // length from the live audio (1600 samples, 100 ms) are still written.
  EXPECT_EQ(after->state, RecordingState::Failed);
  EXPECT_EQ(after->ended_reason, model::EndedReason::Crash);
  EXPECT_EQ(after->duration_ms, 100u);
  const auto lines = log.lines();
  // The whole line has to match. It carries the kind of error and no recording id.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "recordings: a recording's audio could not be kept (Tool); its live audio stays for the next launch"),
            lines.end());
}

TEST_F(Keep, AnEncodedFileWithoutAnFtypBoxIsADecodeFailure) {
  make(std::vector<int16_t>(1600, 3), std::nullopt);
  FakeEncoder enc;
  // An m4a file carries an ftyp box, so an output without one is rejected even though the encoder
  // reported success. Both the partial file and the temporary CAF must be gone afterwards.
  enc.act_at(0, FakeEncoder::Act::NoFtyp);
  auto m = keep_recording(store, enc, kRecId, stopped(std::nullopt));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().detail, "encode_decode");
  EXPECT_FALSE(fs::exists(audio("input.m4a.part")));
  EXPECT_FALSE(fs::exists(folder() / "audio" / "live" / "input.caf"));
}

TEST_F(Keep, AnUnknownRecordingIsRefusedBeforeAnythingIsWritten) {
  fs::create_directories(store.root);
  FakeEncoder enc;
  EXPECT_FALSE(keep_recording(store, enc, kRecId, stopped(10)).has_value());
  // An id that would lead out of the store's root is refused in the same way as one that is merely
  // unknown.
  EXPECT_FALSE(keep_recording(store, enc, "../x", stopped(10)).has_value());
  EXPECT_EQ(enc.calls(), 0);
}

// ---- ffmpeg itself ----

bool have_ffmpeg() { return fs::exists("/usr/bin/ffmpeg") && fs::exists("/usr/bin/ffprobe"); }

// A sine sampled at 16000 Hz; at 1000 Hz it repeats every 16 samples. The amplitude must stay
// within 32767, because casting a larger value to int16_t is undefined.
std::vector<int16_t> tone(size_t n, double hz, double amplitude) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

// Goertzel's method: a two-step recurrence tuned to one frequency, which avoids a full transform.
// The result grows with the number of samples, so compare powers taken from the same samples, as
// the tests here do.
double goertzel_power(const std::vector<int16_t>& x, double hz) {
  const double w = 2 * std::numbers::pi * hz / 16000.0;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Gives lines of the form key=value. If ffprobe fails the text is empty, so the callers' searches
// find nothing and their checks fail.
std::string probe(const fs::path& file) {
  auto run = platform::posix::run_tool(
      "/usr/bin/ffprobe",
      {"-v", "error", "-show_entries", "stream=codec_name,channels:format=duration,format_name", "-of",
       "default=noprint_wrappers=1", file.string()},
      platform::posix::minimal_environment(), std::chrono::milliseconds(30000));
  return run ? run->output : std::string();
}

// Decodes to mono 16-bit samples at 16000 Hz on standard output. -nostdin keeps ffmpeg from
// reading the test's input. A failed run gives an empty vector, which the caller must check before
// indexing.
std::vector<int16_t> decode_raw(const fs::path& file) {
  auto run = platform::posix::run_tool("/usr/bin/ffmpeg",
                                       {"-nostdin", "-v", "error", "-i", file.string(), "-ac", "1", "-ar", "16000",
                                        "-f", "s16le", "-"},
                                       platform::posix::minimal_environment(), std::chrono::milliseconds(30000));
  return run ? samples_of(run->output) : std::vector<int16_t>{};
}

// The 9 skips "duration=" itself. A report without it gives -1, which lies far outside the
// tolerance: 16000 samples below zero against an expected 32000.
double duration_in(const std::string& report) {
  const auto at = report.find("duration=");
  return at == std::string::npos ? -1 : std::stod(report.substr(at + 9));
}

TEST_F(Keep, FfmpegKeepsVerifiedAacOfEveryStreamAndTheToneSurvivesTheMix) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/setup-deps installs them)";
  const size_t n = 16000 * 2;
  // Two seconds of input, and an output that stops 4000 samples early, at 28000, so the mix has a
  // part with both tones and a part with one.
  make(tone(n, 1000, 8000), tone(n - 4000, 2500, 2000));
  auto enc = FfmpegEncoder::make_default();
  auto m = keep_recording(store, *enc, kRecId, stopped(n));
  ASSERT_TRUE(m.has_value()) << m.error().detail;
  for (auto name : {"input.m4a", "output.m4a", "mix.m4a"}) {
    SCOPED_TRACE(name);
    const auto report = probe(audio(name));
    EXPECT_NE(report.find("codec_name=aac"), std::string::npos) << report;
    EXPECT_NE(report.find("channels=1"), std::string::npos) << report;
    EXPECT_NE(report.find("format_name=mov,mp4"), std::string::npos) << report;
    // The tolerance is one AAC frame, 1024 samples or 64 ms.
    EXPECT_LE(std::abs(duration_in(report) * 16000 - static_cast<double>(n)), 1024.0) << report;
  }
  const auto mix = decode_raw(audio("mix.m4a"));
  ASSERT_GT(mix.size(), n / 2);
  // Both tones where both streams play; the microphone's alone where the
  // shorter output stream was padded with silence.
  const std::vector<int16_t> both(mix.begin() + 4000, mix.begin() + 12000);
  // 600 Hz is in neither stream and serves as the floor the real tones must exceed a hundredfold.
  EXPECT_GT(goertzel_power(both, 1000), 100 * goertzel_power(both, 600));
  EXPECT_GT(goertzel_power(both, 2500), 100 * goertzel_power(both, 600));
  // The output ends at sample 28000. Starting 500 later keeps the window clear of that edge, so
  // 2500 Hz should be nearly absent.
  const std::vector<int16_t> alone(mix.begin() + 28500, mix.begin() + 31500);
  EXPECT_GT(goertzel_power(alone, 1000), 100 * goertzel_power(alone, 2500));
  EXPECT_FALSE(live_left());
}

// Stands in for ffmpeg: the real tool for the input stream, a hang (with a
// child of its own in its group) for the output stream.
fs::path hanging_tool(const fs::path& dir, const fs::path& pid_file) {
  // The loop leaves the last argument, the output path, in $last, and the case picks the output
  // stream by it. The shell writes its own pid before hanging. The background sleep would outlive
  // a kill aimed at the shell alone. For other files exec turns the shell into the real ffmpeg.
  const fs::path tool = dir / "ffmpeg-hangs";
  write_file(tool, fmt::format("#!/bin/sh\n"
                               "for a; do last=$a; done\n"
                               "case \"$last\" in *output.m4a.part)\n"
                               "  echo $$ > '{}'\n"
                               "  sleep 300 &\n"
                               "  sleep 300\n"
                               "  exit 0;;\n"
                               "esac\n"
                               "exec /usr/bin/ffmpeg \"$@\"\n",
                               pid_file.string()));
  // Without the execute bit the script could not be started as a tool.
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

// Signal 0 sends nothing and just asks whether the group exists; the negative id addresses the
// whole group. ESRCH means no member is left. It polls because a killed process still counts until
// it has been reaped.
bool group_gone(pid_t pgid) {
  return eventually([pgid] { return ::kill(-pgid, 0) != 0 && errno == ESRCH; });
}

TEST_F(Keep, AToolPastItsLimitIsKilledWithItsGroupAndTheKeepFails) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup-deps installs it)";
  recordings::testing::LogCapture log;
  make(tone(16000, 440, 3000), tone(16000, 880, 3000));
  const fs::path pid_file = dir.path() / "tool.pid";
  // Long enough for the real encode of the first stream on a loaded machine.
  const FfmpegEncoder enc(hanging_tool(dir.path(), pid_file), 5);
  auto m = keep_recording(store, enc, kRecId, stopped(std::nullopt));
  ASSERT_FALSE(m.has_value());
  // Running out of time has its own detail, distinct from the encode_tool of a failed run.
  EXPECT_EQ(m.error(), model::RecError::failed("encode_timeout"));
  // The file proves that the script reached its hanging branch. The pid in it also serves as the
  // group id, since the tool is run as the leader of its own group.
  ASSERT_TRUE(fs::exists(pid_file));
  EXPECT_TRUE(group_gone(static_cast<pid_t>(std::stol(read_file(pid_file)))));
  // The input had been encoded before the hang, so its kept file has to be taken back too, while
  // both live files stay.
  EXPECT_FALSE(fs::exists(audio("input.m4a")));
  EXPECT_FALSE(fs::exists(audio("output.m4a.part")));
  EXPECT_TRUE(fs::exists(live_pcm(folder(), model::LiveStream::Input)));
  EXPECT_TRUE(fs::exists(live_pcm(folder(), model::LiveStream::Output)));
  EXPECT_EQ(store.read_manifest(kRecId)->state, RecordingState::Failed);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "recordings: ffmpeg ran past its 5 s limit and was stopped"),
            lines.end());
}

TEST(RunBounded, OnlyExitStatusZeroSucceeds) {
  platform::posix::SpawnSpec ok;
  ok.program = "/bin/true";
  EXPECT_TRUE(run_bounded(ok, 30).has_value());
  platform::posix::SpawnSpec bad;
  bad.program = "/bin/false";
  // /bin/false starts and exits with a non-zero status; the next program can't be started at all.
  // Both give Tool, so a caller can't tell them apart by the error.
  EXPECT_EQ(run_bounded(bad, 30), std::unexpected(EncodeError::Tool));
  platform::posix::SpawnSpec missing;
  missing.program = "/nonexistent/tool";
  EXPECT_EQ(run_bounded(missing, 30), std::unexpected(EncodeError::Tool));
}

}  // namespace
}  // namespace brindor::recordings::encode
