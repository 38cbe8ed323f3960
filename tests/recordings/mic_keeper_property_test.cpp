// Long seeded random input sequences through the microphone keeper, with a
// host that answers each open once, as the keeper loop does. After every
// step: at most one trial device is open, nothing but Close follows End,
// and at the end every device that opened was swapped in or closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "recordings/mic_keeper/keeper.h"

namespace brindor::recordings::mic_keeper {
namespace {

// A single seed fixes the engine, so a failing seed replays the same inputs. The engine's output
// is set by the C++ standard but the distributions' is not, so another standard library may turn
// the same seed into another sequence.
class Rng {
 public:
  explicit Rng(uint64_t seed) : engine_(seed) {}
  // Needs n of at least 1: with 0, n - 1 wraps to the largest size_t and pick would index far
  // outside its list.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  std::vector<std::string> subset(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
      if (chance(0.6)) out.push_back(item);
    return out;
  }

 private:
  std::mt19937_64 engine_;
};

// Four names are few enough that picks, listings and the microphone in use often name the same
// device, which is where the keeper has to choose.
const std::vector<std::string> kNames = {"AirPods Pro", "Built-in Audio", "USB Mic", "Dock"};

// What the host knows of the devices the keeper asked for.
struct World {
  std::set<uint64_t> opening;  // asked for, not yet answered
  std::set<uint64_t> open;     // opened trial devices not yet closed or swapped in
  // Grows only, so a second swap of the same number is caught even long after the first.
  std::set<uint64_t> swapped;
  // Microphone numbers count up from 1, while next_trial is the index given to trial_open_number,
  // which counts down from the top of the range.
  uint64_t next_mic = 1;
  uint64_t next_trial = 0;
};

std::string trace_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class Sequence {
 public:
  explicit Sequence(uint64_t seed) : rng_(seed) {}

  // An ASSERT inside step leaves only that step, so this loop has to look for a failure itself;
  // otherwise later steps would bury the first trace.
  void random_steps(size_t count) {
    for (size_t i = 0; i < count && !::testing::Test::HasFailure(); ++i) step(random_input());
  }

  // End, then every open still under way returns: all of them must close.
  void finish() {
    step(End{});
    // A copy, because step erases each answered number from world_.opening and would invalidate
    // the iterator of a loop over the set itself.
    const std::set<uint64_t> late = world_.opening;
    for (uint64_t id : late) step(TrialOpened{id});
    EXPECT_TRUE(world_.open.empty()) << trace_of(trace_);
    EXPECT_TRUE(world_.opening.empty()) << trace_of(trace_);
  }

 private:
  std::optional<uint64_t> some_open_number() {
    // Starting with two entries keeps the list from being empty, so callers may dereference the
    // result. 77 plays the stray number, and next_mic - 1 is the latest microphone reported, or 0
    // before the first.
    std::vector<uint64_t> numbers{77, world_.next_mic - 1};
    numbers.insert(numbers.end(), world_.opening.begin(), world_.opening.end());
    numbers.insert(numbers.end(), world_.open.begin(), world_.open.end());
    // The numbers the keeper tracks itself are added so that losses, watch results and confirm
    // results often hit live state instead of being ignored as unknown.
    if (keeper_.current()) numbers.push_back(keeper_.current()->open);
    if (keeper_.watching()) numbers.push_back(*keeper_.watching());
    if (keeper_.confirming()) numbers.push_back(*keeper_.confirming());
    return rng_.pick(numbers);
  }
  std::optional<uint64_t> some_opening() {
    if (world_.opening.empty()) return std::nullopt;
    return rng_.pick(std::vector<uint64_t>(world_.opening.begin(), world_.opening.end()));
  }

  In random_input() {
    // SoundSeen gets about three of the fourteen draws, since 13 and nearly all of 12 land on it
    // too. End comes about once in 280 draws, so over half of the 250-step runs meet it midway and
    // go on to test the ended state.
    switch (rng_.below(14)) {
      case 0: return MicInUse{rng_.pick(kNames), world_.next_mic++};
      case 1: {
        std::optional<std::string> name;
        if (rng_.chance(0.8)) name = rng_.pick(kNames);
        return MicGaveUp{name, rng_.chance(0.5)};
      }
      case 2: return Picked{rng_.pick(kNames)};
      case 3: {
        // The built-in and default names are drawn apart from the two lists, so a listing may name
        // a device it does not list.
        InputsListed listed{rng_.subset(kNames), rng_.subset(kNames), std::nullopt, std::nullopt};
        if (rng_.chance(0.7)) listed.built_in = rng_.pick(kNames);
        if (rng_.chance(0.7)) listed.default_input = rng_.pick(kNames);
        return listed;
      }
      case 4: return StreamLost{*some_open_number()};
      case 5:
        if (auto id = some_opening()) return TrialOpened{*id};
        return TrialOpened{77};
      case 6:
        if (auto id = some_opening()) return OpenFailed{*id, rng_.chance(0.5)};
        return OpenFailed{77, rng_.chance(0.5)};
      case 7: return Unstuck{rng_.pick(kNames)};
      case 8: return SoundSeen{*some_open_number()};
      case 9: return TrialExpired{*some_open_number()};
      case 10: return WatchDone{*some_open_number(), rng_.chance(0.5)};
      case 11: return ConfirmDone{*some_open_number(), rng_.chance(0.5)};
      case 12:
        if (rng_.chance(0.05)) return End{};
        [[fallthrough]];
      default: return SoundSeen{*some_open_number()};
    }
  }

  void step(const In& in) {
    // Read before the step, so the outputs of the first End are not yet held to the rule that only
    // Close may follow.
    const bool ended_before = keeper_.ended();
    uint64_t opened_now = 0;
    // The books take in the input before the keeper sees it: a device already heard is swapped in
    // by the very step that reports it open, and the Swap check below needs to find it in
    // world_.open.
    if (const auto* opened = std::get_if<TrialOpened>(&in)) {
      // The host answers each open once; a device that returns is open until closed.
      world_.opening.erase(opened->open);
      if (opened->open != 77) {
        world_.open.insert(opened->open);
        opened_now = opened->open;
      }
    }
    if (const auto* failed = std::get_if<OpenFailed>(&in)) world_.opening.erase(failed->open);

    const auto outs = keeper_.step(in);
    trace_.push_back(fmt_input(in));
    bool swapped_here = false;
    for (const Out& out : outs) {
      trace_.push_back("  -> " + describe(out));
      if (ended_before) {
        EXPECT_TRUE(std::holds_alternative<Close>(out)) << "after End: " << describe(out) << "\n" << trace_of(trace_);
      }
      if (const auto* open = std::get_if<Open>(&out)) {
        // The counter moves only on an Open, so this also proves that trial numbers are given out
        // in order with no gap or reuse.
        EXPECT_EQ(open->open, trial_open_number(world_.next_trial++)) << trace_of(trace_);
        world_.opening.insert(open->open);
      } else if (const auto* close = std::get_if<Close>(&out)) {
        // A Close may name a trial whose open has not returned. Nothing is erased then, and the
        // number stays in world_.opening until the host answers it.
        world_.open.erase(close->open);
      } else if (const auto* swap = std::get_if<Swap>(&out)) {
        EXPECT_TRUE(world_.open.contains(swap->open)) << "swap of a device not open\n" << trace_of(trace_);
        EXPECT_FALSE(world_.swapped.contains(swap->open)) << trace_of(trace_);
        world_.open.erase(swap->open);
        world_.swapped.insert(swap->open);
        swapped_here = true;
      } else if (const auto* listen = std::get_if<Listen>(&out)) {
        EXPECT_TRUE(world_.open.contains(listen->open)) << trace_of(trace_);
      } else if (std::holds_alternative<FellBack>(out) || std::holds_alternative<FellBackAtStart>(out)) {
        // The flag is set only by an earlier output of this same step, so a cue placed before its
        // Swap fails as well.
        EXPECT_TRUE(swapped_here) << "a fallback cue without its swap\n" << trace_of(trace_);
      }
    }
    // At most one trial: only the keeper's trial may stay open after a step.
    EXPECT_LE(world_.open.size(), 1u) << trace_of(trace_);
    if (!world_.open.empty()) {
      // ASSERT and not EXPECT, because the next line dereferences the trial.
      ASSERT_TRUE(keeper_.trial().has_value()) << trace_of(trace_);
      EXPECT_EQ(keeper_.trial()->id, *world_.open.begin()) << trace_of(trace_);
    }
    // A device that has just returned is either the current trial or must have been closed or
    // swapped in by this same step.
    if (opened_now != 0 && !(keeper_.trial() && keeper_.trial()->id == opened_now)) {
      EXPECT_FALSE(world_.open.contains(opened_now)) << "a returned open left open\n" << trace_of(trace_);
    }
    if (keeper_.ended()) {
      EXPECT_FALSE(keeper_.trial().has_value());
    }
  }

  static std::string fmt_input(const In& in) {
    // Indexed by the variant's position, so the names must keep the order of In's alternatives,
    // and a new alternative needs its name here or the lookup runs past the end.
    static constexpr const char* kNamesOfInputs[] = {"MicInUse", "MicGaveUp",    "Picked",    "InputsListed", "StreamLost",
                                                     "TrialOpened", "OpenFailed", "Unstuck",  "SoundSeen",    "TrialExpired",
                                                     "WatchDone",   "ConfirmDone", "End"};
    std::string text = kNamesOfInputs[in.index()];
    std::visit(
        [&](const auto& v) {
          if constexpr (requires { v.open; }) text += " " + std::to_string(v.open);
          if constexpr (requires { v.name; }) {
            // Only plain string names are added; the optional name in MicGaveUp does not reach the
            // trace.
            if constexpr (std::is_same_v<std::decay_t<decltype(v.name)>, std::string>) text += " " + v.name;
          }
        },
        in);
    return text;
  }

  Rng rng_;
  Keeper keeper_;
  World world_;
  std::vector<std::string> trace_;
};

TEST(MicKeeperProperty, RandomSequencesKeepOneTrialCloseEveryOpenAndOnlyCloseAfterEnd) {
  // Each seed gets its own keeper and books, and the scoped trace prints the seed with a failure,
  // so one bad run can be repeated alone.
  for (uint64_t seed = 1; seed <= 400 && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    Sequence run(seed);
    run.random_steps(250);
    run.finish();
  }
}

}  // namespace
}  // namespace brindor::recordings::mic_keeper
