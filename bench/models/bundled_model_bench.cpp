// The shipped model's launch check and first install.
//   bench_models                                   the launch check of an intact marked folder
//   BRINDOR_BENCH_MODEL_MB=1024 bench_models       also the first install (copy plus full check) of a
//                                                  generated model of that size, beside cp -r and sha256sum
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "models/bundled_model.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_file_cloner.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
namespace bm = brindor::models::bundled_model;

// Writes a model folder of pseudo-random files along with the registry text that describes them,
// then times reconcile_entry on it in two states: a folder already marked as served, and no
// installed folder beside a shipped one to copy. The registry is built from the same bytes that go
// to disk, so its sizes and digests match the files. Everything lives under a temporary directory
// that goes away with its Scratch, so the paths derived from it are good only while it lives. The
// two large benchmarks skip themselves when no size is set, and both generate the same model and
// sync before timing, which keeps their figures comparable.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Reads exactly SHA256_DIGEST_LENGTH bytes from md. The width of two keeps leading zeros, so byte
// 10 becomes "0a" and the result is 64 characters long.
std::string hex(const unsigned char* md) {
  std::string out;
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// `count` files of `bytes` each of random content, and the registry that lists them.
std::string generate_model(const fs::path& folder, int count, size_t bytes) {
  fs::create_directories(folder);
  // The fixed seed gives the same content, and so the same digests, on each run.
  std::mt19937_64 random(58);
  std::string registry = "[[model]]\nkey = \"bench\"\nrevision = \"r1\"\nbundled = true\n";
  std::vector<char> chunk(1 << 20);
  for (int i = 0; i < count; ++i) {
    const std::string name = fmt::format("part-{}.bin", i);
    std::ofstream out(folder / name, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (size_t left = bytes; left > 0;) {
      // The whole chunk is refilled even when less is written: a 64 KiB file uses only the first
      // 65536 bytes. The chunk length must stay a multiple of 8, or the last store would run past
      // the buffer.
      for (size_t j = 0; j < chunk.size(); j += 8) *reinterpret_cast<uint64_t*>(&chunk[j]) = random();
      const size_t n = std::min(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      EVP_DigestUpdate(ctx, chunk.data(), n);
      left -= n;
    }
    unsigned char md[SHA256_DIGEST_LENGTH];
    EVP_DigestFinal_ex(ctx, md, nullptr);
    EVP_MD_CTX_free(ctx);
    registry += fmt::format("[[model.files]]\npath = \"{}\"\nsize = {}\nsha256 = \"{}\"\n", name, bytes, hex(md));
  }
  return registry;
}

// argv must not be empty, as its front is the program to look up. Waiting for the child puts the
// tool's whole run inside the caller's timed section.
void run_tool(const std::vector<std::string>& argv) {
  auto program = brindor::platform::posix::find_program(argv.front());
  if (!program) return;
  brindor::platform::posix::SpawnSpec spec;
  spec.program = *program;
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.env = brindor::platform::posix::current_environment();
  spec.output_append = "/dev/null";
  if (auto child = brindor::platform::posix::spawn(spec)) (void)child->wait();
}

void BM_LaunchCheckOfAMarkedFolder(benchmark::State& state) {
  Scratch scratch;
  const std::string registry = generate_model(scratch.path / "models" / "bench", 7, 64 * 1024);
  auto entries = bm::parse_bundled(registry);
  brindor::platform::sim::SimFileCloner cloner;
  // No shipped folder is passed, so the marked folder under models is the one that can be kept.
  const bm::Inputs inputs{std::nullopt, scratch.path / "models", registry, &cloner, {}, {}};
  (void)bm::write_marker(scratch.path / "models" / "bench", "r1", bm::ServedBy::Folder);
  for (auto _ : state) {
    auto outcome = bm::reconcile_entry((*entries)[0], inputs);
    if (outcome.served != bm::ServedBy::Folder) state.SkipWithError("the marked folder was not kept");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_LaunchCheckOfAMarkedFolder)->Unit(benchmark::kMicrosecond);

size_t model_mb() {
  const char* mb = std::getenv("BRINDOR_BENCH_MODEL_MB");
  return mb ? std::strtoul(mb, nullptr, 10) : 0;
}

struct BigModel {
  Scratch scratch;
  // Declared after scratch because its initialiser reads scratch.path; members are initialised in
  // declaration order.
  fs::path shipped = scratch.path / "pkg";
  std::string registry;
  // The size is split over four parts: 1024 MB gives four files of 268435456 bytes.
  BigModel() { registry = generate_model(shipped / "bench", 4, model_mb() * 1024 * 1024 / 4); }
};

void BM_FirstInstallByCopyWithFullCheck(benchmark::State& state) {
  if (!model_mb()) return state.SkipWithError("set BRINDOR_BENCH_MODEL_MB");
  BigModel model;
  auto entries = bm::parse_bundled(model.registry);
  brindor::platform::sim::SimFileCloner cloner;
  // With clones refused, the install has to copy the bytes; the BundleCopy check below confirms
  // that it did.
  cloner.refuse_all("bench copies");
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // Each install must find no earlier result. The sync then gets pending writes, such as the
    // generated model's, out of the way before the clock runs.
    fs::remove_all(model.scratch.path / "models", ec);
    run_tool({"sync"});
    state.ResumeTiming();
    const bm::Inputs inputs{model.shipped, model.scratch.path / "models", model.registry, &cloner, {}, {}};
    auto outcome = bm::reconcile_entry((*entries)[0], inputs);
    if (outcome.served != bm::ServedBy::BundleCopy) state.SkipWithError("not installed by copy");
  }
}
BENCHMARK(BM_FirstInstallByCopyWithFullCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CpAndSha256sumOfTheSameFiles(benchmark::State& state) {
  if (!model_mb()) return state.SkipWithError("set BRINDOR_BENCH_MODEL_MB");
  BigModel model;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // The target must not exist: cp -r would otherwise put a bench folder inside it, and the part
    // paths below would be wrong.
    fs::remove_all(model.scratch.path / "copy", ec);
    run_tool({"sync"});
    state.ResumeTiming();
    run_tool({"cp", "-r", (model.shipped / "bench").string(), (model.scratch.path / "copy").string()});
    std::vector<std::string> sum = {"sha256sum"};
    for (int i = 0; i < 4; ++i) sum.push_back((model.scratch.path / "copy" / fmt::format("part-{}.bin", i)).string());
    run_tool(sum);
  }
}
BENCHMARK(BM_CpAndSha256sumOfTheSameFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
