#pragma once
// What the mirror tests share: a temporary HOME per test with the data folder
// resolved in it, captured log lines, a stepped clock, exact test signals, and
// ways to lay out and inspect pairs on disk.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mirror_port.h"
#include "mirror/adoption.h"
#include "mirror/meta.h"
#include "mirror/store_layout.h"
#include "support/temp_home.h"
#include "test_signal.h"
#include "util/log.h"
#include "util/time.h"
#include "support/time_scale.h"

namespace brindor::mirror::testing {

namespace fs = std::filesystem;

inline const std::chrono::milliseconds kFixtureWait = brindor::testing::scaled(std::chrono::seconds(10));

std::vector<float> signal(uint64_t take, uint64_t from, uint64_t count);

std::vector<float> read_floats(const fs::path& path);
void write_floats(const fs::path& path, const std::vector<float>& samples);

// A closed meta of the given disposition.
MirrorMeta make_meta(std::string id, Disposition d, uint64_t frames, uint16_t channels = 1, uint32_t rate = 16000);
// The meta and the data file in one folder (folders made as needed).
void put_pair(const fs::path& folder, const MirrorMeta& meta, const std::vector<float>& data);
void put_meta(const fs::path& folder, const MirrorMeta& meta);
void put_data(const fs::path& folder, std::string_view id, const std::vector<float>& data);

// Every file and folder under root: relative path -> "dir mode" or "file mode size mtime content-hash".
std::map<std::string, std::string> tree(const fs::path& root);

// The capture's side of the pull: hands out a scripted signal in steps, and
// can hold the writer inside pull() to make its channel fill up.
class ScriptedCapture {
 public:
  explicit ScriptedCapture(std::vector<float> samples = {}, size_t step = 4800)
      : samples_(std::move(samples)), step_(step) {}

  audio::MirrorPull pull() {
    return [this](std::vector<float>& out) -> std::optional<uint64_t> {
      std::unique_lock lock(mu_);
      ++pulls_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
      if (pos_ >= samples_.size()) return std::nullopt;
      const size_t n = std::min({step_, samples_.size() - pos_, size_t(384'000)});
      out.insert(out.end(), samples_.begin() + pos_, samples_.begin() + pos_ + n);
      const uint64_t start = pos_;
      pos_ += n;
      cv_.notify_all();
      return start;
    };
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Until the writer sits inside a held pull.
  bool wait_held_pull() {
    std::unique_lock lock(mu_);
    const int before = pulls_;
    return cv_.wait_for(lock, kFixtureWait, [&] { return pulls_ > before; });
  }
  bool wait_all_pulled() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kFixtureWait, [&] { return pos_ >= samples_.size(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<float> samples_;
  size_t step_;
  size_t pos_ = 0;
  int pulls_ = 0;
  bool held_ = false;
};

class MirrorTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  fs::path data_dir() const;
  fs::path in_flight() const { return in_flight_dir(); }
  fs::path cancelled() const { return cancelled_dir(); }
  fs::path rescue() const { return rescue_dir(); }
  Stores stores() const { return Stores::app(); }
  bool logged(std::string_view needle) const { return log_->contains(needle); }

  brindor::testing::TempHome home_;
  std::shared_ptr<util::log::CaptureSink> log_ = std::make_shared<util::log::CaptureSink>();
  util::ManualClock clock_{util::SystemTime(std::chrono::seconds(1'750'000'000))};
};

}  // namespace brindor::mirror::testing
