#pragma once
// A private pulseaudio daemon for a test: its own runtime folder, the native
// protocol on a private socket, one null sink, and pipe sources that the test
// loads and feeds, and null sinks it adds. PULSE_SERVER points this process at it while it lives.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/process.h"
#include "support/temp_home.h"

namespace brindor::testing {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();  // ends the daemon
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts (or restarts) the daemon on the same socket; the error says why it could not.
  std::expected<void, std::string> start();
  // SIGKILL, as a crash would.
  void kill();
  // Stops and continues the daemon: a server that holds its socket and answers nothing.
  void freeze();
  void thaw();

  // Loads a pipe source fed from a FIFO, 32-bit float samples; answers the module index.
  uint32_t add_pipe_source(const std::string& name, const std::string& description, uint32_t rate, uint16_t channels);
  void unload(uint32_t module);
  void set_default_source(const std::string& name);
  // Loads another null sink; answers the module index.
  uint32_t add_null_sink(const std::string& name);
  void set_default_sink(const std::string& name);
  std::filesystem::path fifo(const std::string& name) const { return dir_.path() / (name + ".fifo"); }

  // pactl with these arguments; its standard output, or a failure.
  std::expected<std::string, std::string> pactl(std::vector<std::string> args) const;

  std::string address() const { return "unix:" + (dir_.path() / "native").string(); }
  // The environment of a client of this server (pactl, paplay).
  std::vector<std::pair<std::string, std::string>> client_env() const;
  std::string log() const;

 private:
  TempDir dir_;
  std::optional<platform::posix::Child> daemon_;
  std::optional<std::string> saved_server_;
};

// Writes interleaved floats into a pipe source's FIFO in 10 ms pieces at the
// source's pace, on a thread of its own; stops at the end or on a write error.
class PipeFeeder {
 public:
  PipeFeeder(std::filesystem::path fifo, std::vector<float> samples, uint32_t rate, uint16_t channels);
  ~PipeFeeder();  // waits for the end
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;
  void join();
  // Frames written so far.
  uint64_t written() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A 16-bit PCM WAV of a sine at `hz` with peak `amplitude`, the same in every channel.
void write_tone_wav(const std::filesystem::path& path, uint32_t rate, uint16_t channels, double hz, double amplitude,
                    double seconds);

// The 16 kHz mono 16-bit PCM of a WAV file, as floats at `rate` with `channels` (sox).
std::expected<std::vector<float>, std::string> speech_as(const std::filesystem::path& wav, uint32_t rate,
                                                         uint16_t channels, const std::filesystem::path& scratch);

}  // namespace brindor::testing
