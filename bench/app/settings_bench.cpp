// The settings getter: one secrets::load() with a full settings file, first
// with an in-memory keychain, then with one whose every read costs a
// Secret Service round trip (1 ms here; up to the 5 s wait for a slow one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
namespace secrets = brindor::core::secrets;

// Times secrets::load() against two keychains through one template, getter. Each run makes a
// temporary HOME, installs its keychain, fills the settings file through secrets::update, then
// loops on load alone. The environment variables and the installed keychain outlast the objects
// that set them, so order matters: home first, then keychain, then fill, and the keychain is
// uninstalled before it goes out of scope.
class RoundTripKeychain final : public brindor::platform::Keychain {
 public:
  std::expected<std::optional<std::string>, brindor::platform::KeychainError> read(std::string_view s,
                                                                                  std::string_view a) override {
    // Reads alone pay the delay; write and remove go straight through. sleep_for waits at least
    // the time asked, so a load that made 3 reads would take at least 3,000 us longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inner_.read(s, a);
  }
  std::expected<void, brindor::platform::KeychainError> write(std::string_view s, std::string_view a,
                                                              std::string_view v) override {
    return inner_.write(s, a, v);
  }
  std::expected<void, brindor::platform::KeychainError> remove(std::string_view s, std::string_view a) override {
    return inner_.remove(s, a);
  }

 private:
  brindor::platform::sim::SimKeychain inner_;
};

// A home with a settings file that sets a value in every table.
class Home {
 public:
  Home() {
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-settings-") + "XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so the pattern has to end in them and sit in a
    // writable string.
    dir_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    brindor::core::paths::init(std::string(brindor::core::bundle::kDeveloperId));
  }
  ~Home() { fs::remove_all(dir_); }
  void fill() {
    auto saved = secrets::update([](secrets::Secrets& d) -> secrets::ChangeResult {
      d.cohere.api_key = "sk-bench";
      d.hotkeys.recording = "OptionDouble";
      d.audio.input_device = "USB Audio Device";
      d.privacy.keep_history = false;
      d.ui.appearance = "dark";
      d.vocab.enabled_packs = {"medical", "legal", "software"};
      d.profile.display_name = "Bench User";
      d.onboarding.completed = true;
      return {};
    });
    // Without this stop a failed save would go unnoticed, and the loop would time a load of
    // settings that were never filled in.
    if (!saved) std::abort();
  }

 private:
  fs::path dir_;
};

template <class Keychain>
void getter(benchmark::State& state) {
  Home home;
  Keychain keychain;
  secrets::install_keychain(&keychain);
  home.fill();
  for (auto _ : state) benchmark::DoNotOptimize(secrets::load());
  secrets::install_keychain(nullptr);
}

void BM_SettingsGetter_InMemoryKeychain(benchmark::State& state) { getter<brindor::platform::sim::SimKeychain>(state); }
void BM_SettingsGetter_RoundTripKeychain(benchmark::State& state) { getter<RoundTripKeychain>(state); }

BENCHMARK(BM_SettingsGetter_InMemoryKeychain)->Unit(benchmark::kMicrosecond);
// A sleeping thread uses almost no CPU, so the round trips show in the Time column and hardly in
// the CPU column.
BENCHMARK(BM_SettingsGetter_RoundTripKeychain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
