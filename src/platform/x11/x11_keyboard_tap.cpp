#include "platform/x11/x11_keyboard_tap.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/x11/key_table.h"
#include "platform/x11/raw_key_reader.h"

namespace brindor::platform::x11 {

namespace {

int64_t ticks(util::Instant at) { return at.time_since_epoch().count(); }

bool is_modifier_key(uint8_t x_keycode) {
  return std::ranges::any_of(modifier_keys(),
                             [x_keycode](const ModifierKeys& m) { return m.press == x_keycode || m.alternate == x_keycode; });
}

bool mask_wants(uint64_t mask, TapEventType type) {
  switch (type) {
    case TapEventType::KeyDown: return (mask & kTapMaskKeyDown) != 0;
    case TapEventType::FlagsChanged: return (mask & kTapMaskFlagsChanged) != 0;
    default: return true;
  }
}

}  // namespace

std::atomic<int64_t>& KeyEventClock::slot(HidEventType type) {
  if (type == HidEventType::KeyDown) return key_down_;
  return type == HidEventType::KeyUp ? key_up_ : flags_changed_;
}

const std::atomic<int64_t>& KeyEventClock::slot(HidEventType type) const {
  if (type == HidEventType::KeyDown) return key_down_;
  return type == HidEventType::KeyUp ? key_up_ : flags_changed_;
}

void KeyEventClock::note(HidEventType type, util::Instant at) { slot(type).store(ticks(at), std::memory_order_release); }

std::optional<util::Instant> KeyEventClock::last(HidEventType type) const {
  const int64_t at = slot(type).load(std::memory_order_acquire);
  if (at == kNever) return std::nullopt;
  return util::Instant(util::Instant::duration(at));
}

std::optional<TapEvent> RawKeyTranslator::translate(const RawKey& key, KeyEventClock& clock) {
  const bool was_down = down_[key.x_keycode];
  down_[key.x_keycode] = key.down;
  if (is_modifier_key(key.x_keycode)) {
    if (was_down == key.down) return std::nullopt;
    clock.note(HidEventType::FlagsChanged, key.at);
    return TapEvent{TapEventType::FlagsChanged, key.keycode.value_or(kUnknownKeycode), key.flags, false};
  }
  if (!key.down) {
    clock.note(HidEventType::KeyUp, key.at);
    return std::nullopt;
  }
  clock.note(HidEventType::KeyDown, key.at);
  return TapEvent{TapEventType::KeyDown, key.keycode.value_or(kUnknownKeycode), key.flags, key.repeat || was_down};
}

class X11TapPort;

struct X11KeyboardTap::Shared {
  std::mutex mu;
  std::vector<X11TapPort*> ports;  // under mu
  std::atomic<uint64_t> key_downs{0};
  std::shared_ptr<KeyEventClock> clock = std::make_shared<KeyEventClock>();
  RawKeyTranslator translator;  // the reader thread's

  void on_key(const RawKey& key);
};

class X11TapPort final : public TapPort {
 public:
  X11TapPort(std::shared_ptr<X11KeyboardTap::Shared> shared, uint64_t mask, TapCallback callback, void* context)
      : shared_(std::move(shared)), mask_(mask), callback_(callback), context_(context) {}

  ~X11TapPort() override {
    invalidate();
    std::lock_guard lock(shared_->mu);
    std::erase(shared_->ports, this);
  }

  void enable(bool on) override {
    std::lock_guard lock(mu_);
    enabled_ = on && !invalid_;
  }
  bool is_enabled() const override {
    std::lock_guard lock(mu_);
    return enabled_;
  }
  void invalidate() override {
    std::lock_guard lock(mu_);
    invalid_ = true;
    enabled_ = false;
    stop_locked();
  }
  void stop() override {
    std::lock_guard lock(mu_);
    stop_locked();
  }
  bool post(std::function<void()> job) override {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    queue_.push_back(Item{std::move(job), {}});
    cv_.notify_one();
    return true;
  }

  void run() override {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_) break;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (item.job) {
        lock.unlock();
        item.job();
        lock.lock();
        continue;
      }
      if (!item.event.is_notice) --pending_events_;
      if (!enabled_ && !item.event.is_notice) continue;
      lock.unlock();
      (void)callback_(context_, item.event.event);  // listen-only: every key has reached its window already
      lock.lock();
    }
  }

  // From the reader thread: queues the event when this tap is on and wants it.
  void offer(const TapEvent& event) {
    std::lock_guard lock(mu_);
    if (!enabled_ || stopped_ || !mask_wants(mask_, event.type)) return;
    if (pending_events_ >= kTapQueueLimit) {
      // The tap's thread cannot keep up: off, as a tap whose callback is too slow.
      enabled_ = false;
      queue_.push_back(Item{{}, {{TapEventType::DisabledByTimeout, 0, 0, false}, true}});
      cv_.notify_one();
      return;
    }
    ++pending_events_;
    queue_.push_back(Item{{}, {event, false}});
    cv_.notify_one();
  }

 private:
  struct Queued {
    TapEvent event;
    bool is_notice = false;
  };
  struct Item {
    std::function<void()> job;
    Queued event;
  };

  void stop_locked() {
    stopped_ = true;
    queue_.clear();
    pending_events_ = 0;
    cv_.notify_all();
  }

  std::shared_ptr<X11KeyboardTap::Shared> shared_;
  uint64_t mask_;
  TapCallback callback_;
  void* context_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  size_t pending_events_ = 0;
  bool enabled_ = false;
  bool invalid_ = false;
  bool stopped_ = false;
};

void X11KeyboardTap::Shared::on_key(const RawKey& key) {
  const auto event = translator.translate(key, *clock);
  if (!event) return;
  if (event->type == TapEventType::KeyDown) key_downs.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mu);
  for (auto* port : ports) port->offer(*event);
}

std::unique_ptr<X11KeyboardTap> X11KeyboardTap::open(std::string_view display_name) {
  auto shared = std::make_shared<Shared>();
  auto reader = RawKeyReader::open(display_name, [shared](const RawKey& key) { shared->on_key(key); });
  if (!reader) return nullptr;
  auto tap = std::unique_ptr<X11KeyboardTap>(new X11KeyboardTap(std::move(shared)));
  tap->reader_ = std::move(reader);
  return tap;
}

X11KeyboardTap::X11KeyboardTap(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

X11KeyboardTap::~X11KeyboardTap() = default;

std::unique_ptr<TapPort> X11KeyboardTap::create_tap(uint64_t mask, TapCallback callback, void* context) {
  if (callback == nullptr) return nullptr;
  auto port = std::make_unique<X11TapPort>(shared_, mask, callback, context);
  std::lock_guard lock(shared_->mu);
  shared_->ports.push_back(port.get());
  return port;
}

uint64_t X11KeyboardTap::key_down_counter() const { return shared_->key_downs.load(std::memory_order_relaxed); }

std::shared_ptr<const KeyEventClock> X11KeyboardTap::clock() const { return shared_->clock; }

}  // namespace brindor::platform::x11
