/*
 * Supplies the doubles behind the paste tests: a clock that moves when slept through, hand-stamped
 * chord counters, a main loop that holds its jobs, and a fixture that wires them into a Paster. A
 * paste and its restore job sleep on the same clock, so an action scheduled with at() fires on the
 * sleeping thread, in the middle of the code under test. Restore jobs pile up in the fixture until
 * run_restores(). The clock, the chord and the loop each guard their state with their own mutex.
 */
#include "paste_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"

namespace brindor::dictation::paste::testing {

util::Instant ScriptedTime::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ScriptedTime::sleep_for(std::chrono::nanoseconds d) const {
  std::unique_lock lock(mu_);
  ++sleeps_;
  const auto until = now_ + std::max(d, std::chrono::nanoseconds(0));
  while (!actions_.empty() && actions_.begin()->first <= until) {
    // The action leaves the map and the lock is dropped before it runs, so it may call now() or
    // at() itself.
    auto node = actions_.extract(actions_.begin());
    // An action scheduled for an instant already past must not turn the clock back.
    now_ = std::max(now_, node.key());
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
  now_ = until;
}

void ScriptedTime::at(std::chrono::nanoseconds offset, std::function<void()> action) {
  std::lock_guard lock(mu_);
  actions_.emplace(origin_ + offset, std::move(action));
}

size_t ScriptedTime::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

void ScriptedChord::press(util::Instant at) {
  std::lock_guard lock(mu_);
  ++stamps_.presses;
  stamps_.last_press = at;
}

void ScriptedChord::release(util::Instant at) {
  std::lock_guard lock(mu_);
  stamps_.released_press = stamps_.presses;
  stamps_.last_release = at;
}

desktop::ChordStamps ScriptedChord::read() const {
  std::lock_guard lock(mu_);
  return stamps_;
}

bool HeldMainLoop::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (refuse) return false;
  jobs_.push_back(std::move(job));
  return true;
}

void HeldMainLoop::run_held() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mu_);
    // Jobs run unlocked, and one posted meanwhile waits for the next run_held().
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
}

size_t HeldMainLoop::held() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void init_settings_store() {
  // Static, because the installed pointer outlives any single test.
  static platform::sim::SimKeychain keychain;
  core::paths::init(std::string(core::bundle::kDeveloperId));
  core::secrets::install_keychain(&keychain);
}

PasteTest::PasteTest() {
  init_settings_store();
  util::log::install({log_});
  util::log::set_max_level(util::log::Level::Debug);
}

PasteTest::~PasteTest() {
  util::log::install({});
  util::log::set_max_level(util::log::Level::Info);
}

Paster PasteTest::paster() {
  PasteDeps d = PasteDeps::from_platform(platform_);
  d.main_loop = &main_loop_;
  d.time = &time_;
  d.state = &state_;
  d.chord_stamps = chord_.reader();
  d.start_restore = [this](std::function<void()> job) { restores_.push_back(std::move(job)); };
  return Paster(std::move(d));
}

void PasteTest::run_restores() {
  // A restore started by a running job lands in restores_ for the next call.
  auto jobs = std::move(restores_);
  restores_.clear();
  for (auto& job : jobs) job();
}

size_t PasteTest::count_logged(std::string_view needle) const {
  const auto all = log_->messages();
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(needle) != std::string::npos; }));
}

ScopedPasteSink::ScopedPasteSink(const char* value) { ::setenv("MERLOW_PASTE_SINK", value, 1); }
ScopedPasteSink::~ScopedPasteSink() { ::unsetenv("MERLOW_PASTE_SINK"); }

}  // namespace brindor::dictation::paste::testing
