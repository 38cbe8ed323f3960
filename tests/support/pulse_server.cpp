/*
 * Runs a PulseAudio daemon of the test's own in its own folder and feeds it sound. Constructing
 * the server only points PULSE_SERVER at its socket; start() launches the daemon, and may run
 * again after kill() to play a restart. Modules and defaults are set by running pactl against that
 * socket, so they need a daemon that answers and are gone once it is killed. A pipe source reads a
 * FIFO, which PipeFeeder fills from a thread at the pace of real sound; the helpers at the end
 * produce audio as a WAV file or as raw floats.
 */
#include "support/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/eventually.h"

namespace brindor::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace posix = platform::posix;

namespace {

// start() puts the path of the `native` socket in the braces. The null sink gives playback
// somewhere to go without sound hardware.
constexpr std::string_view kScript =
    "load-module module-native-protocol-unix auth-anonymous=1 socket={}\n"
    "load-module module-null-sink sink_name=test_sink rate=48000\n";

std::string path_var() {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/bin:/bin";
}

}  // namespace

// The environment is the whole process's, so the old value is kept for the destructor. An empty
// `saved_server_` means the variable was not set, which is different from set to an empty string.
PulseServer::PulseServer() {
  if (const char* s = std::getenv("PULSE_SERVER")) saved_server_ = s;
  ::setenv("PULSE_SERVER", address().c_str(), 1);
  // A feeder writing into a FIFO of a killed daemon must see EPIPE, not die.
  ::signal(SIGPIPE, SIG_IGN);
}

PulseServer::~PulseServer() {
  kill();
  if (saved_server_) {
    ::setenv("PULSE_SERVER", saved_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

// Returns once the daemon answers a real request, not merely once it is spawned. Failures come
// back as text, with the daemon's log where it ran at all.
std::expected<void, std::string> PulseServer::start() {
  auto program = posix::find_program("pulseaudio");
  if (!program) return std::unexpected("pulseaudio is not installed");
  const fs::path root = dir_.path();
  fs::create_directories(root / "run");
  fs::create_directories(root / "home");
  fs::permissions(root / "run", fs::perms::owner_all);
  // A killed daemon cannot remove its socket. Left in place, the old file would pass the exists()
  // check below before the new daemon listens.
  fs::remove(root / "native");
  write_file(root / "default.pa", fmt::format(fmt::runtime(kScript), (root / "native").string()));
  auto child = posix::spawn({.program = *program,
                             .args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--file=" + (root / "default.pa").string(),
                                      "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
                                      // streams are logged from info up: a test reads that one came and went
                                      "--log-level=info"},
                             .env = {{"PATH", path_var()},
                                     {"HOME", (root / "home").string()},
                                     {"XDG_RUNTIME_DIR", (root / "run").string()},
                                     {"XDG_CONFIG_HOME", (root / "home/.config").string()}},
                             .output_append = root / "pulseaudio.log"});
  if (!child) return std::unexpected("pulseaudio could not start: " + child.error().message);
  daemon_ = std::move(*child);
  const auto end = std::chrono::steady_clock::now() + scaled(10s);
  while (std::chrono::steady_clock::now() < end) {
    // A daemon that has already exited will never answer, so its log is reported now and not after
    // the full limit.
    if (daemon_->try_wait()) return std::unexpected("pulseaudio ended at start: " + log());
    // The socket file appears before the daemon is sure to serve requests, so pactl has the last
    // word; checking the file first saves starting pactl in vain.
    if (fs::exists(root / "native") && pactl({"info"})) return {};
    std::this_thread::sleep_for(50ms);
  }
  return std::unexpected("pulseaudio did not answer: " + log());
}

void PulseServer::kill() {
  if (!daemon_ || daemon_->reaped()) return;
  // SIGKILL also ends a daemon stopped by freeze(), and gives it no chance to tidy up its socket
  // or FIFOs. The wait reaps it, which makes a second kill() do nothing.
  daemon_->signal_group(SIGKILL);
  daemon_->wait();
}

// A stopped daemon keeps its connections open but answers nothing, so clients see a hang and not a
// disconnect. pactl() fails at its time limit until thaw().
void PulseServer::freeze() {
  if (daemon_ && !daemon_->reaped()) daemon_->signal_group(SIGSTOP);
}

void PulseServer::thaw() {
  if (daemon_ && !daemon_->reaped()) daemon_->signal_group(SIGCONT);
}

// A client without HOME keeps its cookie in the password entry's home: it shares the daemon's.
// Without a runtime folder of its own it would make one in /tmp.
std::vector<std::pair<std::string, std::string>> PulseServer::client_env() const {
  return {{"PATH", path_var()},
          {"PULSE_SERVER", address()},
          {"HOME", (dir_.path() / "home").string()},
          {"XDG_CONFIG_HOME", (dir_.path() / "home/.config").string()},
          {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()}};
}

// Runs one pactl command to its end and gives its output. A missing program, a failed run and a
// non-zero exit are all errors, which the methods below turn into exceptions.
std::expected<std::string, std::string> PulseServer::pactl(std::vector<std::string> args) const {
  auto program = posix::find_program("pactl");
  if (!program) return std::unexpected("pactl is not installed");
  auto run = posix::run_tool(*program, std::move(args), client_env(), scaled(10s));
  if (!run) return std::unexpected(run.error().message);
  if (run->status.code != 0) return std::unexpected("pactl failed");
  return run->output;
}

uint32_t PulseServer::add_pipe_source(const std::string& name, const std::string& description, uint32_t rate,
                                      uint16_t channels) {
  fs::remove(fifo(name));  // a killed daemon leaves its FIFO behind
  // float32le is the layout PipeFeeder writes, and its rate and channels have to match the ones
  // given here, since a FIFO carries no header.
  auto out = pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo(name).string(),
                    "format=float32le", fmt::format("rate={}", rate), fmt::format("channels={}", channels),
                    "source_properties=device.description=" + description});
  if (!out) throw std::runtime_error("load-module module-pipe-source: " + out.error() + "\n" + log());
  // pactl prints the new module's index, and stoul stops at the line end: "23\n" gives 23. That
  // index is what unload() takes, and it means nothing to a daemon started later.
  return static_cast<uint32_t>(std::stoul(*out));
}

void PulseServer::unload(uint32_t module) {
  auto out = pactl({"unload-module", std::to_string(module)});
  if (!out) throw std::runtime_error("unload-module: " + out.error());
}

void PulseServer::set_default_source(const std::string& name) {
  auto out = pactl({"set-default-source", name});
  if (!out) throw std::runtime_error("set-default-source: " + out.error());
}

uint32_t PulseServer::add_null_sink(const std::string& name) {
  auto out = pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000"});
  if (!out) throw std::runtime_error("load-module module-null-sink: " + out.error() + "\n" + log());
  return static_cast<uint32_t>(std::stoul(*out));
}

void PulseServer::set_default_sink(const std::string& name) {
  auto out = pactl({"set-default-sink", name});
  if (!out) throw std::runtime_error("set-default-sink: " + out.error());
}

std::string PulseServer::log() const { return read_file(dir_.path() / "pulseaudio.log"); }

// Shared by the feeding thread and the test; the count is atomic because written() may be called
// while the thread still runs.
struct PipeFeeder::State {
  std::atomic<uint64_t> written{0};
  std::thread thread;
};

namespace {

// The FIFO opened for writing once its source reads it; -1 when it is gone,
// or not read within the limit (a failure of the test).
int open_when_read(const fs::path& fifo) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(kEventuallyLimit);
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening a FIFO for writing without blocking fails with ENXIO while nobody reads it, so only
    // that is retried. Another error, such as a FIFO that was removed, ends the wait without
    // failing the test.
    if (fd >= 0 || errno != ENXIO) return fd;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "nothing opened " << fifo << " for reading within " << scaled(kEventuallyLimit).count() << " ms";
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Writes all of `bytes`, waiting while the FIFO is full; false on a write
// error (a killed source), or when the source took nothing within the limit.
bool write_all(int fd, std::string_view bytes, const fs::path& fifo) {
  auto deadline = std::chrono::steady_clock::now() + scaled(kEventuallyLimit);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      // Progress restarts the limit: it bounds how long the source may stall, not how long the
      // whole write takes.
      deadline = std::chrono::steady_clock::now() + scaled(kEventuallyLimit);
      continue;
    }
    // EAGAIN is a full FIFO and EINTR an interrupted call, both worth another try. EPIPE from a
    // killed source lands here and is left for the caller to handle.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the source read nothing from " << fifo << " for " << scaled(kEventuallyLimit).count() << " ms";
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, 100);
  }
  return true;
}

}  // namespace

PipeFeeder::PipeFeeder(fs::path fifo, std::vector<float> samples, uint32_t rate, uint16_t channels)
    : state_(std::make_unique<State>()) {
  // The thread reaches `state_` through `this`, so the feeder has to stay in place until join()
  // returns. The samples are moved in and belong to the thread.
  state_->thread = std::thread([this, fifo = std::move(fifo), samples = std::move(samples), rate, channels] {
    const int fd = open_when_read(fifo);
    if (fd < 0) return;
    // Ten milliseconds of interleaved samples: 48000 Hz in stereo gives 480 * 2 = 960 floats. The
    // rate must be at least 100 and channels at least 1, or the loop would not advance.
    const size_t piece = size_t(rate / 100) * channels;
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at < samples.size(); at += piece) {
      const size_t n = std::min(piece, samples.size() - at);
      const std::string_view bytes(reinterpret_cast<const char*>(samples.data() + at), n * sizeof(float));
      if (!write_all(fd, bytes, fifo)) break;
      // Counts frames, not samples: 960 stereo floats add 480. They are in the FIFO by now, though
      // the source may not have read them yet.
      state_->written += n / channels;
      // Steps from the previous due time and not from now, so a slow write is caught up afterwards
      // and the delays do not add up.
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  });
}

PipeFeeder::~PipeFeeder() { join(); }
// Waits until the samples are all written or a write fails; it does not cut the feed short, so it
// can take as long as the sound lasts. Calling it again is harmless.
void PipeFeeder::join() {
  if (state_->thread.joinable()) state_->thread.join();
}
uint64_t PipeFeeder::written() const { return state_->written.load(); }

// Writes a sine as 16-bit PCM, the same in each channel. `amplitude` is in sample steps, so it
// must stay within 32767.
void write_tone_wav(const std::filesystem::path& path, uint32_t rate, uint16_t channels, double hz, double amplitude,
                    double seconds) {
  const auto frames = static_cast<uint32_t>(seconds * rate);
  const uint32_t block = channels * 2u;
  const uint32_t data = frames * block;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of header remain, plus the data. One
  // second of mono at 48000 Hz has 96000 bytes of data and gives 96036.
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(static_cast<uint16_t>(block));
  u16(16);
  out.write("data", 4);
  u32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    for (uint16_t c = 0; c < channels; ++c) u16(static_cast<uint16_t>(v));
  }
}

std::expected<std::vector<float>, std::string> speech_as(const fs::path& wav, uint32_t rate, uint16_t channels,
                                                         const fs::path& scratch) {
  auto sox = posix::find_program("sox");
  if (!sox) return std::unexpected("sox is not installed");
  // The rate and channels are in the name, so conversions to different formats can share a scratch
  // folder.
  const fs::path raw = scratch / fmt::format("speech-{}-{}.f32", rate, channels);
  auto run = posix::run_tool(*sox,
                             {wav.string(), "-r", std::to_string(rate), "-c", std::to_string(channels), "-e",
                              "floating-point", "-b", "32", "-t", "raw", raw.string()},
                             {{"PATH", path_var()}}, 30s);
  if (!run || run->status.code != 0) return std::unexpected("sox could not convert the speech");
  const std::string bytes = read_file(raw);
  // sox wrote headerless 32-bit floats, so four bytes make one sample, with the channels
  // interleaved as PipeFeeder expects them.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace brindor::testing
