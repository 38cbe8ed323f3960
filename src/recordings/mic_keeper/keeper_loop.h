#pragma once
// The keeper thread of one recording, "recordings-mic": it turns what the
// recording learns about input devices into keeper inputs, keeps the clocks
// the keeper has none of (trial listening windows, silence-watch and confirm
// windows, lookups spaced apart) and carries out the keeper's outputs.
//
//   auto thread = spawn_keeper(host, clock);   // right after the streams opened
//
// It waits on the channel up to its earliest deadline, so it costs nothing
// while idle, and ends once the keeper saw End and every trial open has
// answered and been closed.
//
// spawn_keeper starts the KeeperLoop; it reads the recording's channel (messages.h: every In plus MicLost,
// TrialDone, InputsChanged, InputsFound) on a Clock (MonotonicClock over the devices' now_ns; tests step the
// fake devices' clock), runs lookups on "recordings-lookup" spaced by Timing, keeps stuck devices with their
// kept rows and first-seen instants, and carries each output out through mic_keeper::Host (host.h): trial
// opens, close_later, the swap, the loss hand-over, tell_start/tell_state and the cues.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recordings/mic_keeper/host.h"
#include "recordings/mic_keeper/keeper.h"
#include "recordings/mic_keeper/messages.h"
#include "util/thread.h"

namespace brindor::recordings::mic_keeper {

inline constexpr uint64_t kNsPerMs = 1'000'000;

struct Timing {
  uint64_t trial_window_ns = 5'000 * kNsPerMs;
  uint64_t lookup_spacing_ns = 2'000 * kNsPerMs;
  uint64_t watch_window_ns = 1'000 * kNsPerMs;
  uint64_t confirm_window_ns = 500 * kNsPerMs;
  // An input first listed this shortly before a confirm began is new.
  uint64_t new_device_ns = 2'000 * kNsPerMs;
  uint64_t bluetooth_peak_trace_ns = 30'000 * kNsPerMs;
  uint64_t watch_peak_trace_ns = 15'000 * kNsPerMs;
};

// What one wait gave: a message, the channel's end, or the deadline.
struct Received {
  std::optional<Msg> msg;
  bool closed = false;
};

// The loop's time: the recording's monotonic clock and a wait on the
// channel until a deadline on that clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_ns() = 0;
  // None: wait without limit.
  virtual Received wait(Receiver& receiver, std::optional<uint64_t> deadline_ns) = 0;
};

// Over a monotonic source (the devices' `now_ns`); waits in real time.
class MonotonicClock final : public Clock {
 public:
  explicit MonotonicClock(std::function<uint64_t()> now) : now_(std::move(now)) {}
  uint64_t now_ns() override { return now_(); }
  Received wait(Receiver& receiver, std::optional<uint64_t> deadline_ns) override;

 private:
  std::function<uint64_t()> now_;
};

// Starts "recordings-mic" over the recording's receiving end. Nothing when
// the receiver was already taken; when the thread cannot start, the sender
// slot is emptied so every later message is dropped.
std::optional<util::JoinHandle> spawn_keeper(std::shared_ptr<Host> host, std::shared_ptr<Clock> clock,
                                             Timing timing = {});

// The loop itself, on the calling thread.
void keeper_loop(std::shared_ptr<Host> host, Clock& clock, Timing timing, Receiver receiver);

// The loop's state and steps; keeper_loop runs one.
class KeeperLoop {
 public:
  KeeperLoop(std::shared_ptr<Host> host, Clock& clock, Timing timing, Sender own);
  // Until the keeper ended with no trial left, or the channel closed.
  void run(Receiver& receiver);

 private:
  enum class WindowKind { Watch, Confirm };
  struct Window {
    uint64_t deadline = 0;
    uint64_t start = 0;
    uint64_t open = 0;
    uint64_t first_start = 0;
    WindowKind kind = WindowKind::Watch;
    bool waited = false;     // extended for a lookup that has not answered yet
    bool extended = false;   // a window waits for a lookup once
    uint64_t generation = 0;
  };
  struct Timer {
    uint64_t deadline = 0;
    uint64_t open = 0;
  };
  struct StuckDevice {
    std::string name;
    uint32_t device_id = 0;
  };

  std::optional<uint64_t> earliest_deadline() const;
  bool done() const;
  void on_timeout();
  void finish_window(Window window);  // a copy: its outputs may replace the window
  void handle(Msg msg);
  void handle_in(In in);
  void on_trial_done(TrialDone done);
  void on_inputs_changed();
  void on_inputs_found(std::vector<model::InputRow> rows);
  void start_lookup();
  void process_listing(std::vector<model::InputRow> rows);
  void hand_over_losses(const std::vector<Out>& outs, uint64_t first_start);
  void feed(In in);
  void act(const std::vector<Out>& outs);
  void act_open(const Open& open);
  void act_swap(uint64_t open);
  void act_close(uint64_t open);
  void act_loss_stands();
  void act_never_connected(const std::optional<std::string>& name);
  void act_watch(uint64_t open);
  void act_confirm(uint64_t open);
  void drop_timers(uint64_t open);
  std::optional<model::InputRow> row_named(const std::string& name);

  std::shared_ptr<Host> host_;
  Clock& clock_;
  const Timing timing_;
  Sender own_;
  Keeper keeper_;
  std::vector<Timer> trial_timers_;
  std::optional<Window> window_;
  uint64_t window_generation_ = 0;
  std::map<uint64_t, uint32_t> pending_opens_;
  std::map<uint64_t, Device> opened_trials_;
  std::vector<StuckDevice> stuck_devices_;
  std::map<std::string, std::optional<uint64_t>> first_seen_;
  std::optional<uint64_t> lookup_start_;
  bool lookup_again_ = false;
  std::optional<Lost> loss_reason_;
  // Per list of outputs: a swap refused at the end leaves out the cues after it.
  bool leave_out_cues_ = false;
  std::optional<std::string> swapped_from_;
};

}  // namespace brindor::recordings::mic_keeper
