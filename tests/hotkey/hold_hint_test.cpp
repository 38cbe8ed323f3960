#include "hotkey/hold_hint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include "hotkey/record_hold.h"

namespace brindor::hotkey::hold_hint {
namespace {

using namespace std::chrono_literals;

Instant at(int ms) { return Instant{} + std::chrono::milliseconds(ms); }

class RecordingShower final : public Shower {
 public:
  void act(bool end) override {
    std::lock_guard lock(mu);
    acts += end ? 'E' : 'H';
  }
  std::string seen() {
    std::lock_guard lock(mu);
    return acts;
  }
  std::mutex mu;
  std::string acts;
};

// The hint's loop on a thread of the test, with a clock the test steps.
struct Loop {
  Loop() {
    auto [t, r] = util::make_bounded<Signal>(kChannelCapacity);
    tx = t;
    thread = std::thread([this, rx = std::make_shared<util::Receiver<Signal>>(std::move(r))] {
      HintState state;
      run(*rx, state, shower, [this] { return at(now_ms.load()); });
    });
  }
  ~Loop() { close(); }
  void close() {
    tx.reset();
    if (thread.joinable()) thread.join();
  }
  // Moves the clock, then sends; the loop sees the signal at that instant.
  void send_at(int ms, const Signal& s) {
    now_ms = ms;
    (void)tx.send(s);
  }

  std::atomic<int> now_ms{0};
  util::Sender<Signal> tx;
  RecordingShower shower;
  std::thread thread;
};

// A step moves the clock, then sends its signal, or with none lets the loop
// run at that instant until it has waited out any deadline.
struct Step {
  int ms;
  std::optional<Signal> signal;
};

struct Case {
  std::string_view name;
  std::vector<Step> steps;
  std::string_view acts;  // 'H' hold_hint, 'E' hold_hint_end
};

TEST(HoldHint, ShowsAfterHalfASecondAndEndsOnRelease) {
  const Case cases[] = {
      {"release at 400 ms shows nothing", {{0, Pressed{at(0)}}, {400, std::nullopt}, {400, End{}}}, ""},
      {"release at 700 ms shows and ends", {{0, Pressed{at(0)}}, {700, std::nullopt}, {700, End{}}}, "HE"},
      {"a second press restarts the wait",
       {{0, Pressed{at(0)}}, {300, Pressed{at(300)}}, {600, std::nullopt}, {600, End{}}},
       ""},
      {"a hint shows once per press",
       {{0, Pressed{at(0)}}, {800, std::nullopt}, {800, Pressed{at(800)}}, {2000, std::nullopt}},
       "H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Loop loop;
    for (const auto& step : c.steps) {
      if (step.signal) {
        loop.send_at(step.ms, *step.signal);
        continue;
      }
      loop.now_ms = step.ms;
      std::this_thread::sleep_for(600ms);  // longer than any wait the loop computes
    }
    loop.close();
    EXPECT_EQ(loop.shower.seen(), c.acts);
  }
}

TEST(HoldHint, SignalsWithoutAThreadAreDropped) {
  HoldHint hint;
  EXPECT_FALSE(hint.running());
  hint.offer(End{});  // nothing to reach, nothing happens
}

TEST(RecordHold, TwoWindowsHoldingUntilBothClearOrClose) {
  record_hold::Holds holds;
  holds.set("settings", true);
  holds.set("setup", true);
  holds.set("settings", true);
  EXPECT_EQ(holds.count(), 2u);
  holds.set("settings", false);
  EXPECT_EQ(holds.count(), 1u);
  record_hold::on_window_event(holds, "setup", shell::WindowEvent::focus_changed(false));
  EXPECT_EQ(holds.count(), 1u);
  record_hold::on_window_event(holds, "setup", shell::WindowEvent::destroyed());
  EXPECT_EQ(holds.count(), 0u);
}

}  // namespace
}  // namespace brindor::hotkey::hold_hint
