// One dictation end to end against the real stand-in sidecar, with a phrase
// spoken by flite. Skipped when voice-server has not been built.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "inference/sidecar_token.h"
#include "inference/transport.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "support/ports.h"

// run() passes this whole environment on to flite and sox, while Sidecar builds a short list of
// its own.
extern char** environ;

namespace brindor::inference::transport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The result points into the strings of args, so args must outlive every use of it and must not be
// resized or edited meanwhile. The closing nullptr is the end marker the spawn calls look for.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Runs a program to its end; true when it exits with 0.
bool run(std::vector<std::string> args) {
  auto argv = argv_of(args);
  pid_t pid = 0;
  // The name is looked up on PATH. A program that is not found gives false either here or through
  // a nonzero exit status, depending on the C library.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


// Makes one connection attempt on loopback and drops it at once. Success shows that something is
// listening, not that it can already transcribe.
bool port_accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The sidecar as a child: `voice-server --bind 127.0.0.1:PORT`, the per-run
// token in its environment, its output in a log file.
class Sidecar {
 public:
  Sidecar(const fs::path& bin, uint16_t port, const fs::path& log) {
    std::vector<std::string> args = {bin.string(), "--bind", "127.0.0.1:" + std::to_string(port)};
    auto argv = argv_of(args);
    // These three variables are the child's entire environment. Anything else it should see has to
    // be added here.
    std::vector<std::string> env = {"BRINDOR_SIDECAR_TOKEN=" + inference::sidecar_token::SIDECAR_TOKEN.get(),
                                    std::string("HOME=") + (getenv("HOME") ? getenv("HOME") : "/tmp"),
                                    std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    auto envp = argv_of(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added, so the log must be open on descriptor 1
    // before descriptor 2 is copied from it. Sharing one open file keeps the two streams from
    // overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Asks the child to stop, polls for up to 30 x 100 ms = 3 s, then kills it. The last wait
  // blocks, so no zombie process is left behind.
  ~Sidecar() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 30; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Splits on whitespace only, so punctuation stays attached: "light." does not equal "light". The
// cast to unsigned char is needed because tolower is undefined for negative values.
std::vector<std::string> words_of(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(VoiceServer, TranscribesASpokenPhraseEndToEnd) {
  fs::path bin = testing::build_dir() / "bin" / "voice-server";
  if (!fs::exists(bin)) GTEST_SKIP() << "voice-server is not built at " << bin;
  testing::TempHome home;
  testing::TempDir dir;

  const std::string phrase = "please open the window and turn on the light";
  fs::path wav = dir.path() / "spoken.wav";
  fs::path pcm = dir.path() / "spoken.raw";
  if (!run({"flite", "-voice", "slt", "-t", phrase, "-o", wav.string()})) GTEST_SKIP() << "flite is not available";
  // Unlike a missing flite, a missing or failing sox fails the test instead of skipping it.
  ASSERT_TRUE(run({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                   pcm.string()}));
  std::string bytes = testing::read_file(pcm);
  // 16000 samples a second at 2 bytes each is 32000 bytes a second, so this asks for more than
  // half a second of sound.
  ASSERT_GT(bytes.size(), 16000u);

  uint16_t port = testing::process_port();
  Sidecar sidecar(bin, port, dir.path() / "inference.log");
  ASSERT_TRUE(sidecar.started());
  // Waits up to 300 x 100 ms = 30 s for the port, but gives up early with the log if the child has
  // already exited.
  for (int i = 0; i < 300 && !port_accepts(port); ++i) {
    ASSERT_TRUE(sidecar.running()) << testing::read_file(dir.path() / "inference.log");
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(port_accepts(port)) << testing::read_file(dir.path() / "inference.log");

  std::vector<ProgressRecord> progress;
  auto out = transcribe_with_progress(
      "ws://127.0.0.1:" + std::to_string(port) + "/ws/transcribe", "20260301-140509.123Z", "en",
      {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 15s, 195s,
      [&](const ProgressRecord& r) { progress.push_back(r); });
  ASSERT_TRUE(out) << out.error().display() << "\n" << testing::read_file(dir.path() / "inference.log");
  EXPECT_FALSE(out->backend.empty());

  auto heard = words_of(out->text);
  size_t matched = 0;
  for (const auto& w : words_of(phrase)) {
    if (std::find(heard.begin(), heard.end(), w) != heard.end()) ++matched;
  }
  // The phrase has nine words, so at least five must be heard. "the" occurs twice and is counted
  // both times even if it was heard once.
  EXPECT_GE(matched * 2, words_of(phrase).size()) << "heard: " << out->text;
  // Passes when no progress arrived at all; only the records that did come are checked.
  for (const auto& p : progress) EXPECT_LE(p.audio_s, p.total_s);
}

}  // namespace
}  // namespace brindor::inference::transport
