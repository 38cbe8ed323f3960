#pragma once
// The microphone keeper of one meeting recording: what to do when the
// microphone goes away, fails to open at the start, goes quiet after the
// system moved its default input, or when the user picks another input.
//
//   Keeper keeper;
//   for (const Out& out : keeper.step(StreamLost{open})) act(out);
//
// It is a pure machine: no clock, no I/O, no lock. Its host feeds one input
// at a time and carries out the outputs in the order given. Devices are
// known by name; opens by their open numbers (trials count down from
// 2^64 - 2).
//
// Keeper::step(In) answers the Outs in order: trials numbered down from 2^64 - 2, the built-in microphone as
// the only fallback, promotion once opened and heard in either order, the watch and confirm rules, the stuck
// and retried lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindor::recordings::mic_keeper {

// Why a device is opened as a trial.
enum class Why { Pick, Fallback, Retry };
std::string_view why_name(Why why);  // "Pick", "Fallback", "Retry"

// The open number of the n-th trial of a recording (n from 0).
constexpr uint64_t trial_open_number(uint64_t n) { return UINT64_MAX - 1 - n; }

struct Trial {
  std::string name;
  uint64_t id = 0;
  bool opened = false;
  bool heard = false;
  bool user_pick = false;
  Why why = Why::Pick;
  bool operator==(const Trial&) const = default;
};

struct CurrentMic {
  uint64_t open = 0;
  std::string name;
  bool operator==(const CurrentMic&) const = default;
};

// ---- inputs ----
struct MicInUse {
  std::string name;
  uint64_t open = 0;
};
struct MicGaveUp {
  std::optional<std::string> name;
  bool fall_back = false;
};
struct Picked {
  std::string name;
};
struct InputsListed {
  std::vector<std::string> listed;
  std::vector<std::string> bluetooth;
  std::optional<std::string> built_in;
  std::optional<std::string> default_input;
};
struct StreamLost {
  uint64_t open = 0;
};
struct TrialOpened {
  uint64_t open = 0;
};
struct OpenFailed {
  uint64_t open = 0;
  bool stuck = false;
};
struct Unstuck {
  std::string name;
};
struct SoundSeen {
  uint64_t open = 0;
};
struct TrialExpired {
  uint64_t open = 0;
};
struct WatchDone {
  uint64_t open = 0;
  bool quiet = false;  // buffers arrived and no sample exceeded 1
};
struct ConfirmDone {
  uint64_t open = 0;
  bool new_device = false;  // another input appeared shortly before the confirm began
};
struct End {};

using In = std::variant<MicInUse, MicGaveUp, Picked, InputsListed, StreamLost, TrialOpened, OpenFailed, Unstuck,
                        SoundSeen, TrialExpired, WatchDone, ConfirmDone, End>;

// ---- outputs ----
struct Open {
  std::string name;
  uint64_t open = 0;
  Why why = Why::Pick;
  bool operator==(const Open&) const = default;
};
struct Listen {
  uint64_t open = 0;
  bool operator==(const Listen&) const = default;
};
struct Swap {
  uint64_t open = 0;
  bool operator==(const Swap&) const = default;
};
struct Close {
  uint64_t open = 0;
  bool operator==(const Close&) const = default;
};
struct LossStands {
  bool operator==(const LossStands&) const = default;
};
struct FellBack {
  bool operator==(const FellBack&) const = default;
};
struct FellBackAtStart {
  bool operator==(const FellBackAtStart&) const = default;
};
struct NeverConnected {
  std::optional<std::string> name;
  bool operator==(const NeverConnected&) const = default;
};
struct PickFailed {
  bool operator==(const PickFailed&) const = default;
};
struct Watch {
  uint64_t open = 0;
  bool operator==(const Watch&) const = default;
};
struct Confirm {
  uint64_t open = 0;
  bool operator==(const Confirm&) const = default;
};
struct Unwatch {
  bool operator==(const Unwatch&) const = default;
};
struct Silent {
  uint64_t open = 0;
  bool operator==(const Silent&) const = default;
};
struct StayedOnBuiltIn {
  uint64_t open = 0;
  bool operator==(const StayedOnBuiltIn&) const = default;
};

using Out = std::variant<Open, Listen, Swap, Close, LossStands, FellBack, FellBackAtStart, NeverConnected, PickFailed,
                         Watch, Confirm, Unwatch, Silent, StayedOnBuiltIn>;

// "Open(AirPods, 18446744073709551614, Fallback)", "Swap(…)", "LossStands": for logs and test failures.
std::string describe(const Out& out);

class Keeper {
 public:
  std::vector<Out> step(In input);

  // What the host reads between steps.
  const std::optional<CurrentMic>& current() const { return current_; }
  const std::optional<Trial>& trial() const { return trial_; }
  const std::optional<std::string>& given_up() const { return given_up_; }
  // The name of the first unanswered open request with that number.
  std::optional<std::string> pending_name(uint64_t open) const;
  const std::vector<std::string>& stuck() const { return stuck_; }
  bool loss_pending() const { return loss_pending_; }
  bool gone() const { return gone_; }
  bool ended() const { return ended_; }
  const std::optional<uint64_t>& watching() const { return watching_; }
  const std::optional<uint64_t>& confirming() const { return confirming_; }

 private:
  struct PendingOpen {
    uint64_t open = 0;
    std::string name;
  };

  void on(const MicInUse& in);
  void on(const MicGaveUp& in);
  void on(const Picked& in);
  void on(const InputsListed& in);
  void on(const StreamLost& in);
  void on(const TrialOpened& in);
  void on(const OpenFailed& in);
  void on(const Unstuck& in);
  void on(const SoundSeen& in);
  void on(const TrialExpired& in);
  void on(const WatchDone& in);
  void on(const ConfirmDone& in);
  void on(const End& in);

  void open(const std::string& name, Why why, bool user_pick);
  void drop_trial();
  std::optional<Trial> take_trial_if(uint64_t open);
  void trial_failed(const Trial& failed);
  std::optional<std::string> fallback_for(const std::optional<std::string>& exclude) const;
  std::optional<std::string> retry_target() const;
  void loss_stands();
  void promote();
  void watch(uint64_t open);
  void unwatch();
  bool is_stuck(const std::string& name) const;
  bool is_listed(const std::string& name) const;
  bool works() const { return current_ && !loss_pending_ && !gone_; }
  void emit(Out out) { out_.push_back(std::move(out)); }

  std::optional<uint64_t> watching_;
  std::optional<uint64_t> confirming_;
  std::vector<std::string> stuck_;
  std::vector<std::string> retried_;
  std::vector<std::string> listed_;
  std::vector<std::string> bluetooth_seen_;
  std::vector<PendingOpen> pending_;
  std::optional<Trial> trial_;
  std::optional<std::string> wanted_;
  std::optional<std::string> built_in_;
  std::optional<std::string> default_input_;
  std::optional<std::string> given_up_;
  std::optional<CurrentMic> current_;
  uint64_t next_trial_ = 0;
  bool loss_pending_ = false;
  bool gone_ = false;
  bool current_is_default_ = false;
  bool ended_ = false;

  std::vector<Out> out_;  // the outputs of the step in progress
};

}  // namespace brindor::recordings::mic_keeper
