// The client's own cost of one attempt: BM_Attempt runs a whole attempt
// (connect, upgrade, start, clip, end, transcript, close) against a scripted
// sidecar that answers at once; BM_LoopbackSend moves the same bytes over a
// fresh loopback TCP connection to a reader that acknowledges them. The
// difference is what the client adds.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "inference/transport.h"
#include "support/scripted_ws_server.h"

namespace {

using namespace brindor;
using namespace std::chrono_literals;

// Ten seconds of clip come to 320,000 bytes and 180 seconds to 5,760,000, the sizes both transfer
// benchmarks move.
constexpr size_t kBytesPerSecond = 16000 * 2;

std::vector<uint8_t> clip_of(size_t seconds) {
  std::vector<uint8_t> out(seconds * kBytesPerSecond);
  // The factor is odd, so the low byte takes all 256 values before it repeats: index 8 gives 248,
  // index 9 gives 279, cut to 23.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31);
  return out;
}

void BM_Attempt(benchmark::State& state) {
  testing::ScriptedWsServer server(
      {.steps = {testing::WsStep::text(
           R"({"type":"transcript","text":"hello world","latency_ms":1,"backend":"bench"})")},
       .keep_audio = false});
  auto pcm = clip_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = inference::transport::transcribe(server.url(), "20260301-140509.123Z", "en", pcm);
    if (!out) {
      // Marking the run as failed does not leave the loop, so the break has to follow.
      state.SkipWithError(out.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
}
BENCHMARK(BM_Attempt)->Arg(10)->Arg(180)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reader that takes `expect` bytes per connection and answers one byte.
class AckServer {
 public:
  explicit AckServer(size_t expect) : expect_(expect) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // Binding with port 0 lets the kernel pick a free port, so the number is read back here for
    // port() to hand out.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once expect_ and fd_ are set. The socket listens already, so a client that
    // connects before the first accept waits in the backlog.
    thread_ = std::thread([this] {
      std::vector<char> buf(256 * 1024);
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        size_t got = 0;
        while (got < expect_) {
          ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        char ack = 1;
        ::send(c, &ack, 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // On Linux, shutting down the listening socket makes a blocked accept fail, which ends the
  // thread's loop and lets the join return. The descriptor is closed only after that, so the
  // thread cannot call accept on a number already reused.
  ~AckServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  // Must equal what each client sends: with a larger value the reader waits for more bytes while
  // the client waits for its ack, and neither moves on.
  size_t expect_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

void BM_LoopbackSend(benchmark::State& state) {
  auto pcm = clip_of(static_cast<size_t>(state.range(0)));
  AckServer server(pcm.size());
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    size_t sent = 0;
    while (sent < pcm.size()) {
      ssize_t n = ::send(fd, pcm.data() + sent, pcm.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // send returns once the kernel has taken the bytes; waiting for the ack keeps the reader's
    // receipt of the whole clip inside the timed iteration.
    char ack = 0;
    ::recv(fd, &ack, 1, 0);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
}
// Measured in wall time, since the reading half runs on the server's thread, outside the main
// thread's CPU time.
BENCHMARK(BM_LoopbackSend)->Arg(10)->Arg(180)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the sidecar's terminal frame.
void BM_ReadTranscriptFrame(benchmark::State& state) {
  const std::string frame =
      R"({"type":"transcript","session_id":"20260301-140509.123Z","text":"please open the window and turn on the light",)"
      R"("latency_ms":412.5,"backend":"parakeet","model_state":"warm","confidence":0.93,)"
      R"("corrections":[{"term":"Brindor","kind":"replacement","from":"brin door","to":"Brindor","start":0,"end":7}]})";
  for (auto _ : state) benchmark::DoNotOptimize(inference::transport::read_server_message(frame));
}
BENCHMARK(BM_ReadTranscriptFrame);

}  // namespace

BENCHMARK_MAIN();
