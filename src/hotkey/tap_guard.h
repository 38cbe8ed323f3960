#pragma once
// The tap guard: one thread, "input-tap-guard", owns every keyboard and
// mouse tap of the process, so that no tap is ever on the key path without
// a guard watching it. A tap's own thread creates the tap switched off and
// hands it over from inside its running loop; from then on only the guard
// switches it on, and every path that loses the guard takes the taps off.
//
// Threads: the tap threads (callbacks and posted enables), the guard thread,
// and readers of the slots elsewhere. The slots are atomics; the ports they
// hold are touched only under the guard's port lock, which callbacks never
// take. What the guard decides on each pass is a GuardPass (ArmingPass until
// the full passes land); it acts through GuardIo.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/keyboard_tap.h"
#include "util/thread.h"

namespace brindor::hotkey::tap_guard {

inline constexpr size_t kHotkeyTap = 0;
inline constexpr size_t kClickTap = 1;
inline constexpr size_t kNotRegistered = 2;
std::string_view display_name(size_t index);  // "hotkey tap", "click tap"

inline constexpr std::string_view kThreadName = "input-tap-guard";
inline constexpr std::string_view kProbeVariable = "MERLOW_TAP_PROBE_MS";
inline constexpr std::string_view kFailVariable = "MERLOW_TAP_GUARD_FAIL_MS";

// LIFE values.
inline constexpr uint8_t kNeverStarted = 0;
inline constexpr uint8_t kRunning = 1;
inline constexpr uint8_t kFailed = 2;  // final for the process

struct TapSlot {
  std::atomic<platform::TapPort*> port{nullptr};
  std::atomic<bool> has_run_loop{false};  // a tap was registered here once
  std::atomic<uint64_t> callback_entry{0};
  std::atomic<uint64_t> enable_served{0};
  std::atomic<uint32_t> os_disabled{0};
  std::atomic<uint32_t> generation{0};
  std::atomic<bool> relaunch_bar{false};
  std::atomic<bool> accessibility_bar{false};
  std::atomic<bool> refused{false};
  std::atomic<bool> held_for_trust{false};
  std::atomic<bool> install_ended{false};
};

inline constexpr uint64_t kEnableServedMark = uint64_t{1} << 33;

enum class TapAction : uint8_t { Enable, Disable, Remove };

class GuardIo {
 public:
  virtual ~GuardIo() = default;
  virtual bool apply(size_t index, TapAction action) = 0;
  virtual bool probe() = 0;
};

class TapGuard;

// One pass of the guard's decisions.
class GuardPass {
 public:
  virtual ~GuardPass() = default;
  virtual void run(TapGuard& guard, GuardIo& io) = 0;
};

// Switches on every registered tap that is off, and re-arms one the system
// switched off.
class ArmingPass final : public GuardPass {
 public:
  void run(TapGuard& guard, GuardIo& io) override;
};

// Set once by start-up; later calls are ignored.
struct ProcessFacts {
  std::string os;                                // os_tag(product version, build)
  std::function<std::chrono::nanoseconds()> uptime;
};
void set_process_facts(ProcessFacts facts);
const ProcessFacts* process_facts();  // null until set
// Keeps full stops, digits and ASCII letters: at most 8 of the product
// version and 10 of the build; an empty part reads "unknown".
std::string os_tag(std::string_view product_version, std::string_view build);

// A developer override in milliseconds: trimmed, an optional "+", digits only.
std::optional<uint64_t> parse_override_ms(std::string_view text);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

struct GuardConfig {
  std::string bundle_id;  // the overrides count only when it ends with ".dev"
  EnvLookup env = process_environment();
  std::unique_ptr<GuardPass> pass = std::make_unique<ArmingPass>();
};

std::chrono::milliseconds probe_interval(const GuardConfig& config);
std::optional<std::chrono::milliseconds> injected_failure(const GuardConfig& config);

class TapGuard final : public GuardIo {
 public:
  TapGuard(platform::KeyboardTap& taps, platform::Accessibility& accessibility, GuardConfig config);
  ~TapGuard() override;  // stops the guard thread; outlives the taps, whose owners take them off
  TapGuard(const TapGuard&) = delete;
  TapGuard& operator=(const TapGuard&) = delete;

  TapSlot& slot(size_t index) { return slots_[index]; }
  uint8_t life() const;
  platform::KeyboardTap& taps() { return taps_; }
  platform::Accessibility& accessibility() { return accessibility_; }
  // The instant callback stamps count from; nullopt before the first registration.
  std::optional<std::chrono::steady_clock::time_point> stamp_epoch() const;

  std::atomic<bool> state_changed{false};
  std::atomic<uint64_t> hotkey_key_downs{0};
  std::atomic<uint64_t> hotkey_flags_changed{0};

  // For tap callbacks: lock-free and allocation-free.
  void stamp_entry(size_t index);
  void clear_entry(size_t index) { slots_[index].callback_entry.store(0); }
  void note_os_disabled(size_t index, platform::TapEventType type);
  void unpark();

  // The registration, from the tap's own running loop (see OwnedTap).
  bool register_tap(size_t index, platform::TapPort& port);
  // A posted enable, on the tap's thread.
  bool serve_enable(size_t index, platform::TapPort& port, uint32_t generation);
  // A dropped tap that the guard owned.
  void unregister(size_t index, platform::TapPort& port);

  bool apply(size_t index, TapAction action) override;
  bool probe() override;
  bool port_reads_enabled(size_t index);

 private:
  bool start_thread_locked();
  void guard_loop();
  void die(std::string_view how);
  void take_off(platform::TapPort& port);

  platform::KeyboardTap& taps_;
  platform::Accessibility& accessibility_;
  GuardConfig config_;
  std::array<TapSlot, 2> slots_;
  std::optional<std::chrono::steady_clock::time_point> epoch_;  // set under life_mu_ before any tap runs
  std::atomic<int64_t> epoch_ns_{-1};
  mutable std::mutex life_mu_;
  uint8_t life_ = kNeverStarted;
  std::mutex ports_mu_;
  std::mutex park_mu_;
  std::condition_variable park_cv_;
  bool unparked_ = false;
  bool stopping_ = false;
  util::JoinHandle thread_;
};

// One installation of a tap: until a registration consumes it, dropping it
// marks the slot's install as ended and reports it.
class InstallScope {
 public:
  InstallScope(TapGuard& guard, size_t index) : guard_(guard), index_(index) {}
  ~InstallScope();
  InstallScope(const InstallScope&) = delete;
  InstallScope& operator=(const InstallScope&) = delete;
  void consume() { consumed_ = true; }

 private:
  TapGuard& guard_;
  size_t index_;
  bool consumed_ = false;
};

// A tap created by its thread and owned through the guard. Dropping it takes
// it off the key path: an unregistered tap directly, a registered one by
// emptying its slot (which then bars it until a relaunch).
class OwnedTap {
 public:
  static std::optional<OwnedTap> create(platform::KeyboardTap& taps, uint64_t mask, platform::TapCallback callback,
                                        void* context);
  OwnedTap(OwnedTap&&) noexcept = default;
  OwnedTap& operator=(OwnedTap&&) noexcept = default;
  ~OwnedTap();

  platform::TapPort& port() { return *port_; }
  // On the tap's thread, before its loop runs: queues the registration to
  // run from inside the loop. False when it could not be queued.
  bool register_when_running(TapGuard& guard, size_t index, std::unique_ptr<InstallScope> scope);

 private:
  struct Cell {
    std::atomic<size_t> index{kNotRegistered};
    TapGuard* guard = nullptr;
  };
  explicit OwnedTap(std::unique_ptr<platform::TapPort> port);
  std::unique_ptr<platform::TapPort> port_;
  std::shared_ptr<Cell> cell_;
};

}  // namespace brindor::hotkey::tap_guard
