#pragma once
// A recording folder with live audio, and a stand-in encoder whose "AAC" is
// an ftyp box followed by the input's bytes, so the kept files can be read
// back sample by sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recordings/encode/encode.h"
#include "recordings/store/store.h"
#include "samples.h"
#include "support/temp_home.h"

namespace brindor::recordings::testing {

namespace fs = std::filesystem;

inline const std::string kFtypBox = std::string("\0\0\0\x18" "ftypM4A \0\0\0\0M4A isom", 24);

inline std::string pcm_bytes(const std::vector<int16_t>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

inline std::vector<int16_t> samples_of(std::string_view bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

class FakeEncoder final : public encode::Encoder {
 public:
  enum class Act { Copy, Fail, NoFtyp, Hang };

  // What the encode call of that number (from 0) does; Copy otherwise.
  void act_at(int call, Act act) { acts_[call] = act; }
  // The decoded form is this many samples longer (or shorter) than the input.
  void decoded_off_by(int64_t samples) { offset_ = samples; }
  // A hang touches this file first, so a watcher knows the keep is inside the tool.
  void hang_marker(fs::path p) { marker_ = std::move(p); }
  int calls() const { return calls_.load(); }

  std::expected<void, encode::EncodeError> encode(const fs::path& in, const fs::path& out) const override {
    const int call = calls_.fetch_add(1);
    const auto it = acts_.find(call);
    const Act act = it == acts_.end() ? Act::Copy : it->second;
    switch (act) {
      case Act::Fail: return std::unexpected(encode::EncodeError::Tool);
      case Act::NoFtyp: brindor::testing::write_file(out, "not an mpeg-4 file"); return {};
      case Act::Hang:
        if (marker_) brindor::testing::write_file(*marker_, "in the tool");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      case Act::Copy: break;
    }
    brindor::testing::write_file(out, kFtypBox + brindor::testing::read_file(in));
    return {};
  }

  std::expected<void, encode::EncodeError> decode(const fs::path& in, const fs::path& out) const override {
    const std::string caf = brindor::testing::read_file(in).substr(kFtypBox.size());
    if (offset_ == 0) {
      brindor::testing::write_file(out, caf);
      return {};
    }
    const auto n = static_cast<uint64_t>(static_cast<int64_t>((caf.size() - encode::kCafHeaderBytes) / 2) + offset_);
    const auto header = encode::caf_header(n);
    brindor::testing::write_file(out, std::string(header.begin(), header.end()) + std::string(n * 2, '\0'));
    return {};
  }

 private:
  std::map<int, Act> acts_;
  int64_t offset_ = 0;
  std::optional<fs::path> marker_;
  mutable std::atomic<int> calls_{0};
};

// A two-stream manifest in the given state, its folder made through the store.
inline model::Manifest left_manifest(const std::string& id, model::RecordingState state,
                                     std::optional<model::EndedReason> reason, uint64_t duration_ms) {
  auto m = sample_manifest();
  m.id = id;
  m.state = state;
  m.ended_reason = reason;
  m.duration_ms = duration_ms;
  for (auto& s : m.streams) {
    s.file.reset();
    s.duration_ms = duration_ms;
    s.muted_spans_ms.clear();
  }
  m.transcript = {model::TranscriptState::None, 0};
  m.counts = {0, 0};
  return m;
}

inline void make_recording(const store::Store& store, const model::Manifest& m,
                           const std::optional<std::vector<int16_t>>& input,
                           const std::optional<std::vector<int16_t>>& output) {
  ASSERT_TRUE(store.create(m).has_value());
  const fs::path folder = store.folder_of(m.id);
  fs::create_directories(folder / "audio" / "live");
  if (input) brindor::testing::write_file(encode::live_pcm(folder, model::LiveStream::Input), pcm_bytes(*input));
  if (output) brindor::testing::write_file(encode::live_pcm(folder, model::LiveStream::Output), pcm_bytes(*output));
}

// The samples of a kept file the fake encoder wrote.
inline std::vector<int16_t> fake_kept_samples(const fs::path& m4a) {
  return samples_of(brindor::testing::read_file(m4a).substr(kFtypBox.size() + encode::kCafHeaderBytes));
}

}  // namespace brindor::recordings::testing
