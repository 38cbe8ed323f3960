// The guard's live pass against scripted slots, reads and acts with a
// manual clock: the scenarios a user's log must let an engineer rebuild.
#include "hotkey/tap_passes.h"

#include <gtest/gtest.h>

#include <functional>

#include "util/log.h"

namespace brindor::hotkey::tap_passes {
namespace {

using namespace std::chrono_literals;
using tap_guard::TapAction;

// Gives a slot something to point at. Whether a port is enabled is answered by World::port_on, and
// post() accepts work without running it, so a posted enable takes effect when Rig::serve() plays
// its part.
class NullPort final : public platform::TapPort {
 public:
  void enable(bool) override {}
  bool is_enabled() const override { return false; }
  void invalidate() override {}
  void run() override {}
  void stop() override {}
  bool post(std::function<void()>) override { return true; }
};

// The desktop the pass sees: trust, the ports, and what the guard asked of them.
struct World final : PassReads, tap_guard::GuardIo {
  bool trust = true;
  bool secure = false;
  bool probe_passes = true;
  // When false, a Disable reports failure and the port goes on reading enabled, which is what
  // pushes the guard on to Remove.
  bool disable_takes = true;
  // Indexed like Rig::slots: 0 is the hotkey tap, 1 the click tap.
  std::array<bool, 2> port_on{false, false};
  std::vector<std::pair<size_t, TapAction>> acts;
  int probes = 0;
  // What each call to the desktop costs, on the rig's clock.
  util::ManualClock* clock = nullptr;
  std::chrono::milliseconds read_cost{0};
  std::chrono::milliseconds apply_cost{0};
  std::chrono::milliseconds probe_cost{0};

  // Moves the clock in the middle of a pass, so the guard measures the scripted cost as if the
  // call had really taken that long.
  void spend(std::chrono::milliseconds d) {
    if (clock) clock->advance(d);
  }
  bool trusted() override { return trust; }
  bool port_enabled(size_t i) override {
    spend(read_cost);
    return port_on[i];
  }
  bool secure_input() override { return secure; }
  bool listen_access() override { return true; }
  // Enable is recorded but leaves port_on alone, because the switch-on happens later on the tap's
  // own loop. A test that wants the port on has to call Rig::serve().
  bool apply(size_t i, TapAction a) override {
    spend(apply_cost);
    acts.emplace_back(i, a);
    if (a == TapAction::Disable) {
      if (disable_takes) port_on[i] = false;
      return disable_takes;
    }
    // Remove turns the port off even when disable_takes is false, so tearing down works where
    // disabling did not.
    if (a == TapAction::Remove) port_on[i] = false;
    return true;
  }
  bool probe() override {
    spend(probe_cost);
    ++probes;
    return probe_passes;
  }
};

// Member order matters: live and epoch are initialised from clock, so clock has to be declared
// before them.
struct Rig {
  util::ManualClock clock;
  World world;
  std::array<tap_guard::TapSlot, 2> slots;
  NullPort port;
  std::atomic<bool> changed{false};
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  LivePass live{clock, 2000ms};
  Instant epoch = clock.monotonic();

  // Only slot 0 gets a port. The click tap stays unregistered, which is why its calls cost 0 ms
  // and the diagnostics call its port not registered.
  Rig() {
    util::log::install({log});
    slots[0].port.store(&port);
    world.clock = &clock;
  }
  // The world is passed twice because it plays two parts: the source of the reads and the receiver
  // of the guard's actions.
  void pass() { live.pass({{&slots[0], &slots[1]}, epoch, &changed}, world, world); }
  // Time moves first and the pass then sees the new time, so after(0ms) is one more pass at the
  // same instant.
  void after(std::chrono::milliseconds d) {
    clock.advance(d);
    pass();
  }
  // The posted enable runs on the tap's loop and leaves the port as given.
  void serve(bool port_enabled = true) {
    // The mark is built from the generation current at this moment, so serve() belongs after the
    // pass that posted the enable. Widening to 64 bits first makes the addition happen in that
    // width.
    slots[0].enable_served.store(uint64_t{slots[0].generation.load()} + tap_guard::kEnableServedMark);
    world.port_on[0] = port_enabled;
  }
  // Bit 1 stands for a timeout and bit 2 for user input. The bits are or-ed in, so several notices
  // before one pass add up, and the port goes off along with them as it does when the system
  // disables a tap.
  void os_disables(uint32_t bits) {
    slots[0].os_disabled.fetch_or(bits);
    world.port_on[0] = false;
  }
  // Stores the start as nanoseconds since epoch plus one, which leaves 0 free to mean that no
  // callback is running. The start may lie before epoch: 10 ms in, a callback of 300 ms began at
  // -290 ms, which the cast wraps into the unsigned range.
  void callback_since(std::chrono::milliseconds ago) {
    const auto at = clock.monotonic() - ago - epoch;
    slots[0].callback_entry.store(static_cast<uint64_t>(std::chrono::nanoseconds(at).count()) + 1);
  }
  // Takes two passes with serve() between them: the first posts the enable, the second finds it
  // served and the port on. It leaves the clock 10 ms after epoch. A failed ASSERT returns from
  // this helper only, and the script carries on.
  void armed() {
    pass();  // Pending: the first probe passes, the enable is posted
    serve();
    after(10ms);
    ASSERT_EQ(live.record(0).state, TapState::Armed);
  }
  // Counts messages that contain the needle, not occurrences, so a message holding it twice counts
  // once.
  size_t lines_with(std::string_view needle) const {
    size_t n = 0;
    for (const auto& m : log->messages()) n += m.find(needle) != std::string::npos;
    return n;
  }
};

// State and bars are compared after the script has finished; states on the way are checked inside
// the script. A count of 0 in lines demands that the fragment was never logged.
struct Scenario {
  const char* name;
  std::function<void(Rig&)> script;
  TapState state;
  bool relaunch_bar;
  bool accessibility_bar;
  std::vector<std::pair<std::string_view, size_t>> lines;  // message fragment, how many times
};

TEST(LivePass, Scenarios) {
  const Scenario scenarios[] = {
      {"pending tap: the first probe passes, the enable posted, then armed",
       [](Rig& r) { r.armed(); },
       TapState::Armed,
       false,
       false,
       {{"tap guard: hotkey tap enable posted to its run loop", 1},
        {"tap guard: hotkey tap armed: the enable ran on its run loop and the port reads enabled (10 ms after the "
         "post; secure input off)",
         1}}},
      {"one timeout: one notice line, re-armed in the same pass, armed again on the next",
       [](Rig& r) {
         // The enable is the last act of the very pass that read the timeout. The armed line is
         // expected twice because armed() already wrote it once.
         r.armed();
         r.os_disables(1);
         r.after(100ms);
         EXPECT_EQ(r.live.record(0).state, TapState::Arming);
         EXPECT_EQ(r.world.acts.back().second, TapAction::Enable);
         r.serve();
         r.after(100ms);
       },
       TapState::Armed,
       false,
       false,
       {{"tap guard: hotkey tap disabled by OS (raw_type=0xfffffffe); enable posted to its run loop", 1},
        {"armed: the enable ran", 2}}},
      {"a second timeout within 600 s parks the tap and raises the relaunch bar",
       [](Rig& r) {
         // The tap recovers from the first timeout, so it is the second one, about 10 s later and
         // well within 600 s, that parks it.
         r.armed();
         r.os_disables(1);
         r.after(100ms);
         r.serve();
         r.after(100ms);
         r.os_disables(1);
         r.after(10s);
       },
       TapState::Parked,
       true,
       false,
       {{"disabled by OS (raw_type=0xfffffffe)", 2},
        {"tap guard: hotkey tap stays off the event path until a relaunch or a fresh Accessibility grant (state "
         "Parked)",
         1}}},
      {"three timeouts within 5 s: one notice line and one summary of 2 more",
       [](Rig& r) {
         // The notices are read at 110, 310 and 510 ms. The first is logged and the other two are
         // counted; the pass at 5510 ms lies more than 5 s after the first and writes their
         // summary.
         r.armed();
         r.os_disables(1);
         r.after(100ms);
         r.os_disables(1);
         r.after(200ms);
         r.os_disables(1);
         r.after(200ms);
         r.after(5s);
       },
       TapState::Parked,
       true,
       false,
       {{"disabled by OS", 1},
        {"tap guard: hotkey tap: 2 more OS tap-disabled notices in the last 5 s (2 by timeout, 0 by user input) were "
         "counted, not logged one by one",
         1}}},
      {"Accessibility off: NoTrust within 500 ms and switched off; back on, a passing probe re-arms",
       [](Rig& r) {
         // The enable is not served after trust returns, so the tap ends in Arming. Its two posted
         // lines come from armed() and from the re-arm.
         r.armed();
         r.world.trust = false;
         r.after(500ms);
         EXPECT_EQ(r.live.record(0).state, TapState::NoTrust);
         EXPECT_EQ(r.world.acts.back().second, TapAction::Disable);
         r.world.trust = true;
         r.after(2s);
       },
       TapState::Arming,
       false,
       false,
       {{"tap guard: Accessibility reads off; hotkey tap off the event path until it is granted again", 1},
        {"enable posted to its run loop", 2}}},
      {"a callback over 250 ms takes the tap off; once it returns a probe re-arms it",
       [](Rig& r) {
         // Passing with no time added keeps the callback's age at exactly 300 ms, the figure the
         // log line must show. Storing 0 then reports that the callback has returned.
         r.armed();
         r.callback_since(300ms);
         r.after(0ms);
         EXPECT_EQ(r.live.record(0).state, TapState::Stuck);
         r.slots[0].callback_entry.store(0);
         r.after(50ms);
       },
       TapState::Arming,
       false,
       false,
       {{"tap guard: hotkey tap callback (or its posted enable) still running after 300 ms (bound 250 ms); tap taken "
         "off the event path",
         1}}},
      {"a callback running 5 s parks the tap",
       [](Rig& r) {
         // Moving the callback's start back to 5 s ago, instead of advancing the clock, takes the
         // tap from the first bound to the second without other time limits coming due.
         r.armed();
         r.callback_since(300ms);
         r.after(0ms);
         r.callback_since(5s);
         r.after(0ms);
       },
       TapState::Parked,
       true,
       false,
       {{"(state Parked)", 1}}},
      {"a switch-on refused once drops the tap, twice parks it as refused",
       [](Rig& r) {
         // Starts with a bare pass instead of armed(), since the very first switch-on has to be
         // the refused one. serve(false) means that the enable ran and the port still reads off.
         r.pass();
         r.serve(false);
         r.after(10ms);
         EXPECT_EQ(r.live.record(0).state, TapState::Dropped);
         r.after(2s);  // no arming for more than a second: probe, enable posted again
         EXPECT_EQ(r.live.record(0).state, TapState::Arming);
         r.serve(false);
         r.after(10ms);
         EXPECT_TRUE(r.slots[0].refused.load());
       },
       TapState::Parked,
       true,
       false,
       {{"tap guard: hotkey tap: the enable ran but the port reads disabled (not a strike; try 1)", 1},
        {"(not a strike; try 2); parked: no more tries until a relaunch or a fresh Accessibility grant", 1},
        {"parked after", 0}}},  // written once the port has been read again
      {"a park after refused switch-ons is written once, with both refusals and the drops before them",
       [](Rig& r) {
         // The clock explains the figures in the line. The tap is armed at 10 ms, found dropped at
         // 2010, posted at 4010 and refused at 4020, posted again at 6020 and refused at 6030.
         // Both refusals come 10 ms after their post, and 10 to 6030 ms gives armed_s=6. Two more
         // passes follow, and the line must still appear once.
         r.armed();                 // armed 10 ms in
         r.world.port_on[0] = false;
         r.after(2s);               // the probe finds the port off with no notice: a silent drop
         EXPECT_EQ(r.live.record(0).state, TapState::Dropped);
         r.after(2s);               // re-armed
         r.serve(false);
         r.after(10ms);             // first refusal
         // Sets the bit directly because the port is already off after serve(false).
         r.slots[0].os_disabled.fetch_or(2);
         r.after(2s);               // its next pass brings a user-input notice, then re-arms
         r.serve(false);
         r.after(10ms);             // second refusal: parked
         r.after(250ms);            // the port read again after parking
         r.after(2s);
       },
       TapState::Parked,
       true,
       false,
       {{"tap guard: hotkey tap parked after 2 refused switch-ons: from=Dropped,Dropped post_ms=10,10 port=1,1 "
         "late=user,none reread=off ax=1,1 listen=1,1 secure=off,off regrant_s=none armed_s=6 offs=0,1,1 up_s=",
         1},
        {"parked after", 1}}},
      {"a probe that keeps failing while trusted raises the Accessibility bar",
       [](Rig& r) {
         // The tap never gets as far as an enable: the probe fails at 0, 2000 and 4000 ms. The
         // zero count rules out one wording of the held-off line, while the shorter fragment still
         // requires exactly one such line.
         r.world.probe_passes = false;
         r.pass();
         r.after(2s);
         r.after(2s);
       },
       TapState::ProbeFailed,
       true,
       true,
       {{"the live probe keeps failing with AXIsProcessTrusted reading true", 1},
        {"tap guard: hotkey tap held off the event path for 4000 ms: the live probe failed", 0},
        {"tap guard: hotkey tap held off the event path for", 1}}},
      {"a disable that does not take tears the tap down",
       [](Rig& r) {
         // A single pass has to go through both failed disables and on to Remove, so the last act
         // is checked straight after it.
         r.armed();
         r.world.disable_takes = false;
         r.world.trust = false;
         r.after(500ms);
         EXPECT_EQ(r.world.acts.back().second, TapAction::Remove);
       },
       TapState::Removed,
       true,
       false,
       {{"tap guard: hotkey tap still reads enabled after its disable, twice; torn down", 1},
        {"until a relaunch (state Removed)", 1}}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A new Rig brings its own clock, slots and log sink, so the line counts cover this script
    // alone.
    Rig rig;
    s.script(rig);
    // Comparing names instead of enum values makes a failure print the state in words.
    EXPECT_EQ(name(rig.live.record(0).state), name(s.state));
    EXPECT_EQ(rig.slots[0].relaunch_bar.load(), s.relaunch_bar);
    EXPECT_EQ(rig.slots[0].accessibility_bar.load(), s.accessibility_bar);
    for (const auto& [fragment, count] : s.lines) EXPECT_EQ(rig.lines_with(fragment), count) << fragment;
    // HasFailure() covers the whole test so far, so once one scenario has failed the logs of later
    // ones are printed too.
    if (::testing::Test::HasFailure()) {
      for (const auto& m : rig.log->messages()) std::cout << "  | " << m << "\n";
    }
  }
}

// The lines that report a call on a tap carry the time that tap's port
// reads and switches took in the pass; the live probe is not the tap's.
TEST(LivePass, CallTimesAreMeasured) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
    std::string_view line;
  };
  const Case cases[] = {
      {"a timeout re-armed: the notice line carries the enable's time",
       [](Rig& r) {
         // Costs are set after armed(), so arming itself takes no time. The re-arm then makes one
         // switch of 7 ms, and the probe's 40 ms must stay out of the figure.
         r.armed();
         r.world.apply_cost = 7ms;
         r.world.probe_cost = 40ms;
         r.os_disables(1);
         r.after(100ms);
       },
       "tap guard: hotkey tap disabled by OS (raw_type=0xfffffffe); enable posted to its run loop; armed once the "
       "port reads enabled on the guard thread (CGEventTapEnable calls took 7 ms)"},
      {"Accessibility off: the switch-off's time",
       [](Rig& r) {
         r.armed();
         r.world.apply_cost = 12ms;
         r.world.trust = false;
         r.after(500ms);
       },
       "tap guard: Accessibility reads off; hotkey tap off the event path until it is granted again "
       "(CGEventTapEnable calls took 12 ms)"},
      {"a failing probe of an armed tap: its port read and its switch-off",
       [](Rig& r) {
         // One port read of 5 ms and one switch-off of 7 ms give the 12 ms in the line. The
         // probe's 300 ms is left out.
         r.armed();
         r.world.read_cost = 5ms;
         r.world.apply_cost = 7ms;
         r.world.probe_cost = 300ms;
         r.world.probe_passes = false;
         r.after(2s);
       },
       "taken off the event path, kept off the event path: AXIsProcessTrusted reads true but an active tap cannot be "
       "created, so WindowServer would refuse its events; probing again every 2 s, backing off to once a minute "
       "(CGEventTapEnable calls took 12 ms)"},
      {"a slow pass names what each tap's calls took",
       [](Rig& r) {
         // The whole pass does include the probe: 1200 ms for the switch plus 300 ms for the probe
         // makes 1500 ms, of which 1200 ms belongs to the hotkey tap.
         r.armed();
         r.world.apply_cost = 1200ms;
         r.world.probe_cost = 300ms;
         r.os_disables(1);
         r.after(100ms);
       },
       "tap guard: a pass took 1500 ms (hotkey tap calls 1200 ms, click tap calls 0 ms); the trust poll waited "
       "behind it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.script(rig);
    EXPECT_EQ(rig.lines_with(c.line), 1u) << c.line;
    if (::testing::Test::HasFailure()) {
      for (const auto& m : rig.log->messages()) std::cout << "  | " << m << "\n";
    }
  }
}

// Developer builds: one diagnostics line when something changed or the
// callback counted events, at most every 2 s; silence otherwise.
TEST(LivePass, DeveloperDiagnostics) {
  Rig rig;
  std::atomic<uint64_t> downs{0};
  std::atomic<uint64_t> flags{0};
  // The third argument turns the diagnostics on. rig.live is built without it and serves as the
  // counterpart at the end of the test.
  LivePass dev(rig.clock, 2000ms, true);
  auto pass = [&] { dev.pass({{&rig.slots[0], &rig.slots[1]}, rig.epoch, &rig.changed, &downs, &flags}, rig.world, rig.world); };
  // The first pass writes a line although both counters are zero. The port reads disabled because
  // the enable it posts is never served.
  pass();
  EXPECT_EQ(rig.lines_with("tap guard: dev diagnostics: hotkey port disabled, click port not registered, secure input "
                           "off; the hotkey callback saw 0 key-downs and 0 modifier events since the last line"),
            1u);
  // These counts must survive the pass one second later, which is too early for a line, and appear
  // in the one at two seconds.
  downs = 3;
  flags = 2;
  rig.clock.advance(1s);
  pass();  // not yet due
  rig.clock.advance(1s);
  pass();
  EXPECT_EQ(rig.lines_with("saw 3 key-downs and 2 modifier events"), 1u);
  // Writing the line takes the counts back to zero, so the next line would report new events only.
  EXPECT_EQ(downs.load(), 0u);
  rig.clock.advance(2s);
  pass();  // nothing changed, nothing counted
  EXPECT_EQ(rig.lines_with("dev diagnostics"), 2u);
  rig.live.pass({{&rig.slots[0], &rig.slots[1]}, rig.epoch, &rig.changed, &downs, &flags}, rig.world, rig.world);
  EXPECT_EQ(rig.lines_with("dev diagnostics"), 2u);  // other builds never write it
}

}  // namespace
}  // namespace brindor::hotkey::tap_passes
