// The microphone keeper's decisions, input by input: a table of short
// recordings, each step with the outputs it must give, in order.
#include <gtest/gtest.h>

#include "recordings/mic_keeper/keeper.h"

namespace brindor::recordings::mic_keeper {
namespace {

// Written out as literals so that the table checks the numbering instead of repeating its formula.
// 2^64 - 1 is left unused: the first trial in a case is N0, the second N1, the third N2.
constexpr uint64_t N0 = 18446744073709551614ull;
constexpr uint64_t N1 = 18446744073709551613ull;
constexpr uint64_t N2 = 18446744073709551612ull;
constexpr uint64_t MIC = 1;  // the recorder's own open numbers count up

// The roles come from the listings and not from these texts: here the buds are the only name ever
// listed as Bluetooth and kBuiltIn the only one passed as built-in, while the USB and dock
// microphones count as wired. The strings are built at start-up in the order they are defined, so
// they must stay above kCases, which copies them.
const std::string kBuds = "AirPods Pro";
const std::string kBuiltIn = "Built-in Audio Analog Stereo";
const std::string kUsb = "USB PnP Sound Device";
const std::string kDock = "Dock Microphone";

// Outputs are compared as text, so a failure prints readable lines; two outputs count as equal
// when describe gives them the same words.
std::vector<std::string> described(const std::vector<Out>& outs) {
  std::vector<std::string> lines;
  for (const auto& out : outs) lines.push_back(describe(out));
  return lines;
}

// The first two arguments have the same type, as do the last two, so a swapped pair still
// compiles. Order is all inputs, the Bluetooth ones among them, the built-in microphone, then the
// default. A nullopt built-in leaves the keeper no fallback, while a nullopt default keeps the
// default it knew before.
InputsListed listing(std::vector<std::string> listed, std::vector<std::string> bluetooth,
                     std::optional<std::string> built_in, std::optional<std::string> default_input) {
  return {std::move(listed), std::move(bluetooth), std::move(built_in), std::move(default_input)};
}
// The buds in use and default, the built-in microphone listed.
InputsListed buds_default() { return listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuds); }

struct Step {
  In in;
  // The full answer in its exact order. An empty list is a check too: the keeper must stay quiet
  // on that input.
  std::vector<Out> out;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Trial numbers start again at N0 in each case. Take the failed pick during a loss: the pick opens
// the USB microphone as N0, and losing the stream then gives no output because that trial may
// still replace it. When N0 expires unheard it is closed and the built-in microphone opens as N1
// with Why::Fallback. Sound on N1 arrives before its open returns and is remembered, so
// TrialOpened{N1} gives Swap and FellBack at once, with no Listen between.
const Case kCases[] = {
    {"trial open numbers count down from 2^64 - 2; a newer trial closes the older",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {Picked{kDock}, {Close{N0}, Open{kDock, N1, Why::Pick}}},
      {Picked{kUsb}, {Close{N1}, Open{kUsb, N2, Why::Pick}}}}},
    {"picking the microphone in use opens nothing and closes a trial in progress",
     {{MicInUse{kBuds, MIC}, {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {Picked{kBuds}, {Close{N0}}},
      {Picked{kBuds}, {}}}},
    {"picking the microphone in use during a loss leaves the pick's trial alone",
     {{MicInUse{kBuds, MIC}, {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {StreamLost{MIC}, {}},
      {Picked{kBuds}, {}}}},
    {"a stuck pick fails while the microphone works and does nothing once it is lost",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {OpenFailed{N0, true}, {PickFailed{}}},
      {Picked{kUsb}, {PickFailed{}}},
      {StreamLost{MIC}, {Open{kBuiltIn, N1, Why::Fallback}}},
      {Picked{kUsb}, {}}}},
    {"a stuck pick while the microphone is gone does nothing",
     {{MicGaveUp{kBuds, false}, {}},
      {Picked{kBuds}, {}}}},
    {"a pick before any microphone was reported is kept for a later retry",
     {{Picked{kUsb}, {}},
      {MicGaveUp{kBuds, false}, {}},
      {listing({kUsb, kBuiltIn}, {}, kBuiltIn, kBuiltIn), {Open{kUsb, N0, Why::Retry}}}}},
    {"a lost built-in microphone with no pick under way: the loss stands",
     {{MicInUse{kBuiltIn, MIC}, {}},
      {listing({kBuiltIn}, {}, kBuiltIn, kBuiltIn), {}},
      {StreamLost{MIC}, {LossStands{}}},
      {StreamLost{MIC}, {}},
      {TrialExpired{N0}, {}}}},
    {"a failed fallback is not repeated",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {StreamLost{MIC}, {Open{kBuiltIn, N0, Why::Fallback}}},
      {TrialOpened{N0}, {Listen{N0}}},
      {TrialExpired{N0}, {Close{N0}, LossStands{}}},
      {TrialExpired{N0}, {}}}},
    {"a fallback that fails to open: the loss stands without a Close",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {StreamLost{MIC}, {Open{kBuiltIn, N0, Why::Fallback}}},
      {OpenFailed{N0, false}, {LossStands{}}}}},
    {"a failed pick during a loss falls back to the built-in microphone",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {StreamLost{MIC}, {}},
      {TrialOpened{N0}, {Listen{N0}}},
      {TrialExpired{N0}, {Close{N0}, Open{kBuiltIn, N1, Why::Fallback}}},
      {SoundSeen{N1}, {}},
      {TrialOpened{N1}, {Swap{N1}, FellBack{}}}}},
    {"a failed pick of the built-in microphone during a loss: the loss stands",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {Picked{kBuiltIn}, {Open{kBuiltIn, N0, Why::Pick}}},
      {StreamLost{MIC}, {}},
      {OpenFailed{N0, false}, {LossStands{}}}}},
    {"sound before the open promotes at once, without Listen",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {StreamLost{MIC}, {Open{kBuiltIn, N0, Why::Fallback}}},
      {SoundSeen{N0}, {}},
      {TrialOpened{N0}, {Swap{N0}, FellBack{}}}}},
    {"an opened trial is swapped in only once it was heard; a pick swaps without a cue",
     {{MicInUse{kBuds, MIC}, {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {TrialOpened{N0}, {Listen{N0}}},
      {SoundSeen{N0}, {Swap{N0}}},
      {StreamLost{MIC}, {}}}},
    {"after End only a late open is closed",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {StreamLost{MIC}, {Open{kBuiltIn, N0, Why::Fallback}}},
      {End{}, {Close{N0}}},
      {TrialOpened{N0}, {Close{N0}}},
      {SoundSeen{N0}, {}},
      {Picked{kUsb}, {}},
      {StreamLost{MIC}, {}},
      {End{}, {}}}},
    {"an open that outlived its trial is closed when it returns",
     {{MicInUse{kBuds, MIC}, {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {Picked{kDock}, {Close{N0}, Open{kDock, N1, Why::Pick}}},
      {TrialOpened{N0}, {Close{N0}}},
      {TrialOpened{N1}, {Listen{N1}}}}},
    {"a device back from being stuck is retried once",
     {{MicGaveUp{kBuds, false}, {}},
      {listing({kBuds}, {kBuds}, std::nullopt, kBuds), {}},
      {Unstuck{kBuds}, {Open{kBuds, N0, Why::Retry}}},
      {TrialExpired{N0}, {Close{N0}}},
      {Unstuck{kBuds}, {}}}},
    {"an unstuck device while a retry is under way opens nothing",
     {{MicGaveUp{kBuds, false}, {}},
      {listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuds), {Open{kBuiltIn, N0, Why::Retry}}},
      {Unstuck{kBuds}, {}}}},
    {"a microphone that never opened falls back to the built-in one and says so",
     {{listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuds), {}},
      {MicGaveUp{kBuds, true}, {Open{kBuiltIn, N0, Why::Fallback}}},
      {TrialOpened{N0}, {Listen{N0}}},
      {SoundSeen{N0}, {Swap{N0}, FellBackAtStart{}}}}},
    {"a microphone that never opened, its fallback failing: never connected",
     {{listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuds), {}},
      {MicGaveUp{kBuds, true}, {Open{kBuiltIn, N0, Why::Fallback}}},
      {OpenFailed{N0, true}, {NeverConnected{kBuds}}}}},
    {"a microphone that never opened with no built-in microphone listed: never connected at once",
     {{listing({kBuds}, {kBuds}, std::nullopt, kBuds), {}},
      {MicGaveUp{kBuds, true}, {NeverConnected{kBuds}}}}},
    {"the built-in microphone that never opened has no fallback",
     {{listing({kBuiltIn}, {}, kBuiltIn, kBuiltIn), {}},
      {MicGaveUp{kBuiltIn, true}, {NeverConnected{kBuiltIn}}}}},
    {"a listing without a built-in microphone leaves no fallback",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds}, {kBuds}, std::nullopt, std::nullopt), {}},
      {StreamLost{MIC}, {LossStands{}}}}},
    {"a listing without a default keeps the previous default",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuiltIn), {Confirm{MIC}}},
      {listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, std::nullopt), {}},
      {ConfirmDone{MIC, false}, {StayedOnBuiltIn{MIC}}}}},
    {"a Bluetooth microphone counts as Bluetooth after it left the listings",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuiltIn, kUsb}, {}, kBuiltIn, kUsb), {Watch{MIC}}},
      {listing({kBuiltIn, kUsb}, {}, kBuiltIn, kUsb), {}}}},
    {"a wired microphone is never watched when the default leaves it",
     {{MicInUse{kUsb, MIC}, {}},
      {listing({kUsb, kBuiltIn}, {}, kBuiltIn, kUsb), {}},
      {listing({kUsb, kBuiltIn, kDock}, {}, kBuiltIn, kDock), {}},
      {listing({kUsb, kBuiltIn}, {}, kBuiltIn, kBuiltIn), {}}}},
    {"a microphone that was not the default is not watched",
     {{listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuiltIn), {}},
      {MicInUse{kBuds, MIC}, {}},
      {listing({kBuds, kBuiltIn, kUsb}, {kBuds}, kBuiltIn, kUsb), {}}}},
    {"a watch with sound continues; a quiet one is silent once",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds, kBuiltIn, kUsb}, {kBuds}, kBuiltIn, kUsb), {Watch{MIC}}},
      {WatchDone{MIC, false}, {Watch{MIC}}},
      {WatchDone{MIC, true}, {Silent{MIC}}},
      {WatchDone{MIC, true}, {}}}},
    {"the default coming back stops the watch",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds, kBuiltIn, kUsb}, {kBuds}, kBuiltIn, kUsb), {Watch{MIC}}},
      {buds_default(), {Unwatch{}}},
      {WatchDone{MIC, true}, {}}}},
    {"a confirm with a new device turns into a watch",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuiltIn), {Confirm{MIC}}},
      {listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuiltIn), {}},
      {ConfirmDone{MIC, true}, {Watch{MIC}}}}},
    {"a confirm after the default left the built-in microphone only clears",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuiltIn), {Confirm{MIC}}},
      {listing({kBuds, kUsb}, {kBuds}, std::nullopt, kUsb), {}},
      {ConfirmDone{MIC, false}, {}},
      {ConfirmDone{MIC, false}, {}}}},
    {"Unwatch comes before Swap",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds, kBuiltIn, kUsb}, {kBuds}, kBuiltIn, kUsb), {Watch{MIC}}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Pick}}},
      {TrialOpened{N0}, {Listen{N0}}},
      {SoundSeen{N0}, {Unwatch{}, Swap{N0}}}}},
    {"a loss stops a watch before it falls back",
     {{MicInUse{kBuds, MIC}, {}},
      {buds_default(), {}},
      {listing({kBuds, kBuiltIn, kUsb}, {kBuds}, kBuiltIn, kUsb), {Watch{MIC}}},
      {StreamLost{MIC}, {Unwatch{}, Open{kBuiltIn, N0, Why::Fallback}}}}},
    {"a gone microphone is retried on a listing; its promotion needs no cue",
     {{MicInUse{kBuds, MIC}, {}},
      {listing({kBuds}, {kBuds}, std::nullopt, kBuds), {}},
      {StreamLost{MIC}, {LossStands{}}},
      {listing({kBuds, kBuiltIn}, {kBuds}, kBuiltIn, kBuiltIn), {Open{kBuiltIn, N0, Why::Retry}}},
      {SoundSeen{N0}, {}},
      {TrialOpened{N0}, {Swap{N0}}}}},
    {"a pick while gone is a retry from the user; a stuck one opens nothing",
     {{MicGaveUp{kBuds, false}, {}},
      {Picked{kUsb}, {Open{kUsb, N0, Why::Retry}}},
      {OpenFailed{N0, true}, {}},
      {Picked{kUsb}, {}}}},
    {"inputs about unknown open numbers change nothing",
     {{MicInUse{kBuds, MIC}, {}},
      {StreamLost{77}, {}},
      {SoundSeen{77}, {}},
      {TrialExpired{77}, {}},
      {OpenFailed{77, true}, {}},
      {WatchDone{77, true}, {}},
      {ConfirmDone{77, false}, {}},
      {TrialOpened{77}, {Close{77}}}}},
};

TEST(MicKeeper, EveryCaseGivesItsOutputsStepByStep) {
  for (const Case& c : kCases) {
    // A new keeper for each case, so no stuck device, default or trial number carries over and
    // cases can be added or moved freely.
    Keeper keeper;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Steps are counted from 0 in the message. A mismatch does not stop the case, and the steps
      // after it run on a keeper that has already gone another way, so the first failure reported
      // is the one to read.
      EXPECT_EQ(described(keeper.step(c.steps[i].in)), described(c.steps[i].out)) << c.name << ", step " << i;
    }
  }
}

// Walks one device through being stuck and back. The table sees only outputs; this test also reads
// the state behind them, at each change.
TEST(MicKeeper, AStuckFailureRemembersTheDeviceUntilUnstuck) {
  Keeper keeper;
  // With a microphone in use the later picks carry Why::Pick; after MicGaveUp the same pick would
  // be a Why::Retry.
  keeper.step(MicInUse{kBuds, MIC});
  keeper.step(Picked{kUsb});
  // The name can be looked up by trial number while the open is unanswered, and is dropped as soon
  // as the failure arrives.
  EXPECT_EQ(keeper.pending_name(N0), kUsb);
  // The true flag is what marks the device as stuck. Until Unstuck names it, another pick of it
  // opens nothing and gives PickFailed while the microphone works.
  keeper.step(OpenFailed{N0, true});
  EXPECT_EQ(keeper.pending_name(N0), std::nullopt);
  EXPECT_EQ(keeper.stuck(), std::vector<std::string>{kUsb});
  keeper.step(Unstuck{kUsb});
  EXPECT_TRUE(keeper.stuck().empty());
  // The new trial is N1 and not N0: a failed open uses up its number, so a late answer for N0
  // cannot be taken for this one.
  EXPECT_EQ(described(keeper.step(Picked{kUsb})), described({Open{kUsb, N1, Why::Pick}}));
}

// Follows a loss through to its end and checks that the swap leaves no trace of it. A leftover
// loss or trial would change how the next pick or failure is answered.
TEST(MicKeeper, TheStateAfterAFallbackNamesTheNewMicrophoneAndForgetsTheLoss) {
  Keeper keeper;
  keeper.step(MicInUse{kBuds, MIC});
  // This listing names the built-in microphone. With none listed, the loss below would stand and
  // there would be no N0 to open.
  keeper.step(buds_default());
  keeper.step(StreamLost{MIC});
  // The loss stays pending while the fallback is tried; this is what separates a trial that
  // replaces a lost microphone from an ordinary pick.
  EXPECT_TRUE(keeper.loss_pending());
  // Opened first and heard second. The swap needs both, and the table covers the other order,
  // where the sound comes before the open.
  keeper.step(TrialOpened{N0});
  keeper.step(SoundSeen{N0});
  // The device keeps its trial number once it is the current microphone, so the current number can
  // come from either range: 1 and up from the recorder, or down from N0.
  EXPECT_EQ(keeper.current(), (CurrentMic{N0, kBuiltIn}));
  EXPECT_FALSE(keeper.loss_pending());
  EXPECT_FALSE(keeper.gone());
  // The swap ends the trial, so a later pick has nothing to close before it opens.
  EXPECT_EQ(keeper.trial(), std::nullopt);
}

TEST(MicKeeper, TrialNumbersAreTheirOwnRange) {
  // Index 0 gives 2^64 - 2 and index 1 gives 2^64 - 3. Counting down from the top keeps trials
  // clear of the recorder's numbers, which count up from 1, so one number can name a microphone of
  // either kind without a further tag.
  EXPECT_EQ(trial_open_number(0), N0);
  EXPECT_EQ(trial_open_number(1), N1);
  EXPECT_EQ(why_name(Why::Fallback), "Fallback");
}

}  // namespace
}  // namespace brindor::recordings::mic_keeper
