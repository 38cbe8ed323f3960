#pragma once
// Starting the built voice-server as a real child process, for tests and
// benchmarks. It binds port 0 and the harness reads the bound port from the
// "listening on" line of its standard output; its log goes to a file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindor::voice_server::testkit {

std::filesystem::path server_binary();
std::filesystem::path assets_dir();
// 64 lower-case hexadecimal characters, like the application's per-run token.
std::string random_token();

struct ServerOptions {
  std::string token = random_token();
  // On top of PATH and HOME (the only variables taken from the test's own environment).
  std::map<std::string, std::string> env;
  std::vector<std::string> args = {"--bind", "127.0.0.1:0"};
  std::filesystem::path log_file;  // standard error; required
  bool set_token = true;
};

class ServerProcess {
 public:
  // Waits up to `ready_limit` for the listening line.
  static std::expected<ServerProcess, std::string> start(ServerOptions options,
                                                         std::chrono::seconds ready_limit = std::chrono::seconds(30));
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ~ServerProcess();

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  std::string log() const;

  // Sends `signal` and waits up to `limit` for the exit; the wait status, or nullopt when it did not end.
  std::optional<int> signal_and_wait(int signal, std::chrono::milliseconds limit);
  // Waits for an exit without signalling.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  ServerProcess() = default;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string token_;
  std::filesystem::path log_file_;
};

// Runs a program to its end with an argument vector (no shell); the exit status or an error text.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv);

// Exit status of a process run to its end (for command-line refusals).
std::expected<int, std::string> run_server_to_exit(const ServerOptions& options, std::chrono::seconds limit);

// Speaks `text` with flite and converts it with sox to a 16 kHz mono 16-bit
// WAV file at `wav_path`; answers the file's bytes.
std::expected<std::string, std::string> speak_to_wav(const std::string& text, const std::filesystem::path& wav_path,
                                                     const std::string& voice = "slt");

// True when a TCP connection to 127.0.0.1:port succeeds.
bool port_accepts(uint16_t port);

}  // namespace brindor::voice_server::testkit
