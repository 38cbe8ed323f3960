/*
 * Lays out recordings on disk for the mirror tests and reads the results back. put_pair writes the
 * meta through write_meta and then the samples as raw native floats at data_path, so tests start
 * from files in the layout the tested code looks up. tree turns a folder into a map, so two
 * snapshots can be compared with ==. A global environment sets up the core paths once, and
 * MirrorTest brackets each test with default tuning and its own log sink.
 */
#include "mirror_fixture.h"

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "mirror/writer.h"

namespace brindor::mirror::testing {

namespace {

class MirrorEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { core::paths::init(std::string(core::bundle::kDeveloperId)); }
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// pointer and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MirrorEnvironment);

}  // namespace

std::vector<float> signal(uint64_t take, uint64_t from, uint64_t count) {
  std::vector<float> out(count);
  for (uint64_t j = 0; j < count; ++j) out[j] = sample_at(take, from + j);
  return out;
}

// A file that cannot be opened reads as empty, and a tail shorter than one float is dropped: 10
// bytes give 2 samples.
std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

void write_floats(const fs::path& path, const std::vector<float>& samples) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
}

MirrorMeta make_meta(std::string id, Disposition d, uint64_t frames, uint16_t channels, uint32_t rate) {
  MirrorMeta m;
  m.recording_id = std::move(id);
  m.device = "Sim Microphone";
  m.source_rate = rate;
  m.channels = channels;
  m.started_at = 1'749'990'000;
  m.frames = frames;
  m.complete = d != Disposition::Recording;
  m.disposition = d;
  // Only these three ends get a retention stamp here, 5,000 seconds after the start; tests that
  // need another stamp, or none, change retained_at afterwards.
  if (d == Disposition::Cancelled || d == Disposition::Failed || d == Disposition::Crashed) {
    m.retained_at = 1'749'995'000;
  }
  return m;
}

void put_meta(const fs::path& folder, const MirrorMeta& meta) {
  fs::create_directories(folder);
  ASSERT_TRUE(write_meta(folder, meta).has_value());
}

void put_data(const fs::path& folder, std::string_view id, const std::vector<float>& data) {
  write_floats(data_path(folder, id), data);
}

void put_pair(const fs::path& folder, const MirrorMeta& meta, const std::vector<float>& data) {
  put_meta(folder, meta);
  put_data(folder, meta.recording_id, data);
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error_code overload a missing root gives the end iterator, so the result is an empty
  // map and not an exception.
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const std::string rel = fs::relative(it->path(), root).string();
    if (S_ISDIR(st.st_mode)) {
      out[rel] = fmt::format("dir {:o}", st.st_mode & 07777);
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The nanosecond mtime also shows a rewrite that left the same bytes behind.
    out[rel] = fmt::format("file {:o} {} {}.{} {}", st.st_mode & 07777, st.st_size, st.st_mtim.tv_sec,
                           st.st_mtim.tv_nsec, std::hash<std::string>{}(bytes));
  }
  return out;
}

void MirrorTest::SetUp() {
  util::log::install({log_});
  set_mirror_tuning({});
}

// Tuning and log sinks are process-wide, so a test's shortened idle_wait must not reach the next
// test.
void MirrorTest::TearDown() {
  set_mirror_tuning({});
  util::log::install({});
}

fs::path MirrorTest::data_dir() const { return core::paths::app_data_dir(); }

}  // namespace brindor::mirror::testing
