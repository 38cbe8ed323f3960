// Exports through the scripted save panel, checked with soxi (and ffprobe
// where installed); cancels, write failures, and clips that cannot be had.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/paths.h"
#include "kept_audio/command.h"
#include "kept_audio/export.h"
#include "kept_fixture.h"
#include "mirror/movers.h"
#include "mirror/readers.h"
#include "platform/sim/sim_file_dialog.h"
#include "tools.h"

namespace brindor::kept_audio {
namespace {

using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using testing::KeptStores;
using testing::tool_output;

// A tool run that gave nothing becomes the text "(failed)", so the caller's comparison fails with
// a readable value and an empty optional is not dereferenced. Trailing newlines and spaces go
// because the tools end their output with a line break.
std::string trimmed(std::optional<std::string> s) {
  if (!s) return "(failed)";
  while (!s->empty() && (s->back() == '\n' || s->back() == ' ')) s->pop_back();
  return *s;
}

// Every name in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // The iterator also yields names that begin with a dot, so a hidden temporary shows up in the
  // comparisons made on this list.
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets callers compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

std::string soxi(const fs::path& file, const char* flag) { return trimmed(tool_output("soxi", {flag, file.string()})); }

// The facts are kept as the text soxi prints, so nothing is parsed before the comparison.
struct WavFacts {
  std::string channels, rate, bits, encoding, samples;
};

// Each fact is a soxi run of its own and a non-fatal check, so one wrong field does not hide the
// others.
void expect_soxi(const fs::path& file, const WavFacts& want) {
  EXPECT_EQ(soxi(file, "-c"), want.channels) << file;
  EXPECT_EQ(soxi(file, "-r"), want.rate) << file;
  EXPECT_EQ(soxi(file, "-b"), want.bits) << file;
  EXPECT_EQ(soxi(file, "-e"), want.encoding) << file;
  EXPECT_EQ(soxi(file, "-s"), want.samples) << file;
}

// channels, sample rate, codec and length in samples, as ffprobe reads them.
void expect_ffprobe(const fs::path& file, const std::string& want) {
  // ffprobe is a second opinion only: without it the check passes silently and the soxi checks
  // stand alone.
  if (!testing::tool_present("ffprobe")) return;
  auto got = tool_output("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                     "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                     "default=noprint_wrappers=1", file.string()});
  EXPECT_EQ(trimmed(got), want) << file;
}

// Each test gets its own stores, output folder and scripted dialog, so files and recorded panel
// requests do not carry over from one test to the next.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so without soxi the whole fixture is
    // skipped, including the tests that do not call it.
    if (!testing::tool_present("soxi")) GTEST_SKIP() << "soxi (sox) is not installed";
  }
  // Scripts one chosen path and exports at once. The out folder is only where the panel starts;
  // the destination may lie elsewhere, which the data and log folder tests rely on.
  std::expected<Exported, OpenError> run(bool from_pending, std::string_view id, const fs::path& destination) {
    dialog.script(platform::PanelChosen{destination.string()});
    DialogSavePanel panel(dialog);
    return export_clip(stores.layout(), panel, from_pending, id, out.path());
  }
  KeptStores stores;
  TempDir out;
  platform::sim::SimFileDialog dialog;
};

TEST_F(ExportTest, AFailedClipIsSavedAsStored) {
  std::vector<int16_t> samples(16000);
  // A sawtooth from -10000 to 9999, which fits 16 bits. For i = 541 the product is 20017, the
  // remainder 17 and the sample -9983. The arithmetic is unsigned, and the cast brings the wrapped
  // values back to the negative ones.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 37) % 20000 - 10000);
  // The last argument is the clip's time in Unix seconds; the file name offered in the panel is
  // checked against it below.
  stores.put_saved_clip("20260301-140509.123Z", samples, 1'741'079'220);
  const fs::path target = out.path() / "clip.wav";

  auto saved = run(true, "20260301-140509.123Z", target);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, Exported::Saved);
  // The bytes must match the stored file exactly, header included, so an export that re-encoded
  // the clip would fail here even if it sounded the same.
  EXPECT_EQ(read_file(target), read_file(stores.clip_wav("20260301-140509.123Z")));
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"clip.wav"}) << "a temporary was left";
  expect_soxi(target, {"1", "16000", "16", "Signed Integer PCM", "16000"});
  expect_ffprobe(target, "codec_name=pcm_s16le\nsample_rate=16000\nchannels=1\nduration_ts=16000");

  // One export must put exactly one request to the user, with the start folder, suggested name and
  // filter passed through to it.
  const auto asked = dialog.asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, platform::sim::SimFileDialog::Asked::Kind::Save);
  EXPECT_EQ(asked[0].directory, out.path());
  EXPECT_EQ(asked[0].file_name, default_file_name(1'741'079'220));
  EXPECT_EQ(asked[0].filter, (platform::FileFilter{"WAV audio", "wav"}));
  EXPECT_EQ(asked[0].parent_label, "manage");
}

TEST_F(ExportTest, RawTakesGetAFloatHeaderAtTheirRateAndChannels) {
  struct Case {
    std::string id;
    uint16_t channels;
    uint32_t rate;
    uint64_t frames;
    std::string torn;  // bytes past the last whole frame
  };
  // The torn tails are shorter than one frame: 3 bytes against 8 for stereo, 1 byte against 4 for
  // mono. A tail of a full frame would count as sound and change the expected length.
  for (const Case& c : {Case{"stereo", 2, 48000, 4800, "xyz"}, Case{"six", 6, 44100, 1000, ""},
                        Case{"mono", 1, 16000, 777, "q"}}) {
    const std::string data = testing::float_frames(c.channels, c.frames);
    // The take is stored as bare samples with no header, so the rate and channel count in the
    // exported file can come only from what is recorded beside it.
    stores.put_take(c.id, c.channels, c.rate, data + c.torn);
    const fs::path target = out.path() / (c.id + ".wav");
    auto saved = run(false, c.id, target);
    ASSERT_TRUE(saved) << c.id << ": " << saved.error().display();
    expect_soxi(target, {std::to_string(c.channels), std::to_string(c.rate), "32", "Floating Point PCM",
                         std::to_string(c.frames)});
    expect_ffprobe(target, fmt::format("codec_name=pcm_f32le\nsample_rate={}\nchannels={}\nduration_ts={}", c.rate,
                                       c.channels, c.frames));
    const std::string file = read_file(target);
    // More than two channels take a longer header. The stereo case gives 44 + 4800 * 8 = 38444
    // bytes, the six-channel case 80 + 1000 * 24 = 24080.
    const size_t header = c.channels > 2 ? 80 : 44;
    // The size check also proves the torn bytes were dropped. It is fatal because substr below
    // throws when the file is shorter than the header.
    ASSERT_EQ(file.size(), header + data.size()) << c.id;
    EXPECT_EQ(file.substr(header), data) << c.id;
  }
}

TEST_F(ExportTest, ACancelWritesNothing) {
  stores.put_pattern_clip("clip", 500);
  dialog.script(platform::PanelCancelled{});
  DialogSavePanel panel(dialog);
  auto answer = export_clip(stores.layout(), panel, true, "clip", out.path());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Exported::Cancelled);
  EXPECT_TRUE(fs::is_empty(out.path()));
  // A panel that could not be shown counts as a cancel, not as an error of the export.
  dialog.script(platform::PanelFailed{"no display"});
  EXPECT_EQ(export_clip(stores.layout(), panel, true, "clip", out.path()), Exported::Cancelled);
  // A choice that is no local file is treated the same way: nothing can be written there, so the
  // answer is again Cancelled.
  dialog.script(platform::PanelChosen{"https://example.com/x.wav"});
  EXPECT_EQ(export_clip(stores.layout(), panel, true, "clip", out.path()), Exported::Cancelled);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// Records whether the take's reader claim is held while the user chooses.
struct ClaimWatchingPanel final : SavePanel {
  ClaimWatchingPanel(fs::path cancelled, fs::path target) : cancelled(std::move(cancelled)), target(std::move(target)) {}
  std::optional<fs::path> choose(const fs::path&, const std::string&) override {
    // The claim is looked up under "take", although the exported id is "take-s02": a segment is
    // guarded by the key of the recording it belongs to.
    claimed = mirror::is_read_in(cancelled, "take");
    return target;
  }
  fs::path cancelled, target;
  // Starts false, so the test also fails if the panel is never asked.
  bool claimed = false;
};

TEST_F(ExportTest, TheReaderClaimCoversTheWholeExport) {
  stores.put_take("take-s02", 1, 16000, testing::float_frames(1, 100));
  ClaimWatchingPanel panel(stores.layout().cancelled, out.path() / "x.wav");
  ASSERT_TRUE(export_clip(stores.layout(), panel, false, "take-s02", out.path()));
  EXPECT_TRUE(panel.claimed) << "the segment's recording key was not claimed during the export";
  // The claim must end with the export; one left behind would keep the recording marked as being
  // read.
  EXPECT_FALSE(mirror::is_read_in(stores.layout().cancelled, "take"));
}

TEST_F(ExportTest, AClipThatShrinksIsAReadError) {
  stores.put_take("shrinks", 2, 48000, testing::float_frames(2, 1000));
  // Opened directly, without a panel, so the reads can be tried before and after the file is cut.
  auto clip = open(stores.layout(), false, "shrinks");
  ASSERT_TRUE(clip);
  // Both ends of the range are inclusive. 1000 stereo float frames are 8000 bytes, so with the 44
  // header bytes the range is 0 to 8043. Reading it once first shows that the later failure comes
  // from the cut alone.
  ASSERT_TRUE(clip->read_range(0, clip->size() - 1));
  // Half of the 8000 data bytes remain, while the open clip still has the size it was opened with.
  fs::resize_file(stores.take_data("shrinks"), 4000);
  EXPECT_FALSE(clip->read_range(0, clip->size() - 1));
  EXPECT_TRUE(clip->read_range(0, 43));  // the header alone needs no read
}

// Cuts the take's file while the user chooses, as a clip that shrinks under an export.
struct ShrinkingPanel final : SavePanel {
  ShrinkingPanel(fs::path data, fs::path target) : data(std::move(data)), target(std::move(target)) {}
  std::optional<fs::path> choose(const fs::path&, const std::string&) override {
    // The panel is asked after the clip has been opened and before its data is copied, so a cut
    // made here falls between the two.
    fs::resize_file(data, 4000);
    return target;
  }
  fs::path data, target;
};

TEST_F(ExportTest, AClipThatEndsEarlyFailsTheExportAndLeavesTheTargetAlone) {
  stores.put_take("shrinks", 2, 48000, testing::float_frames(2, 1000));
  const fs::path target = out.path() / "x.wav";
  // The target exists beforehand, so the test can tell an untouched file from one that was
  // truncated or replaced.
  write_file(target, "before");
  ShrinkingPanel panel(stores.take_data("shrinks"), target);
  auto copy = export_clip(stores.layout(), panel, false, "shrinks", out.path());
  ASSERT_FALSE(copy);
  // Kind and message are both compared, which separates a source that ran short from a failed
  // write.
  EXPECT_EQ(copy.error(), (OpenError{OpenError::Kind::Io, "the recording ended early"}));
  EXPECT_EQ(read_file(target), "before");
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"x.wav"}) << "a temporary was left";
}

TEST(LocalPath, OnlyLocalFileLocations) {
  EXPECT_EQ(local_path_of("/tmp/a b.wav"), fs::path("/tmp/a b.wav"));
  // Percent escapes are decoded in the URL form; the plain path above is taken as it stands.
  EXPECT_EQ(local_path_of("file:///tmp/a%20b.wav"), fs::path("/tmp/a b.wav"));
  EXPECT_EQ(local_path_of("file://localhost/tmp/x.wav"), fs::path("/tmp/x.wav"));
  // In order: another host, another scheme, a relative path, an empty string, an escape that is
  // not hexadecimal, an encoded NUL, and a file URL with no path.
  for (const char* refused : {"file://example.com/tmp/x.wav", "https://localhost/x.wav", "relative.wav", "",
                              "file:///tmp/%zz.wav", "file:///tmp/%00.wav", "file://"}) {
    EXPECT_EQ(local_path_of(refused), std::nullopt) << refused;
  }
}

TEST_F(ExportTest, AWriteFailureLeavesNoPartialFileAndTheEarlierFileAsItWas) {
  // 48000 stereo float frames are 384000 bytes, well past the 65536 byte limit set below, so the
  // write fails partway and not at the first byte.
  stores.put_take("long", 2, 48000, testing::float_frames(2, 48000));
  const fs::path target = out.path() / "there.wav";
  write_file(target, "the earlier file");
  // Scripted before the fork, so the child inherits the answer with its copy of the dialog.
  dialog.script(platform::PanelChosen{target.string()});

  // The file size limit holds for a whole process and cannot be raised again without privilege, so
  // it is set in a child that exits and the test runner keeps its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child alone may write no more than 64 KiB to any file.
    std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit returns an error to the export; by default
    // the signal would kill the child.
    rlimit limit{65536, 65536};
    // The exit codes keep the cases apart: 2 for a limit that could not be set, 1 for a wrong
    // answer from the export, 0 for the expected one.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    DialogSavePanel panel(dialog);
    auto answer = export_clip(stores.layout(), panel, false, "long", out.path());
    const bool write_failed = !answer && failure_word(answer.error()) == kWriteFailed;
    // Leaves without running destructors. The child holds copies of the parent's temporary
    // folders, and normal cleanup could delete them before the parent has looked inside.
    std::_Exit(write_failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the export did not answer write_failed";
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"there.wav"}) << "a temporary was left";
  EXPECT_EQ(read_file(target), "the earlier file");
}

// The export writes through a temporary of its own, so whatever already
// lies beside the chosen name, "<chosen>.partial" included, stays as it was;
// the chosen name is replaced only when it is a file (or a link).
TEST_F(ExportTest, NothingBesideTheTargetIsTouchedAndOnlyAFileIsReplaced) {
  stores.put_saved_clip("clip", std::vector<int16_t>(800, 7), 1'741'079'220);
  const fs::path outside = out.path() / "outside.txt";
  struct Case {
    std::string name;
    // Lays out one round's obstacle. It gets both paths, and each case uses the one it is about.
    std::function<void(const fs::path& target, const fs::path& partial)> make;
    // Whether the export should succeed. An obstacle at the partial name must not matter; only the
    // pipe at the target itself stops the export.
    bool saved;
  };
  const Case cases[] = {
      {"partial is a link", [&](const fs::path&, const fs::path& p) { fs::create_symlink(outside, p); }, true},
      {"partial is a dangling link",
       [&](const fs::path&, const fs::path& p) { fs::create_symlink(out.path() / "nowhere", p); }, true},
      {"target is a pipe", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }, false},
      {"partial is a pipe", [](const fs::path&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"partial is the user's own file", [](const fs::path&, const fs::path& p) { write_file(p, "mine"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew each round, so damage done in one case is not reported again in the next.
    write_file(outside, "not yours");
    const fs::path target = out.path() / (c.name + ".wav");
    const fs::path partial = out.path() / (c.name + ".wav.partial");
    c.make(target, partial);
    // symlink_status does not follow links, so a link is seen as a link even when it dangles, and
    // a missing name gives not_found.
    const auto target_kind = fs::symlink_status(target).type();
    const auto partial_kind = fs::symlink_status(partial).type();
    auto answer = run(true, "clip", target);
    EXPECT_EQ(read_file(outside), "not yours");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(out.path() / "nowhere"));
    // Where the case made no partial, the kind is not_found before and after, so this also proves
    // that the export created none.
    EXPECT_EQ(fs::symlink_status(partial).type(), partial_kind);
    if (partial_kind == fs::file_type::regular) {
      EXPECT_EQ(read_file(partial), "mine");
    }
    if (c.saved) {
      ASSERT_TRUE(answer) << answer.error().display();
      EXPECT_EQ(read_file(target), read_file(stores.clip_wav("clip")));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(failure_word(answer.error()), kWriteFailed);
      // The same failure word covers other write failures, so the message is checked to show that
      // the refusal is about the kind of file.
      EXPECT_NE(answer.error().display().find("is not a regular file"), std::string::npos) << answer.error().display();
      EXPECT_EQ(fs::symlink_status(target).type(), target_kind);
    }
  }
  // No temporary is left beside the targets.
  for (const auto& name : names_in(out.path())) EXPECT_FALSE(name.starts_with(".")) << name;
}

// The user's folder is theirs: a file there named like a temporary of an
// export (of a process that is gone, or of this one) stays as it is.
TEST_F(ExportTest, AFileNamedLikeATemporaryBesideTheTargetStays) {
  stores.put_saved_clip("clip", std::vector<int16_t>(800, 7), 1'741'079'220);
  // A child that exits at once supplies a process id that was real and is now finished. It must be
  // reaped first, since a zombie still holds its id.
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const fs::path target = out.path() / "clip.wav";
  // Three names in the pattern of a temporary: this target with a finished process, this target
  // with the running one, and another target with a finished process.
  const std::string killed = fmt::format(".clip.wav.tmp-{}-00000000deadbeef", dead);
  const std::string live = fmt::format(".clip.wav.tmp-{}-00000000cafef00d", ::getpid());
  const std::string other = fmt::format(".other.wav.tmp-{}-00000000deadbeef", dead);
  for (const auto& name : {killed, live, other}) write_file(out.path() / name, "the user's");
  ASSERT_TRUE(run(true, "clip", target));
  std::vector<std::string> expected{killed, live, other, "clip.wav"};
  // Sorted here too, because the process ids inside the names decide their order and differ from
  // run to run.
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(out.path()), expected);
  for (const auto& name : {killed, live, other}) EXPECT_EQ(read_file(out.path() / name), "the user's") << name;
  EXPECT_EQ(read_file(target), read_file(stores.clip_wav("clip")));
}

// No export writes into the data folder, where the program's own files are,
// whether the panel names a file there or a folder that leads there.
TEST_F(ExportTest, ATargetInsideTheDataFolderIsRefused) {
  brindor::testing::TempHome home;
  const core::paths::ScopedBundleId identity{"io.brindor.test"};
  // Asked for only once the temporary home and the scoped id are in place; both guards last until
  // the end of the test and so cover each export below.
  const fs::path data = core::paths::app_data_dir();
  fs::create_directories(data);
  write_file(data / "secrets.toml", "keep = true\n");
  fs::create_directory_symlink(data, out.path() / "looks-harmless");
  stores.put_saved_clip("clip", std::vector<int16_t>(800, 7), 1'741'079'220);
  // An existing file, a name that does not exist yet, and a path that lies outside the data folder
  // as text but leads into it through the link. The last is caught only if links are resolved
  // before the comparison.
  for (const fs::path& target : {data / "secrets.toml", data / "new.wav", out.path() / "looks-harmless" / "secrets.toml"}) {
    SCOPED_TRACE(target.string());
    auto answer = run(true, "clip", target);
    ASSERT_FALSE(answer);
    EXPECT_EQ(failure_word(answer.error()), kWriteFailed);
    EXPECT_NE(answer.error().display().find("inside Brindor's data folder"), std::string::npos)
        << answer.error().display();
  }
  EXPECT_EQ(read_file(data / "secrets.toml"), "keep = true\n");
  EXPECT_FALSE(fs::exists(data / "new.wav"));
  // Beside the data folder is fine.
  EXPECT_TRUE(run(true, "clip", data.parent_path() / "beside.wav"));
}

// Nor into the log folder: the program's own log there is no export target.
TEST_F(ExportTest, ATargetInsideTheLogFolderIsRefused) {
  brindor::testing::TempHome home;
  const core::paths::ScopedBundleId identity{"io.brindor.test"};
  const fs::path logs = core::paths::app_log_dir();
  fs::create_directories(logs);
  write_file(logs / "client.log", "a log line\n");
  stores.put_saved_clip("clip", std::vector<int16_t>(800, 7), 1'741'079'220);
  // One target exists and one does not: refusal must neither overwrite the log nor create a new
  // file beside it.
  for (const fs::path& target : {logs / "client.log", logs / "new.wav"}) {
    SCOPED_TRACE(target.string());
    auto answer = run(true, "clip", target);
    ASSERT_FALSE(answer);
    EXPECT_EQ(failure_word(answer.error()), kWriteFailed);
    EXPECT_NE(answer.error().display().find("inside Brindor's log folder"), std::string::npos)
        << answer.error().display();
  }
  EXPECT_EQ(read_file(logs / "client.log"), "a log line\n");
  EXPECT_FALSE(fs::exists(logs / "new.wav"));
}

// The panel never starts in the data folder, where no export is written.
TEST(ExportStartFolder, DownloadsThenHome) {
  brindor::testing::TempHome home;
  const core::paths::ScopedBundleId identity{"io.brindor.test"};
  // No user directories file exists yet, so the home folder is the answer.
  EXPECT_EQ(export_start_folder(), home.path());
  fs::create_directories(home.path() / ".config");
  write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // The $HOME in the setting is expanded, and the folder is returned although nothing here creates
  // it. The changed answer also shows that the setting is read on each call.
  EXPECT_EQ(export_start_folder(), home.path() / "Fetched");
}

TEST(DefaultFileName, LocalTimeInTheTemplate) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // This second is 09:07 UTC on 4 March 2025. The checks are non-fatal, so the time zone is
  // restored at the end even when one fails.
  EXPECT_EQ(default_file_name(1'741'079'220), "Brindor recording 2025-03-04 09-07.wav");
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // In a POSIX zone string the offset counts westward, so CET-1 is one hour ahead of UTC and 09-07
  // becomes 10-07.
  EXPECT_EQ(default_file_name(1'741'079'220), "Brindor recording 2025-03-04 10-07.wav");
  // A time too large for a calendar date gives the name without one.
  EXPECT_EQ(default_file_name(std::numeric_limits<int64_t>::max()), "Brindor recording.wav");
  // An unset variable and an empty one are different settings, so an unset one is removed again
  // and not set to an empty string.
  if (previous) {
    ::setenv("TZ", previous->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The command body over the same stores, with a real runtime.
class ExportCommandTest : public ::testing::Test {
 protected:
  std::expected<std::string, std::string> call(std::string_view source, std::string_view id) {
    DialogSavePanel panel(dialog);
    return export_kept_recording_audio(stores.layout(), panel, runtime, source, id, out.path());
  }
  KeptStores stores;
  TempDir out;
  // Declared after out, whose path its initializer needs. The answer given here serves successive
  // saves until a test scripts another.
  platform::sim::SimFileDialog dialog{platform::PanelChosen{(out.path() / "x.wav").string()}};
  util::Runtime runtime;
};

TEST_F(ExportCommandTest, TheSourceWordIsCheckedBeforeAnythingElse) {
  // The clip exists, so the refusals below can come only from the source word.
  stores.put_pattern_clip("clip", 100);
  // The match is exact: other capitals, a trailing space and an empty word are all refused.
  for (const char* source : {"Pending", "", "MIRROR", "archive", "pending "}) {
    EXPECT_EQ(call(source, "clip"), std::unexpected(std::string("bad_source"))) << source;
  }
  EXPECT_TRUE(dialog.asked().empty());
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(ExportCommandTest, OutcomesAreTheReplyWords) {
  stores.put_pattern_clip("clip", 100);
  stores.put_pattern_clip("busy-clip", 100, "in_flight");
  stores.put_take("held", 1, 16000, testing::float_frames(1, 10));
  stores.put_take("take", 1, 16000, testing::float_frames(1, 10));

  EXPECT_EQ(call("pending", "nosuch"), std::unexpected(std::string("not_found")));
  // The id exists, but in the other store; the source word decides where it is looked up, with no
  // fallback.
  EXPECT_EQ(call("mirror", "clip"), std::unexpected(std::string("not_found")));
  EXPECT_EQ(call("pending", "../clip"), std::unexpected(std::string("not_found")));
  // A clip still marked in flight is reported as not found, not as busy.
  EXPECT_EQ(call("pending", "busy-clip"), std::unexpected(std::string("not_found")));
  {
    // The claim lasts to the end of this block, so the take counts as being written while the call
    // runs.
    const auto spec = mirror::StoreLayout::in_dirs("held", stores.data() / "in-flight", stores.layout().cancelled);
    auto claim = mirror::claim_mover(spec, mirror::MoverState::Writing);
    EXPECT_EQ(call("mirror", "held"), std::unexpected(std::string("still_saving")));
  }
  EXPECT_TRUE(dialog.asked().empty()) << "no panel for a clip that cannot be had";

  EXPECT_EQ(call("pending", "clip"), std::string("saved"));
  EXPECT_EQ(read_file(out.path() / "x.wav"), testing::pattern(100));
  // The same x.wav is chosen again, so this save replaces the file from the call before.
  EXPECT_EQ(call("mirror", "take"), std::string("saved"));
  dialog.script(platform::PanelCancelled{});
  EXPECT_EQ(call("mirror", "take"), std::string("cancelled"));

  write_file(stores.layout().pending / "bad.json", "{not json");
  // The sound file is present too, so the answer can only be about the broken description and not
  // about a missing half.
  write_file(stores.layout().pending / "bad.wav", "x");
  EXPECT_EQ(call("pending", "bad"), std::unexpected(std::string("unreadable")));
}

// A clip whose file is a link to something outside the stores is not there
// for an export: nothing of the outside file reaches the chosen file.
TEST_F(ExportCommandTest, ALinkedClipIsNotFoundAndNothingIsWritten) {
  TempDir elsewhere;
  const fs::path secret = elsewhere.path() / "secret.bin";
  write_file(secret, std::string(4096, 's'));
  stores.put_pattern_clip("linked-clip", 100);
  // The link cannot be created while the name is taken. Only the sound is swapped; the clip's
  // description stays, so the clip is still listed.
  fs::remove(stores.clip_wav("linked-clip"));
  fs::create_symlink(secret, stores.clip_wav("linked-clip"));
  stores.put_take("linked-take", 1, 16000, testing::float_frames(1, 10));
  fs::remove(stores.take_data("linked-take"));
  fs::create_symlink(secret, stores.take_data("linked-take"));

  EXPECT_EQ(call("pending", "linked-clip"), std::unexpected(std::string("not_found")));
  EXPECT_EQ(call("mirror", "linked-take"), std::unexpected(std::string("not_found")));
  // The link is noticed before the panel opens, so the user is not asked to choose a place for
  // nothing.
  EXPECT_TRUE(dialog.asked().empty());
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// A worker that ends by an exception (here the panel's) gives no result.
struct ThrowingPanel final : SavePanel {
  std::optional<fs::path> choose(const fs::path&, const std::string&) override {
    throw std::runtime_error("the panel broke");
  }
};

TEST_F(ExportCommandTest, AWorkerThatEndsWithoutAResultIsWriteFailed) {
  stores.put_pattern_clip("clip", 100);
  ThrowingPanel panel;
  // Called directly because the fixture's helper builds a dialog panel of its own. The exception
  // must not reach the caller; it comes back as an ordinary reply word.
  EXPECT_EQ(export_kept_recording_audio(stores.layout(), panel, runtime, "pending", "clip", out.path()),
            std::unexpected(std::string("write_failed")));
  EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
}  // namespace brindor::kept_audio
