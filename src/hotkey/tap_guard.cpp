/*
 * Arms and watches the process's two event taps from one guard thread, started by the first
 * registration. OwnedTap::create makes a tap that is off; a job on its run loop calls
 * register_tap, which puts the port in a slot and wakes guard_loop. The pass then calls apply,
 * which posts serve_enable to the tap's thread, where the port is switched on. Slots are shared
 * through atomics; where both life_mu_ and ports_mu_ are needed, life_mu_ is taken first. If the
 * loop throws, die() takes both taps off and later registrations are refused.
 */
#include "hotkey/tap_guard.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "util/log.h"
#include "util/text.h"

namespace brindor::hotkey::tap_guard {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "brindor::hotkey::tap_guard";
constexpr std::string_view kDevSuffix = ".dev";
constexpr auto kDefaultProbe = 2000ms;
constexpr auto kLongestTick = 250ms;
constexpr uint64_t kProbeFloorMs = 20;
constexpr uint64_t kProbeCeilingMs = 60000;
constexpr uint64_t kFailCeilingMs = 3600000;
constexpr std::string_view kInjectedFailure = "tap guard: injected failure (MERLOW_TAP_GUARD_FAIL_MS)";

bool is_dev(const GuardConfig& config) { return config.bundle_id.ends_with(kDevSuffix); }

// Unless the bundle id ends in .dev, the environment is not even read. A value that does not parse
// counts as unset.
std::optional<uint64_t> dev_override(const GuardConfig& config, std::string_view name) {
  if (!is_dev(config) || !config.env) return std::nullopt;
  auto value = config.env(name);
  if (!value) return std::nullopt;
  return parse_override_ms(*value);
}

// The limit counts kept characters, not input: "14.5 beta" with a limit of 8 gives "14.5beta".
std::string keep_allowed(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    const bool allowed = c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (allowed) out += c;
  }
  return out.empty() ? std::string("unknown") : out;
}

struct FactsCell {
  std::once_flag once;
  std::optional<ProcessFacts> facts;
};

FactsCell& facts_cell() {
  static FactsCell cell;
  return cell;
}

}  // namespace

std::string_view display_name(size_t index) { return index == kHotkeyTap ? "hotkey tap" : "click tap"; }

void set_process_facts(ProcessFacts facts) {
  auto& cell = facts_cell();
  std::call_once(cell.once, [&] { cell.facts = std::move(facts); });
}

const ProcessFacts* process_facts() {
  auto& cell = facts_cell();
  return cell.facts ? &*cell.facts : nullptr;
}

std::string os_tag(std::string_view product_version, std::string_view build) {
  return fmt::format("{}-{}", keep_allowed(product_version, 8), keep_allowed(build, 10));
}

std::optional<uint64_t> parse_override_ms(std::string_view text) {
  text = util::trim_ascii(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551616 the value so far is
    // 1844674407370955161, and with digit 6 the bound is 1844674407370955160, so the text is
    // rejected.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::chrono::milliseconds probe_interval(const GuardConfig& config) {
  const auto ms = dev_override(config, kProbeVariable);
  if (!ms) return kDefaultProbe;
  return std::chrono::milliseconds(std::clamp(*ms, kProbeFloorMs, kProbeCeilingMs));
}

std::optional<std::chrono::milliseconds> injected_failure(const GuardConfig& config) {
  const auto ms = dev_override(config, kFailVariable);
  if (!ms) return std::nullopt;
  // There is no lower bound: 0 makes the guard fail on its first wake.
  return std::chrono::milliseconds(std::min(*ms, kFailCeilingMs));
}

void ArmingPass::run(TapGuard& guard, GuardIo& io) {
  for (size_t i : {kHotkeyTap, kClickTap}) {
    auto& slot = guard.slot(i);
    // Exchanged rather than read and then cleared, so a disable noted after this point is kept for
    // the next pass. Clearing before the port check keeps old marks from reaching the slot's next
    // tap.
    const uint32_t disabled = slot.os_disabled.exchange(0);
    slot.enable_served.exchange(0);
    if (slot.port.load(std::memory_order_acquire) == nullptr) continue;
    // A noted disable re-arms the tap even if the port reads as on. port_reads_enabled releases
    // ports_mu_ before apply takes it again, as the mutex is not recursive.
    if (disabled != 0 || !guard.port_reads_enabled(i)) io.apply(i, TapAction::Enable);
  }
}

TapGuard::TapGuard(platform::KeyboardTap& taps, platform::Accessibility& accessibility, GuardConfig config)
    : taps_(taps), accessibility_(accessibility), config_(std::move(config)) {}

TapGuard::~TapGuard() {
  {
    // Set under park_mu_, so the guard cannot test its predicate, miss the flag and go to sleep.
    std::lock_guard lock(park_mu_);
    stopping_ = true;
  }
  park_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint8_t TapGuard::life() const {
  std::lock_guard lock(life_mu_);
  return life_;
}

std::optional<std::chrono::steady_clock::time_point> TapGuard::stamp_epoch() const {
  const int64_t epoch = epoch_ns_.load(std::memory_order_acquire);
  if (epoch < 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(epoch));
}

void TapGuard::stamp_entry(size_t index) {
  const int64_t epoch = epoch_ns_.load(std::memory_order_acquire);
  if (epoch < 0) return;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  // Stores the nanoseconds since the epoch plus one, because clear_entry uses 0 for no entry: 1500
  // is stored as 1501, and an entry at the epoch as 1. The largest value stays as it is, since
  // adding one would wrap to 0.
  const uint64_t since = now > epoch ? static_cast<uint64_t>(now - epoch) : 0;
  slots_[index].callback_entry.store(since == std::numeric_limits<uint64_t>::max() ? since : since + 1);
}

void TapGuard::note_os_disabled(size_t index, platform::TapEventType type) {
  // The causes are separate bits, so both can be kept until a pass clears them. The bit is set
  // before the wake-up; if that is skipped, the next tick still finds it.
  slots_[index].os_disabled.fetch_or(type == platform::TapEventType::DisabledByTimeout ? 1u : 2u);
  unpark();
}

void TapGuard::unpark() {
  // Callbacks must not wait here: a busy lock means the guard is awake anyway.
  std::unique_lock lock(park_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  unparked_ = true;
  park_cv_.notify_one();
}

void TapGuard::take_off(platform::TapPort& port) {
  port.enable(false);
  port.invalidate();
}

// Needs life_mu_ held. die() takes the same mutex, so a thread that fails at once cannot set
// kFailed before the caller has stored kRunning.
bool TapGuard::start_thread_locked() {
  auto handle = util::spawn_named(std::string(kThreadName), [this] { guard_loop(); });
  if (!handle) {
    util::log::error(kTarget, "tap guard: spawn failed: {}; the taps are removed rather than left unguarded",
                     handle.error().message);
    return false;
  }
  thread_ = std::move(*handle);
  return true;
}

// Holds life_mu_ throughout, so a failing guard either sets kFailed first and this tap is refused,
// or runs die() afterwards and finds the port in its slot. Otherwise a tap could land in a slot
// nobody watches.
bool TapGuard::register_tap(size_t index, platform::TapPort& port) {
  std::lock_guard life(life_mu_);
  if (epoch_ns_.load() < 0) {
    epoch_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count(),
                    std::memory_order_release);
  }
  if (life_ == kNeverStarted) life_ = start_thread_locked() ? kRunning : kFailed;
  auto& slot = slots_[index];
  if (life_ == kFailed) {
    take_off(port);
    slot.relaunch_bar = true;
    slot.refused = false;
    state_changed = true;
    util::log::error(kTarget, "tap guard: {} refused: the guard thread is not running; the tap is removed until a relaunch",
                     display_name(index));
    return false;
  }
  std::lock_guard ports(ports_mu_);
  platform::TapPort* expected = nullptr;
  if (!slot.port.compare_exchange_strong(expected, &port)) {
    take_off(port);
    util::log::error(kTarget, "tap guard: {}, registered twice; the second tap is removed", display_name(index));
    return false;
  }
  slot.has_run_loop = true;
  // A new generation makes enables posted for an earlier tap stale, even if the new port has the
  // same address.
  slot.generation.fetch_add(1);
  state_changed = true;
  unpark();
  return true;
}

// Runs without ports_mu_, so it checks the slot on both sides of the switch. If the port is
// removed or a newer enable is posted in between, the switch is undone; the newer enable has its
// own job to turn the tap on.
bool TapGuard::serve_enable(size_t index, platform::TapPort& port, uint32_t generation) {
  stamp_entry(index);
  auto& slot = slots_[index];
  auto matches = [&] { return slot.port.load(std::memory_order_acquire) == &port && slot.generation.load() == generation; };
  bool served = false;
  if (matches()) {
    port.enable(true);
    if (matches()) {
      // The mark sits above the 32 generation bits and keeps the value nonzero: generation 3 is
      // stored as 8589934595.
      slot.enable_served.store(uint64_t{generation} + kEnableServedMark);
      unpark();
      served = true;
    } else {
      port.enable(false);
    }
  }
  clear_entry(index);
  return served;
}

// Runs before the owner frees the port, and ports_mu_ makes it wait for a guard call still using
// it. If the guard has already removed the port, the exchange fails and take_off is not repeated.
void TapGuard::unregister(size_t index, platform::TapPort& port) {
  std::lock_guard ports(ports_mu_);
  auto& slot = slots_[index];
  slot.relaunch_bar = true;
  slot.refused = false;
  slot.accessibility_bar = false;
  platform::TapPort* expected = &port;
  if (slot.port.compare_exchange_strong(expected, nullptr)) take_off(port);
  state_changed = true;
}

bool TapGuard::port_reads_enabled(size_t index) {
  std::lock_guard ports(ports_mu_);
  auto* port = slots_[index].port.load(std::memory_order_acquire);
  return port != nullptr && port->is_enabled();
}

bool TapGuard::apply(size_t index, TapAction action) {
  std::lock_guard ports(ports_mu_);
  auto& slot = slots_[index];
  auto* port = slot.port.load(std::memory_order_acquire);
  if (port == nullptr) return true;
  switch (action) {
    case TapAction::Enable: {
      // Raising the generation outdates enables still queued, so a slow tap thread acts on the
      // newest one.
      const uint32_t generation = slot.generation.fetch_add(1) + 1;
      (void)port->post([this, index, port, generation] { serve_enable(index, *port, generation); });
      return true;
    }
    case TapAction::Disable:
      for (int attempt = 0; attempt < 2 && port->is_enabled(); ++attempt) port->enable(false);
      return !port->is_enabled();
    case TapAction::Remove:
      // Emptied before the port is switched off, so a queued enable no longer matches.
      slot.port.store(nullptr);
      slot.relaunch_bar = true;
      slot.refused = false;
      take_off(*port);
      state_changed = true;
      return true;
  }
  return true;
}

bool TapGuard::probe() {
  const auto start = std::chrono::steady_clock::now();
  auto pass_all = [](void*, const platform::TapEvent&) { return platform::TapVerdict::Pass; };
  auto tap = taps_.create_tap(platform::kTapMaskKeyDown, pass_all, nullptr);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (tap) {
    take_off(*tap);
    return true;
  }
  util::log::warn(kTarget,
                  "tap guard: live probe: the probe tap was refused in {} us; read after it: accessibility trusted {}, "
                  "secure input {}",
                  us.count(), accessibility_.is_trusted(), accessibility_.secure_input_enabled());
  return false;
}

void TapGuard::guard_loop() {
  const auto started = std::chrono::steady_clock::now();
  const auto interval = probe_interval(config_);
  if (interval != kDefaultProbe) {
    util::log::warn(kTarget, "tap guard: dev override MERLOW_TAP_PROBE_MS: armed probe every {} ms", interval.count());
  }
  const auto fail_after = injected_failure(config_);
  if (fail_after) {
    util::log::warn(kTarget, "tap guard: dev override MERLOW_TAP_GUARD_FAIL_MS: the guard thread fails {} ms after it starts",
                    fail_after->count());
  }
  // The interval can shorten the tick but not lengthen it: 2000 gives 250 ms, 100 gives 100 ms.
  const auto tick = std::min<std::chrono::milliseconds>(interval, kLongestTick);
  try {
    while (true) {
      {
        std::unique_lock lock(park_mu_);
        park_cv_.wait_for(lock, tick, [&] { return unparked_ || stopping_; });
        // Cleared before the pass, so a wake-up that arrives during the pass starts another
        // without waiting.
        unparked_ = false;
        if (stopping_) return;
      }
      if (fail_after && std::chrono::steady_clock::now() - started >= *fail_after) {
        throw std::runtime_error(std::string(kInjectedFailure));
      }
      config_.pass->run(*this, *this);
    }
  } catch (...) {
    // An exception leaving the thread would call std::terminate; caught here, it costs the taps
    // and not the process.
    die("panicked");
  }
}

void TapGuard::die(std::string_view how) {
  // Takes the locks in the same order as register_tap; the reverse order could deadlock.
  std::lock_guard life(life_mu_);
  life_ = kFailed;
  {
    std::lock_guard ports(ports_mu_);
    for (auto& slot : slots_) {
      if (auto* port = slot.port.exchange(nullptr)) {
        slot.generation.fetch_add(1);
        slot.relaunch_bar = true;
        slot.refused = false;
        take_off(*port);
      }
      slot.accessibility_bar = false;
    }
  }
  state_changed = true;
  util::log::error(kTarget,
                   "tap guard: the guard thread {}; both taps removed until a relaunch, and a tap installed after this is "
                   "refused",
                   how);
}

InstallScope::~InstallScope() {
  // A refused registration, or a job dropped before it ran, leaves the scope unconsumed and is
  // reported here.
  if (consumed_) return;
  guard_.slot(index_).install_ended = true;
  guard_.state_changed = true;
  util::log::error(kTarget, "tap guard: {} install ended before the guard owned a tap; relaunch to retry",
                   display_name(index_));
}

OwnedTap::OwnedTap(std::unique_ptr<platform::TapPort> port)
    : port_(std::move(port)), cell_(std::make_shared<Cell>()) {}

std::optional<OwnedTap> OwnedTap::create(platform::KeyboardTap& taps, uint64_t mask, platform::TapCallback callback,
                                         void* context) {
  auto port = taps.create_tap(mask, callback, context);
  if (!port) return std::nullopt;
  port->enable(false);
  return OwnedTap(std::move(port));
}

OwnedTap::~OwnedTap() {
  if (!port_) return;  // moved from
  const size_t index = cell_->index.load();
  if (index == kNotRegistered || cell_->guard == nullptr) {
    port_->enable(false);
    port_->invalidate();
    return;
  }
  // port_ is destroyed after this body, so the slot lets go of the port while it still exists.
  cell_->guard->unregister(index, *port_);
}

bool OwnedTap::register_when_running(TapGuard& guard, size_t index, std::unique_ptr<InstallScope> scope) {
  std::shared_ptr<InstallScope> shared_scope = std::move(scope);
  // The job holds the cell and the port rather than this, because an OwnedTap can be moved while
  // the job is queued. The scope is shared so that the lambda stays copyable.
  auto cell = cell_;
  auto* port = port_.get();
  return port_->post([&guard, index, cell, port, shared_scope] {
    if (!guard.register_tap(index, *port)) {
      port->stop();
      guard.slot(index).install_ended = true;
      guard.state_changed = true;
      return;  // the scope reports as the job goes
    }
    // Written before index, which the destructor reads first: once index is set, the guard pointer
    // is in place.
    cell->guard = &guard;
    cell->index.store(index);
    if (shared_scope) shared_scope->consume();
    if (index == kHotkeyTap) {
      util::log::info(kTarget, "hotkey: the event tap was installed from inside its run loop; the tap guard arms it");
    } else {
      util::log::info(kTarget, "hud: click tap installed from inside its run loop; the tap guard arms it");
    }
  });
}

}  // namespace brindor::hotkey::tap_guard
