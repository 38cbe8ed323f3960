/*
 * Lets a test drive the keeper thread and watch it from outside. The test posts messages into a
 * bounded channel owned by KeeperHost; the keeper reads them through SteppedClock and calls back
 * into the host, which answers from fields the test has set. Trials answer through a copy of the
 * sender, so their results arrive in the same channel as the test's messages. Test, keeper and
 * trial threads share the host's fields under one mutex. The fake devices must outlive the clock
 * and the host, which hold references to them, and trial threads must be joined before the host is
 * destroyed.
 */
#pragma once
// The keeper loop's world in tests: a clock stepped by hand (the fake
// devices' own), and a host whose device side is `FakeDevices` (trial opens
// on "recordings-trial" threads that send SoundSeen on the first non-zero
// sample, lookups through `list_inputs`) and whose recording side records
// every call as a line the test reads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fake_devices.h"
#include "recordings/events/events.h"
#include "recordings/mic_keeper/keeper_loop.h"
#include "support/eventually.h"
#include "util/thread.h"

namespace brindor::recordings::testing {

namespace keeper = mic_keeper;

// Waits on the channel in short real slices and times out once the fake
// devices' clock, stepped by the test, passes the deadline.
class SteppedClock final : public keeper::Clock {
 public:
  explicit SteppedClock(FakeDevices& devices) : devices_(devices) {}
  uint64_t now_ns() override { return devices_.now_ns(); }
  // Gives a message, a closed channel or, with neither set, a passed deadline. The channel is read
  // first, so a message already queued is taken even when the deadline has passed.
  keeper::Received wait(keeper::Receiver& receiver, std::optional<uint64_t> deadline_ns) override {
    while (true) {
      // Stepping the fake clock does not wake the channel, so the wait is cut into 1 ms slices and
      // the clock is read again after each empty one.
      auto [msg, error] = receiver.recv_for(std::chrono::milliseconds(1));
      if (msg) {
        // Cleared before the marker is counted. A test that sees the new count can then not
        // mistake an idle flag left from before the marker for the loop having finished.
        idle_.store(false);
        if (is_marker(*msg)) markers_.fetch_add(1);
        return {std::move(msg), false};
      }
      if (error == util::RecvError::Closed) return {std::nullopt, true};
      // A deadline equal to the current time counts as passed, so a test may step by exactly the
      // length of a window.
      if (deadline_ns && now_ns() >= *deadline_ns) {
        idle_.store(false);
        return {};
      }
      idle_.store(true);
    }
  }
  // The loop waits with nothing to read and no deadline passed.
  bool idle() const { return idle_.load(); }
  // A message that changes nothing, so a test knows when all before it were handled.
  static keeper::Msg marker() { return keeper::In{keeper::SoundSeen{kMarkerOpen}}; }
  uint64_t markers() const { return markers_.load(); }

 private:
  FakeDevices& devices_;
  std::atomic<bool> idle_{false};
  std::atomic<uint64_t> markers_{0};

  // Must differ from the open numbers a test uses, or a real SoundSeen would be counted as a
  // marker.
  static constexpr uint64_t kMarkerOpen = 0xfeed;
  static bool is_marker(const keeper::Msg& msg) {
    const auto* in = std::get_if<keeper::In>(&msg);
    const auto* seen = in ? std::get_if<keeper::SoundSeen>(in) : nullptr;
    return seen && seen->open == kMarkerOpen;
  }
};

using brindor::testing::eventually;

class KeeperHost final : public keeper::Host {
 public:
  explicit KeeperHost(FakeDevices& devices) : devices_(devices) {
    auto [sender, receiver] = util::make_bounded<keeper::Msg>(64);
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }

  // ---- what the test does ----
  bool post(keeper::Msg msg) {
    std::lock_guard lock(mu_);
    // try_send answers with an error when it refuses a message, so the result is true only if the
    // message was queued. A dropped sender gives false as well.
    return sender_ && !sender_->try_send(std::move(msg));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool saw(const std::string& line) const {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Matches the start of a line: "swap" counts "swap 5" and also "swap refused 5". Use saw() for
  // one exact line.
  size_t count_of(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  // Sets what the host reports and tells the keeper nothing; a test posts MicInUse for that.
  void set_mic(std::string name, uint64_t open) {
    std::lock_guard lock(mu_);
    mic_in_use_ = std::move(name);
    current_open_ = open;
  }
  void set_waiting(bool waiting) {
    std::lock_guard lock(mu_);
    waiting_ = waiting;
  }
  void set_ending(bool ending) {
    std::lock_guard lock(mu_);
    ending_ = ending;
  }
  void set_never_connected_ends(bool ends) {
    std::lock_guard lock(mu_);
    never_connected_ends_ = ends;
  }
  void set_meters(keeper::WindowMeters meters) {
    std::lock_guard lock(mu_);
    meters_ = meters;
  }
  void set_table(std::vector<model::InputRow> rows) {
    std::lock_guard lock(mu_);
    table_ = std::move(rows);
  }
  std::optional<std::string> mic_in_use() const {
    std::lock_guard lock(mu_);
    return mic_in_use_;
  }
  // Lookups and trial opens of these names wait until released.
  void hold_lookups() {
    std::lock_guard lock(mu_);
    lookups_held_ = true;
  }
  void release_lookup() {
    {
      std::lock_guard lock(mu_);
      // Permits are counted, so one given before a lookup starts is kept for it. Each lets one
      // lookup through while the hold itself stays on.
      ++lookup_permits_;
    }
    // Lookups and held trials wait on this one condition variable for different things, so waking
    // a single thread could wake the wrong one.
    cv_.notify_all();
  }
  size_t lookups() const {
    std::lock_guard lock(mu_);
    return lookups_.size();
  }
  std::vector<std::vector<uint32_t>> lookup_leave_outs() const {
    std::lock_guard lock(mu_);
    return lookups_;
  }
  void hold_trials_of(std::string name) {
    std::lock_guard lock(mu_);
    held_trials_.insert(std::move(name));
  }
  void release_trials() {
    {
      std::lock_guard lock(mu_);
      held_trials_.clear();
    }
    cv_.notify_all();
  }
  void set_events_app(const events::AppSlot* app) {
    std::lock_guard lock(mu_);
    app_ = app;
  }

  // ---- the channel ----
  std::optional<keeper::Receiver> take_receiver() override {
    std::lock_guard lock(mu_);
    if (!receiver_) return std::nullopt;
    auto taken = std::move(receiver_);
    // A moved-from optional still holds a value. Without the reset a second call would hand out an
    // emptied receiver instead of nullopt.
    receiver_.reset();
    return taken;
  }
  std::optional<keeper::Sender> clone_sender() override {
    std::lock_guard lock(mu_);
    return sender_;
  }
  void drop_sender() override {
    std::lock_guard lock(mu_);
    sender_.reset();
  }

  // ---- devices ----
  std::vector<model::InputRow> list_inputs(const std::vector<uint32_t>& leave_out) override {
    {
      std::unique_lock lock(mu_);
      // Recorded before the wait, so a test can see that a held lookup has begun and what it was
      // told to leave out.
      lookups_.push_back(leave_out);
      cv_.wait(lock, [&] { return !lookups_held_ || lookup_permits_ > 0; });
      // The wait ended with a permit in hand if lookups are still held, so the unsigned count
      // cannot wrap below zero.
      if (lookups_held_) --lookup_permits_;
    }
    auto rows = devices_.list_inputs(leave_out);
    std::lock_guard lock(mu_);
    ++lookups_returned_;
    return rows;
  }
  bool lookups_returned() const {
    std::lock_guard lock(mu_);
    // Also true when no lookup was begun, as both counts are then 0.
    return lookups_returned_ == lookups_.size();
  }
  bool begin_trial(uint64_t open, const model::InputRow& row, keeper::Sender answers) override {
    // The row and the sender are copied because the thread outlives this call. The host is
    // captured as a bare pointer, hence the need for join_trials().
    auto body = [this, open, row, answers] {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !held_trials_.contains(row.name); });
      }
      open_trial(open, row, answers);
    };
    auto thread = util::spawn_named("recordings-trial", std::move(body));
    if (!thread) return false;
    std::lock_guard lock(mu_);
    trials_.push_back(std::move(*thread));
    return true;
  }
  void close_later(keeper::Device device) override {
    if (device.armed) device.armed->store(false);
    // Dropping the last reference writes the closed line, which takes mu_, so this must run
    // without the lock.
    device.handle.reset();
  }
  void join_trials() {
    std::vector<util::JoinHandle> trials;
    {
      std::lock_guard lock(mu_);
      // The threads are moved out under the lock and joined after it is released. A trial needs
      // mu_ to finish, so joining while holding it would deadlock.
      trials.swap(trials_);
    }
    for (auto& t : trials) t.join();
  }

  // ---- the recording ----
  std::vector<model::InputRow> input_table() override {
    std::lock_guard lock(mu_);
    return table_;
  }
  bool replace_input_table(std::vector<model::InputRow> rows) override {
    std::lock_guard lock(mu_);
    // Compared before the table is overwritten; the same rows in another order count as a change.
    const bool changed = rows != table_;
    table_ = std::move(rows);
    return changed;
  }
  keeper::SwapOutcome swap_in(uint64_t open, keeper::Device device) override {
    std::lock_guard lock(mu_);
    // A refusal hands the new device back and leaves the current one in place.
    if (ending_) {
      lines_.push_back(fmt::format("swap refused {}", open));
      return keeper::Refused{std::move(device)};
    }
    lines_.push_back(fmt::format("swap {}", open));
    current_open_ = open;
    // The replaced device goes to the caller and is not destroyed here, where its closed line
    // would wait for the mutex already held. The first swap returns an empty optional, because
    // set_mic() stores a name and a number but no device.
    auto previous = std::exchange(mic_device_, std::move(device));
    return keeper::Swapped{std::move(previous)};
  }
  std::optional<std::string> set_mic_in_use(std::optional<std::string> name) override {
    std::lock_guard lock(mu_);
    return std::exchange(mic_in_use_, std::move(name));
  }
  void clear_mic_given_up() override {}
  uint64_t current_mic_open() override {
    std::lock_guard lock(mu_);
    return current_open_;
  }
  // Clearing the value is written as "given up open 0".
  void set_given_up_open(std::optional<uint64_t> open) override { line(fmt::format("given up open {}", open.value_or(0))); }
  void set_ignored_open(std::optional<uint64_t> open) override { line(fmt::format("ignored open {}", open.value_or(0))); }
  keeper::WindowMeters meters() override {
    std::lock_guard lock(mu_);
    return meters_;
  }
  void reset_window_meters() override {}
  void trace_peaks_until(uint64_t) override {}
  bool tracing() override { return false; }
  void dev_trace(std::string_view text) override { line(fmt::format("trace {}", text)); }

  // ---- answers, losses and cues ----
  bool tell_start(bool connected) override {
    std::lock_guard lock(mu_);
    // A waiting start is answered once: the flag is cleared with the answer, and later calls
    // return false and write nothing.
    if (!waiting_) return false;
    waiting_ = false;
    lines_.push_back(connected ? "start connected" : "start not connected");
    return true;
  }
  void tell_state() override { line("state"); }
  // As the recording's loss handling does when a replacement is sought.
  void lose_mic_from(uint64_t open, keeper::Lost reason, bool record, uint64_t at_ns) override {
    // line() and post() each take the mutex, so it must not be held here. The record flag and the
    // time end up in the line only; the message carries the open and the reason.
    line(fmt::format("lose mic {} {} record {} at {}", open, system_audio::lost_word(reason), record, at_ns));
    post(keeper::MicLost{open, reason, true});
  }
  void lose_input_at(keeper::Lost reason, uint64_t) override {
    line(fmt::format("lose input {}", system_audio::lost_word(reason)));
  }
  bool mark_never_connected(uint64_t) override {
    // Written before the lock is taken, since line() locks the same non-recursive mutex.
    line("never connected marked");
    std::lock_guard lock(mu_);
    return never_connected_ends_;
  }
  void end_for_device_lost() override { line("end device_lost"); }
  void cue(std::string_view kind, std::optional<std::string> device) override {
    line(fmt::format("cue {} {}", kind, device.value_or("-")));
    // The pointer is copied under the lock and used after it, so the mutex is not held while the
    // event is sent. The slot must live as long as cues can come.
    const events::AppSlot* app = nullptr;
    {
      std::lock_guard lock(mu_);
      app = app_;
    }
    if (app) events::hud_cue_through(*app, kind, std::move(device));
  }

 private:
  void line(std::string text) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(text));
  }

  // Runs on the trial thread. The sink may hear sound before the open has been reported, so
  // SoundSeen can reach the keeper ahead of TrialDone.
  void open_trial(uint64_t open, const model::InputRow& row, const keeper::Sender& answers) {
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto heard = std::make_shared<std::atomic<bool>>(false);
    capture::AudioSink sink = [answers, heard, open](uint64_t, std::span<const int16_t> pcm) {
      if (heard->load()) return;
      // Also returns for an empty buffer, for which none_of is true.
      if (std::none_of(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; })) return;
      // The exchange lets one caller through even if two buffers with sound arrive at once, so an
      // open reports its sound a single time.
      if (!heard->exchange(true)) (void)answers.try_send(keeper::In{keeper::SoundSeen{open}});
    };
    auto opened = devices_.open(capture::OpenRequest{row, model::LiveStream::Input}, std::move(sink), [](keeper::Lost) {});
    keeper::TrialDone done{open, keeper::TrialFailure{}};
    if (opened) {
      armed->store(true);
      // A shared_ptr made with a deleter runs it even for a null pointer. It serves as a hook
      // here: when the last copy of the device goes, the inner handle is dropped and the closed
      // line is written.
      auto handle = std::shared_ptr<void>(nullptr, [this, open, inner = opened->handle](void*) mutable {
        inner.reset();
        line(fmt::format("closed {}", open));
      });
      done.outcome = keeper::Device{armed, std::move(handle)};
    } else {
      // Tells an open that ran into its deadline from other failures and names the device, so the
      // keeper can leave it out of later lookups.
      done.outcome = keeper::TrialFailure{opened.error().kind == capture::OpenError::Kind::Deadline, row.device_id};
    }
    (void)answers.try_send(std::move(done));  // a refused answer destroys the device here
  }

  FakeDevices& devices_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<keeper::Sender> sender_;
  std::optional<keeper::Receiver> receiver_;
  std::vector<std::string> lines_;
  std::vector<model::InputRow> table_;
  std::optional<std::string> mic_in_use_;
  uint64_t current_open_ = 0;
  // Declared after mu_ and lines_, so it is destroyed before them; closing this device still
  // writes a line through both.
  std::optional<keeper::Device> mic_device_;
  keeper::WindowMeters meters_;
  bool waiting_ = false;
  bool ending_ = false;
  bool never_connected_ends_ = false;
  bool lookups_held_ = false;
  size_t lookup_permits_ = 0;
  size_t lookups_returned_ = 0;
  std::vector<std::vector<uint32_t>> lookups_;
  std::set<std::string> held_trials_;
  std::vector<util::JoinHandle> trials_;
  const events::AppSlot* app_ = nullptr;
};

}  // namespace brindor::recordings::testing
