// A streamed upload of a 25 MiB diagnostics archive to a loopback HTTPS peer
// (tests/support/intake_peer.py): the throughput, and how far our resident
// memory grows while the upload runs (the file is never held whole).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/posix/process.h"
#include "report_intake/http.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;
using namespace brindor;
using report_intake::http::FilePart;
using report_intake::http::WebClient;

// 25 MiB is 26,214,400 bytes. Keep it a whole number of MiB: the file is written in 1 MiB blocks,
// and the upload declares exactly this size.
constexpr uint64_t kFileBytes = 25ull * 1024 * 1024;
constexpr int kUploads = 5;

// Owns the peer process and its scratch directory. Each early return in the constructor leaves
// port at 0, which is how the benchmark learns that the start failed.
struct Peer {
  fs::path dir;
  fs::path cert;
  platform::posix::Child child;
  int port = 0;

  Peer() {
    dir = fs::temp_directory_path() / fmt::format("brindor-upload-bench-{}", ::getpid());
    fs::create_directories(dir);
    cert = dir / "cert.pem";
    auto made = platform::posix::run_tool(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "key.pem").string(), "-out",
         cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(60));
    if (!made || made->status.code != 0) return;
    std::ofstream(dir / "script.json") << "[]";
    int fds[2];
    if (::pipe(fds) != 0) return;
    platform::posix::SpawnSpec spec{.program = "/usr/bin/python3"};
    spec.args = {std::string(BRINDOR_BENCH_SOURCE_DIR) + "/tests/support/intake_peer.py",
                 (dir / "requests.jsonl").string(), cert.string(), (dir / "key.pem").string(),
                 (dir / "script.json").string()};
    spec.env = {{"PATH", "/usr/bin:/bin"}};
    // The peer prints its port on stdout. Our copy of the write end is closed after the spawn, so
    // a peer that dies without printing gives end of file and not an endless read.
    spec.stdout_fd = fds[1];
    auto started = platform::posix::spawn(spec);
    ::close(fds[1]);
    if (!started) {
      ::close(fds[0]);
      return;
    }
    child = std::move(*started);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    port = line.empty() ? 0 : std::stoi(line);
  }
  // The peer is stopped and reaped before its directory, with the key and request log, is removed.
  ~Peer() {
    child.signal_group(SIGTERM);
    child.wait();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

uint64_t own_resident() { return platform::posix::resident_bytes(::getpid()).value_or(0); }

void BM_StreamedUpload25MiB(benchmark::State& state) {
  Peer peer;
  if (peer.port == 0) {
    state.SkipWithError("the HTTPS peer (python3, openssl) did not start");
    return;
  }
  const fs::path file = peer.dir / "diagnostics.zip";
  {
    // The inner scope closes the stream, so all 25 blocks are flushed before an upload opens the
    // file.
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, 'd');
    for (uint64_t i = 0; i < kFileBytes / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  auto client = WebClient::create({.ca_file = peer.cert.string()});
  const FilePart part{file, "application/zip", "diagnostics.zip", kFileBytes};
  const std::string url = fmt::format("https://127.0.0.1:{}/store", peer.port);
  // One upload first, so that TLS and the allocator's arenas are warm.
  (void)client.post_form(url, {{"key", "warm"}}, part);

  uint64_t growth = 0;
  for (auto _ : state) {
    const uint64_t before = own_resident();
    std::atomic<bool> running{true};
    // Starting at `before` means the later subtraction cannot go below zero.
    std::atomic<uint64_t> peak{before};
    // Only this thread writes peak while it runs, so a separate load and store lose nothing. The
    // join comes before peak is read for the growth.
    std::thread sampler([&] {
      while (running.load()) {
        peak.store(std::max(peak.load(), own_resident()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    auto reply = client.post_form(url, {{"key", "bench"}}, part);
    running.store(false);
    sampler.join();
    if (!reply || reply->status != 200) state.SkipWithError("the upload failed");
    growth = std::max(growth, peak.load() - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / (1024.0 * 1024.0);
}
// Wall time is used because an upload spends part of its time waiting for the peer, which this
// thread's CPU time would leave out.
BENCHMARK(BM_StreamedUpload25MiB)->Iterations(brindor::bench::iterations(kUploads))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
