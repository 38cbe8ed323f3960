#pragma once
// The hold hint of the setup's try-it step: when the recording hotkey stays
// down for 500 ms the setup window receives "hold_hint", and when it comes up
// after that, "hold_hint_end". Signals arrive through a channel of 16 from
// the tap thread, the main thread and command threads; the hint's thread
// alone keeps the hint state. The clock is injected so tests can step it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "shell/app.h"
#include "util/channel.h"
#include "util/thread.h"

namespace brindor::hotkey::hold_hint {

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

struct Pressed {
  Instant at;
};
struct End {};
using Signal = std::variant<Pressed, End>;

inline constexpr size_t kChannelCapacity = 16;
inline constexpr auto kHoldBeforeHint = std::chrono::milliseconds(500);
inline constexpr std::string_view kThreadName = "hotkey-hold-hint";
inline constexpr std::string_view kSetupWindow = "setup";
inline constexpr std::string_view kHintEvent = "hold_hint";
inline constexpr std::string_view kHintEndEvent = "hold_hint_end";

class Shower {
 public:
  virtual ~Shower() = default;
  virtual void act(bool end) = 0;
};

// Emits to the setup window when it exists; nothing without it.
class LiveShower final : public Shower {
 public:
  explicit LiveShower(shell::AppHandle app) : app_(std::move(app)) {}
  void act(bool end) override;

 private:
  shell::AppHandle app_;
};

struct HintState {
  std::optional<Instant> pressed_at;
  bool shown = false;
};

// The thread's loop; returns when the channel closes.
void run(util::Receiver<Signal>& rx, HintState& state, Shower& shower, const Clock& clock);

class HoldHint {
 public:
  HoldHint() = default;
  ~HoldHint();  // closes the channel and waits for the thread
  HoldHint(const HoldHint&) = delete;
  HoldHint& operator=(const HoldHint&) = delete;

  // Starts the thread; a second call is ignored.
  void install(std::unique_ptr<Shower> shower, Clock clock = [] { return std::chrono::steady_clock::now(); });
  bool running() const { return static_cast<bool>(tx_); }
  // Never waits: a full channel, or no thread, drops the signal.
  void offer(const Signal& signal) const;

 private:
  util::Sender<Signal> tx_;
  util::JoinHandle thread_;
};

}  // namespace brindor::hotkey::hold_hint
