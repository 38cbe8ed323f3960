#include "report_intake/audio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/posix/posix_system_tools.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_system_tools.h"
#include "support/temp_home.h"

namespace brindor::report_intake::audio {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A WAV of `seconds` of 16 kHz mono 16-bit silence (the size is all that is read).
fs::path sized_wav(const fs::path& dir, double seconds) {
  const fs::path path = dir / "take.wav";
  write_file(path, std::string("RIFF\0\0\0\0WAVE", 12));
  fs::resize_file(path, 44 + static_cast<uint64_t>(seconds * 32'000));
  return path;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(WavSeconds, CountsTheSamplesAfterTheHeader) {
  TempDir dir;
  struct Case {
    uint64_t size;
    std::optional<double> seconds;
  };
  const Case cases[] = {{44, 0.0}, {43, std::nullopt}, {0, std::nullopt}, {32'044, 1.0}, {48'044, 1.5}};
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "w.wav";
    write_file(path, "");
    fs::resize_file(path, c.size);
    EXPECT_EQ(wav_seconds(path), c.seconds) << c.size;
  }
  EXPECT_EQ(wav_seconds(dir.path() / "missing.wav"), std::nullopt);
}

TEST(AfinfoSeconds, ReadsTheFirstDurationLine) {
  struct Case {
    const char* report;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"File:           /r/audio.m4a.part\nFile type ID:   m4af\nNum Tracks:     1\n----\n"
       "Data format:     1 ch,  16000 Hz, aac\nestimated duration: 10.400000 sec\naudio bytes: 41000\n",
       10.4},
      {"estimated duration: 3.25 sec\r\nestimated duration: 9 sec\r\n", 3.25},
      {"   estimated duration:   61.3   sec  \n", 61.3},
      {"estimated duration:7", 7.0},
      {"estimated duration: abc sec\nestimated duration: 5 sec\n", std::nullopt},
      {"estimated duration: \n", std::nullopt},
      {"duration: 5 sec\n", std::nullopt},
      {"", std::nullopt},
      {"Estimated duration: 5 sec\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(afinfo_seconds(c.report), c.seconds) << c.report;
}

TEST(DurationMatches, TheLargerOfTwoPercentAndHalfASecond) {
  struct Case {
    double encoded, spoken;
    bool passes;
  };
  const Case cases[] = {
      {10.4, 10.0, true}, {10.6, 10.0, false}, {9.6, 10.0, true},  {61.3, 60.0, false},
      {61.1, 60.0, true}, {58.9, 60.0, true},  {0.4, 0.0, true},   {0.0, 0.6, false},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_matches(c.encoded, c.spoken), c.passes) << c.encoded << " " << c.spoken;
}

TEST(CompressDescription, EachFailureKeepsTheEarlierOutputAndLeavesNoPartFile) {
  struct Case {
    const char* what;
    platform::sim::SimEncoder encoder;
    std::expected<std::string, std::string> probe;
    double wav_seconds;
    std::string message;
  };
  const std::string mp4 = platform::sim::sim_mpeg4_bytes();
  std::string too_big = mp4;
  too_big.resize(10'485'761, 'x');
  const Case cases[] = {
      {"cannot start", {.cannot_start = "No such file or directory"}, "estimated duration: 1 sec", 1.0,
       "afconvert: No such file or directory"},
      {"exit 1", {.exit_code = 1}, "estimated duration: 1 sec", 1.0, "afconvert exited 1"},
      {"not MPEG-4", {.output = "RIFF....WAVEfmt "}, "estimated duration: 1 sec", 1.0,
       "encoded file is not an MPEG-4 container"},
      {"0 bytes", {.output = ""}, "estimated duration: 1 sec", 1.0, "encoded file is not an MPEG-4 container"},
      {"too large", {.output = too_big}, "estimated duration: 1 sec", 1.0, "encoded file is 10485761 bytes"},
      {"probe cannot start", {.output = mp4}, std::unexpected(std::string("Permission denied")), 1.0,
       "afinfo: Permission denied"},
      {"no duration", {.output = mp4}, "File type ID: m4af\n", 1.0, "afinfo read no duration"},
      {"wrong duration", {.output = mp4}, "estimated duration: 61.3 sec\n", 60.0, "encoded 61.30s from 60.00s"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path wav = sized_wav(dir.path(), c.wav_seconds);
    const fs::path out = dir.path() / "audio.m4a";
    write_file(out, "earlier");
    platform::sim::SimSystemTools tools;
    tools.script_encoder(c.encoder);
    tools.script_probe(c.probe);
    auto done = compress_description(tools, wav, out);
    ASSERT_FALSE(done.has_value()) << c.what;
    EXPECT_EQ(done.error(), c.message) << c.what;
    EXPECT_EQ(read_file(out), "earlier") << c.what;
    EXPECT_FALSE(fs::exists(out.string() + ".part")) << c.what;
  }
}

TEST(CompressDescription, NotAWavAndNoEarlierOutput) {
  TempDir dir;
  platform::sim::SimSystemTools tools;
  const fs::path out = dir.path() / "audio.m4a";
  auto done = compress_description(tools, dir.path() / "missing.wav", out);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "the description is not a WAV");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

TEST(CompressDescription, ReplacesTheOutputOnlyWhenEveryCheckPassed) {
  TempDir dir;
  const fs::path wav = sized_wav(dir.path(), 10.0);
  const fs::path out = dir.path() / "audio.m4a";
  write_file(out, "earlier");
  platform::sim::SimSystemTools tools;
  tools.script_probe("estimated duration: 10.4 sec\n");
  ASSERT_TRUE(compress_description(tools, wav, out).has_value());
  EXPECT_EQ(read_file(out), platform::sim::sim_mpeg4_bytes());
  EXPECT_EQ(mode_of(out), 0600u);
  EXPECT_FALSE(fs::exists(out.string() + ".part"));
  ASSERT_EQ(tools.probed().size(), 1u);
  EXPECT_EQ(tools.probed()[0], fs::path(out.string() + ".part"));
}

std::optional<std::string> run(const std::string& program, std::vector<std::string> args) {
  auto r = platform::posix::run_tool(program, std::move(args), {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(60));
  if (!r || r->status.code != 0) return std::nullopt;
  return r->output;
}

TEST(CompressDescription, RealEncoderMakesAacInMp4FromSpokenWords) {
  for (const char* tool : {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/flite", "/usr/bin/sox"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup-deps installs it)";
  }
  TempDir dir;
  const fs::path spoken = dir.path() / "spoken.wav";
  const fs::path wav = dir.path() / "take.wav";
  ASSERT_TRUE(run("/usr/bin/flite", {"-voice", "slt", "-t", "The paste landed in the wrong window again today.", "-o",
                                     spoken.string()}));
  ASSERT_TRUE(run("/usr/bin/sox", {spoken.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                   wav.string()}));
  const fs::path out = dir.path() / "audio.m4a";
  write_file(out, "earlier");
  platform::posix::PosixSystemTools tools;
  auto done = compress_description(tools, wav, out);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_FALSE(fs::exists(out.string() + ".part"));
  EXPECT_EQ(mode_of(out), 0600u);
  EXPECT_EQ(read_file(out).substr(4, 4), "ftyp");

  auto probe = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=format_name,duration",
                                        "-of", "json", out.string()});
  ASSERT_TRUE(probe);
  auto info = nlohmann::json::parse(*probe);
  EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
  EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  const double seconds = std::stod(info["format"]["duration"].get<std::string>());
  EXPECT_TRUE(duration_matches(seconds, *wav_seconds(wav))) << seconds << " vs " << *wav_seconds(wav);
  EXPECT_GT(seconds, 1.0);

  // A file the encoder cannot read fails with its exit, and the output stays.
  const fs::path broken = dir.path() / "broken.wav";
  write_file(broken, "not audio at all");
  auto failed = compress_description(tools, broken, out);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("afconvert exited ")) << failed.error();
  EXPECT_EQ(read_file(out).substr(4, 4), "ftyp");
  EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

}  // namespace
}  // namespace brindor::report_intake::audio
