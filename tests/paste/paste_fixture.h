#pragma once
// What the paste tests share: virtual time, a scripted paste chord, a main
// loop that holds its jobs, and a fixture with the sim desktop, a temporary
// home, fresh paste records, captured restore jobs and captured log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/paste.h"
#include "platform/platform.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_key_synth.h"
#include "platform/sim/sim_keyboard_layout.h"
#include "platform/sim/sim_pasteboard.h"
#include "platform/sim/sim_workspace.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::dictation::paste::testing {

using namespace std::chrono_literals;

// Time that moves only when slept through. A sleep runs, in time order, the
// actions scheduled inside it, each at its own instant.
class ScriptedTime final : public PasteTime {
 public:
  util::Instant now() const override;
  void sleep_for(std::chrono::nanoseconds d) const override;

  util::Instant origin() const { return origin_; }
  std::chrono::nanoseconds elapsed() const { return now() - origin_; }
  // Runs `action` once time reaches origin + offset.
  void at(std::chrono::nanoseconds offset, std::function<void()> action);
  size_t sleeps() const;

 private:
  const util::Instant origin_ = util::Instant(std::chrono::hours(1000));
  mutable std::mutex mu_;
  mutable util::Instant now_ = origin_;
  mutable std::multimap<util::Instant, std::function<void()>> actions_;
  mutable size_t sleeps_ = 0;
};

// The paste chord's counters as a test moves them.
class ScriptedChord {
 public:
  void press(util::Instant at);
  void release(util::Instant at);
  desktop::ChordStamps read() const;
  desktop::ChordStampReader reader() {
    return [this] { return read(); };
  }

 private:
  mutable std::mutex mu_;
  desktop::ChordStamps stamps_;
};

// A main loop that keeps posted jobs until the test runs them.
class HeldMainLoop final : public platform::MainLoop {
 public:
  int run() override { return 0; }
  bool post(std::function<void()> job) override;
  void quit(int) override {}
  bool is_main_thread() const override { return on_main; }
  bool is_running() const override { return true; }
  void run_held();
  size_t held() const;

  bool on_main = true;   // the paste's thread counts as the main thread
  bool refuse = false;   // post() answers false

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
};

class PasteTest : public ::testing::Test {
 protected:
  PasteTest();
  ~PasteTest() override;

  // A paster over the sim desktop with virtual time, the fixture's records,
  // the scripted chord and captured restores.
  Paster paster();
  // Runs the captured restore jobs in the order they were started.
  void run_restores();
  size_t pending_restores() const { return restores_.size(); }

  platform::sim::SimPasteboard& pasteboard() { return static_cast<platform::sim::SimPasteboard&>(*platform_->pasteboard); }
  platform::sim::SimKeySynth& keys() { return static_cast<platform::sim::SimKeySynth&>(*platform_->key_synth); }
  platform::sim::SimKeyboardLayout& layout() { return static_cast<platform::sim::SimKeyboardLayout&>(*platform_->keyboard_layout); }
  platform::sim::SimAccessibility& ax() { return static_cast<platform::sim::SimAccessibility&>(*platform_->accessibility); }
  platform::sim::SimWorkspace& workspace() { return static_cast<platform::sim::SimWorkspace&>(*platform_->workspace); }

  bool logged(std::string_view needle) const { return log_->contains(needle); }
  size_t count_logged(std::string_view needle) const;
  std::vector<std::string> messages() const { return log_->messages(); }

  brindor::testing::TempHome home_;
  std::shared_ptr<platform::Platform> platform_ = platform::Platform::make_sim();
  ScriptedTime time_;
  ScriptedChord chord_;
  HeldMainLoop main_loop_;
  PasteState state_;
  std::vector<std::function<void()>> restores_;
  std::shared_ptr<util::log::CaptureSink> log_ = std::make_shared<util::log::CaptureSink>();
};

// Sets MERLOW_PASTE_SINK for a scope.
class ScopedPasteSink {
 public:
  explicit ScopedPasteSink(const char* value);
  ~ScopedPasteSink();
};

// Initialises the folders and the settings store once per process.
void init_settings_store();

}  // namespace brindor::dictation::paste::testing
