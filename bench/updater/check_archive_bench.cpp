// check_archive on a realistic update archive: about 100 MiB of gzip, an
// application bundle of a few thousand files of mostly incompressible bytes
// (executables, models, images) with its Info.plist among them. The archive
// is built once in memory with libarchive's writer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "updater/updater_archive.h"
#include "smoke.h"

namespace {

using namespace brindor;

constexpr size_t kTargetBytes = 100u << 20;
constexpr std::string_view kBundle = "io.brindor";

// The identifier equals kBundle and the short version equals `expected` in BM_CheckArchive, so a
// change to one belongs in the other.
constexpr std::string_view kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>io.brindor</string>
	<key>CFBundleName</key>
	<string>Brindor</string>
	<key>CFBundleExecutable</key>
	<string>brindor</string>
	<key>CFBundleShortVersionString</key>
	<string>0.4.0</string>
</dict>
</plist>
)";

// The size is set before the header is written because the tar header records it. For a directory,
// `data` and `file_mode` are ignored.
void add(struct archive* a, const std::string& path, std::string_view data, bool directory = false,
         int file_mode = 0644) {
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, path.c_str());
  archive_entry_set_filetype(e, directory ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(e, directory ? 0755 : file_mode);
  archive_entry_set_size(e, directory ? 0 : static_cast<la_int64_t>(data.size()));
  archive_write_header(a, e);
  if (!directory) archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
}

// The static is filled on the first call and later calls return the same string, so repeated runs
// of the benchmark function do not build it again.
const std::string& realistic_archive() {
  static const std::string archive = [] {
    // The writer gets a fixed buffer. The loop tests `used` only between entries, so the last one
    // can pass the target by about 4 MiB; the extra 8 MiB leaves room for that and the archive's
    // end.
    std::string out(kTargetBytes + (8u << 20), '\0');
    size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    add(a, "Brindor.app/", "", true);
    add(a, "Brindor.app/Contents/", "", true);
    add(a, "Brindor.app/Contents/Info.plist", kInfoPlist);
    add(a, "Brindor.app/Contents/MacOS/", "", true);
    add(a, "Brindor.app/Contents/MacOS/brindor", "#!/bin/sh\n", false, 0755);
    std::mt19937_64 rng(7);
    std::string chunk;
    // `used` follows the compressed bytes written so far.
    for (int i = 0; used < kTargetBytes; ++i) {
      // Mostly small resources with a few large binaries: a quarter random
      // (media, already compressed), half low-entropy (code, about 2:1), the
      // rest text.
      const size_t size = i % 50 == 0 ? (4u << 20) : 8'192 + rng() % 40'000;
      chunk.resize(size);
      // Fills whole words only: at a size of 8,195 it writes 8,192 bytes and the last three keep
      // what resize left there.
      for (size_t k = 0; k + 8 <= size; k += 8) {
        uint64_t r = rng();
        // Clearing the high half of each byte leaves four random bits in eight: 0xAB becomes 0x0B.
        if (i % 4 == 1 || i % 4 == 2) r &= 0x0F0F0F0F0F0F0F0Full;
        // Adds 0 or 1 to each byte of a fixed word; none of its bytes is 0xFF, so nothing carries
        // into the next.
        if (i % 4 == 3) r = 0x2065726f6d206f73ull + (r & 0x0101010101010101ull);
        std::memcpy(chunk.data() + k, &r, 8);
      }
      add(a, fmt::format("Brindor.app/Contents/Resources/r{:05}.bin", i), chunk);
    }
    // Closing flushes what the gzip filter still holds and brings `used` to its final value, so it
    // comes before the resize.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
  }();
  return archive;
}

void BM_CheckArchive(benchmark::State& state) {
  const std::string& archive = realistic_archive();
  const auto floor = util::semver::parse("0.3.11").value();
  const auto expected = util::semver::parse("0.4.0").value();
  for (auto _ : state) {
    auto outcome = updater::archive::check_archive(floor, expected, kBundle, archive);
    if (!std::holds_alternative<updater::archive::Accepted>(outcome)) state.SkipWithError("the archive was refused");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
  state.counters["archive_MiB"] = static_cast<double>(archive.size()) / (1 << 20);
}
// A smoke run shortens only the measuring; the archive is still built at full size.
BENCHMARK(BM_CheckArchive)->Unit(benchmark::kMillisecond)->MinTime(brindor::bench::min_time(3.0));

}  // namespace

BENCHMARK_MAIN();
