/*
 * Checks how a dictation's performance sample is assembled from the stop latency, the clip's
 * figures, a memory sampler and the model key in the settings. Each table case edits a complete
 * set of inputs and a complete expected sample, so it states just the difference. The fake sampler
 * returns fixed figures and records the window it was asked for, which lets the cases check both
 * sides of that call. The settings are kept under a temporary HOME, while the simulated keychain
 * is shared by the whole process. A separate test covers the functions that limit model keys and
 * download sources to known forms.
 */
#include "telemetry/perf_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "support/temp_home.h"

namespace brindor::telemetry {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

// Hands out the figures it was given and keeps the windows it was asked for.
class FakeMemorySampler final : public MemorySampler {
 public:
  explicit FakeMemorySampler(std::optional<MemoryFigures> figures) : figures_(std::move(figures)) {}
  std::optional<MemoryFigures> take_memory(MemoryWindow window) override {
    // Kept in a list, not a single value, so that a second request for memory figures would fail
    // the comparison too.
    windows.push_back(window.count());
    return figures_;
  }
  std::vector<uint64_t> windows;

 private:
  std::optional<MemoryFigures> figures_;
};

// Complete inputs, filled by position, so the order of the values matters. They agree with
// base_sample(): 2000 ms of audio becomes 2.0 s and 180.0 ms of backend time becomes 180.
struct Given {
  trace::StopLatency latency{12, 3, 40, 610, 25, 650, 700};
  ClipFigures clip{2000, 12, true, "resident", "normal", 180.0, "fr"};
  std::optional<MemoryFigures> memory = MemoryFigures{300, 280, 1500, 1400, 5};
};

PerfSample base_sample() {
  PerfSample s;
  s.model_state = "resident";
  s.memory_pressure = "normal";
  s.model_key = "base.en";
  s.language_setting = "fr";
  s.backend_ms = 180;
  s.audio_stop_ms = 12;
  s.prepare_ms = 3;
  s.ready_wait_ms = 40;
  s.transcribe_wall_ms = 610;
  s.text_to_paste_ms = 25;
  s.stop_to_outcome_ms = 650;
  s.stop_to_paste_ms = 700;
  s.app_footprint_peak_mb = 300;
  s.app_footprint_mean_mb = 280;
  s.sidecar_footprint_peak_mb = 1500;
  s.sidecar_footprint_mean_mb = 1400;
  s.footprint_samples = 5;
  s.audio_s = 2.0f;
  s.chars = 12;
  return s;
}

struct SampleCase {
  std::string name;
  std::function<void(Given&)> given;
  std::function<void(PerfSample&)> expected;  // the change from base_sample()
  // The memory window expected: the clip's length plus the time from stop to outcome, here 2000 +
  // 650 = 2650. Without an outcome it is 2000, with a clip of 1234 ms it is 1884, and a sum past
  // 64 bits stays at the maximum.
  uint64_t window_ms;
};

std::vector<SampleCase> sample_cases() {
  const auto none = [](PerfSample&) {};
  // Two rules meet in this table. A backend time that is NaN, negative, infinite or not known is
  // left out, whereas a finite one that is merely too large is capped at the 32-bit maximum.
  return {
      {"every figure", [](Given&) {}, none, 2650},
      {"NaN backend time", [](Given& g) { g.clip.backend_ms = std::nan(""); },
       [](PerfSample& s) { s.backend_ms.reset(); }, 2650},
      {"negative backend time", [](Given& g) { g.clip.backend_ms = -5; }, [](PerfSample& s) { s.backend_ms.reset(); },
       2650},
      {"unknown backend time", [](Given& g) { g.clip.backend_known = false; },
       [](PerfSample& s) { s.backend_ms.reset(); }, 2650},
      {"half rounds away from zero", [](Given& g) { g.clip.backend_ms = 12.5; },
       [](PerfSample& s) { s.backend_ms = 13; }, 2650},
      {"huge backend time is capped", [](Given& g) { g.clip.backend_ms = 5'000'000'000.0; },
       [](PerfSample& s) { s.backend_ms = kU32Max; }, 2650},
      {"infinite backend time", [](Given& g) { g.clip.backend_ms = INFINITY; },
       [](PerfSample& s) { s.backend_ms.reset(); }, 2650},
      {"no outcome_ready span", [](Given& g) { g.latency.stop_to_outcome_ms.reset(); },
       [](PerfSample& s) { s.stop_to_outcome_ms.reset(); }, 2000},
      {"window saturates", [](Given& g) { g.clip.audio_ms = kU64Max; },
       [](PerfSample& s) { s.audio_s = static_cast<float>(kU64Max) / 1000.0f; }, kU64Max},
      {"intervals are capped", [](Given& g) { g.latency.stop_to_paste_ms = 5'000'000'000; },
       [](PerfSample& s) { s.stop_to_paste_ms = kU32Max; }, 2650},
      {"no model state", [](Given& g) { g.clip.model_state.reset(); }, [](PerfSample& s) { s.model_state = "unknown"; },
       2650},
      {"audio seconds as a 32-bit float", [](Given& g) { g.clip.audio_ms = 1234; },
       [](PerfSample& s) { s.audio_s = 1.234f; }, 1884},
      {"no memory figures", [](Given& g) { g.memory.reset(); },
       [](PerfSample& s) {
         // Without figures the fields are absent, not 0, which would read as a measured footprint
         // of nothing.
         s.app_footprint_peak_mb.reset();
         s.app_footprint_mean_mb.reset();
         s.sidecar_footprint_peak_mb.reset();
         s.sidecar_footprint_mean_mb.reset();
         s.footprint_samples.reset();
       },
       2650},
      {"no readings counted", [](Given& g) { g.memory = MemoryFigures{std::nullopt, std::nullopt, 900, 800, 0}; },
       [](PerfSample& s) {
         // Each figure stands on its own: the sidecar's values are kept while the app's are
         // missing. A count of 0 is left out.
         s.app_footprint_peak_mb.reset();
         s.app_footprint_mean_mb.reset();
         s.sidecar_footprint_peak_mb = 900;
         s.sidecar_footprint_mean_mb = 800;
         s.footprint_samples.reset();
       },
       2650},
  };
}

// The settings file lives under the temporary HOME; the identifier is fixed once per process.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because it is installed by pointer and has to outlive each test of the fixture.
    static platform::sim::SimKeychain keychain;
    // Runs again for each test, with the same identifier every time.
    core::paths::init(std::string(core::bundle::kDeveloperId));
    core::secrets::install_keychain(&keychain);
  }
  // Built before SetUp runs, so HOME already points to the temporary directory when the paths are
  // set.
  testing::TempHome home;
};

void choose_model(const std::string& key) {
  // A failed update ends this helper alone, and the calling test goes on.
  ASSERT_TRUE(core::secrets::update([&](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
    d.model.key = key;
    return {};
  }));
}

TEST_F(SettingsTest, SampleIsBuiltFromTheClipTheTraceAndTheMemorySampler) {
  choose_model("base.en");
  for (const auto& c : sample_cases()) {
    SCOPED_TRACE(c.name);
    Given given;
    // The edit comes before the sampler is built, because the sampler takes its figures from the
    // edited set.
    c.given(given);
    FakeMemorySampler memory(given.memory);
    PerfSample expected = base_sample();
    c.expected(expected);
    EXPECT_EQ(telemetry_perf_sample(given.latency, given.clip, memory), expected);
    // Exactly one request, with exactly this window.
    EXPECT_EQ(memory.windows, std::vector<uint64_t>{c.window_ms});
  }
}

TEST_F(SettingsTest, SampleReadsTheModelKeyWhenItIsBuilt) {
  NoMemorySampler memory;
  // Nothing has been chosen under this fresh HOME, so the key is empty. The same call after
  // choose_model gives the new key, which rules out a key remembered from the first call.
  EXPECT_EQ(telemetry_perf_sample({}, {}, memory).model_key, "");
  choose_model("small.en");
  EXPECT_EQ(telemetry_perf_sample({}, {}, memory).model_key, "small.en");
}

TEST(Bounding, ModelKeysAndDownloadSources) {
  // Lower-case letters, digits, dots, dashes and underscores pass. A capital, a blank, a dot at
  // either end or two dots in a row turns the whole key into "unknown", as do an empty key and one
  // of 81 characters; 80 still pass.
  const struct {
    std::string key;
    std::string bounded;
  } keys[] = {
      {"base.en-q5_1", "base.en-q5_1"},
      {"a-b_c.9", "a-b_c.9"},
      {"Base.en", "unknown"},
      {".base", "unknown"},
      {"base.", "unknown"},
      {"base..en", "unknown"},
      {"base en", "unknown"},
      {"", "unknown"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), "unknown"},
  };
  for (const auto& k : keys) EXPECT_EQ(bounded_model_key(k.key), k.bounded) << k.key;

  // Sources must match exactly: a capital or a trailing blank is enough to give "none".
  const struct {
    std::string source;
    std::string bounded;
  } sources[] = {
      {"mixed", "mixed"}, {"bundle", "bundle"}, {"corvale", "corvale"}, {"huggingface", "huggingface"},
      {"bundle_copy", "bundle_copy"}, {"Bundle", "none"}, {"none", "none"}, {"", "none"}, {"bundle ", "none"},
  };
  for (const auto& s : sources) EXPECT_EQ(bounded_download_source(s.source), s.bounded) << s.source;
}

}  // namespace
}  // namespace brindor::telemetry
