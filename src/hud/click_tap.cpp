/*
 * Decides for each mouse event whether the HUD keeps it, and hands kept presses to a worker thread
 * that turns them into payloads. The HUD writes the frame and the targets under blocking locks,
 * while the event side only tries those locks. A taken press leaves a word in `consumed_down_`,
 * which the next release reads and clears to learn whether it is taken too. No press is taken
 * until `install` has started the worker.
 */
#include "hud/click_tap.h"

#include <expected>
#include <thread>

#include "util/log.h"

namespace brindor::hud::click_tap {
namespace {

constexpr std::string_view kTarget = "brindor::hud::click_tap";
constexpr uint32_t kDisabledByTimeout = 1;
constexpr uint32_t kDisabledByUserInput = 2;

bool holds(const controller::Rect& r, double x, double y) {
  return x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;
}

// Generation in the upper 32 bits, event number in the lower: generation 3 and number 7 give
// 0x0000000300000007.
uint64_t consumed_word(uint32_t generation, uint32_t number) {
  return (static_cast<uint64_t>(generation) << 32) | number;
}

}  // namespace

ClickTap::ClickTap(GuardSlot slot)
    : slot_(slot), queue_(std::make_shared<util::BoundedChannel<ClickPoint>>(kQueueDepth)) {
  if (slot_.generation == nullptr) slot_.generation = &own_generation_;
}

ClickTap::~ClickTap() {
  // Closing comes first because the worker loops on `recv`; a join with the queue still open would
  // wait for a thread that has no reason to end.
  queue_->close();
  if (!worker_.joinable()) return;
  // The worker may hold the last handle on what owns this tap; it ends on
  // its own once the queue it keeps is closed.
  if (worker_id_.load() == std::this_thread::get_id()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

std::expected<void, std::string> ClickTap::install(WorkerParts parts) {
  bool first = false;
  std::call_once(installed_, [&] { first = true; });
  if (!first) {
    util::log::warn(kTarget, "hud: click tap already installed");
    return std::unexpected(std::string("click tap already installed"));
  }
  auto worker = util::spawn_named(std::string(kWorkerThread), [this, queue = queue_, parts = std::move(parts)] {
    worker_id_.store(std::this_thread::get_id());
    run_worker(*queue, parts);
  });
  if (!worker) return std::unexpected(fmt::format("spawn click worker: {}", worker.error().message));
  worker_ = std::move(*worker);
  // Until this is set, `on_press` passes even a press that hits a target, so no point is queued
  // before the worker exists.
  running_.store(true);
  return {};
}

void ClickTap::set_pill_frame(const panel::PillFrame& frame) {
  std::lock_guard lock(frame_mu_);
  frame_ = frame;
}

void ClickTap::set_targets(std::vector<controller::Rect> rects) {
  std::lock_guard lock(targets_mu_);
  targets_ = std::move(rects);
}

void ClickTap::clear_targets() {
  std::lock_guard lock(targets_mu_);
  targets_.clear();
}

uint32_t ClickTap::generation() const { return slot_.generation->load(); }

Verdict ClickTap::on_event(const MouseEvent& event) {
  switch (event.type) {
    case MouseEvent::Type::DisabledByTimeout:
      if (slot_.os_disabled != nullptr) slot_.os_disabled->fetch_or(kDisabledByTimeout);
      return Verdict::Pass;
    case MouseEvent::Type::DisabledByUserInput:
      if (slot_.os_disabled != nullptr) slot_.os_disabled->fetch_or(kDisabledByUserInput);
      return Verdict::Pass;
    case MouseEvent::Type::Up: return on_release(event);
    case MouseEvent::Type::Down: return on_press(event);
  }
  return Verdict::Pass;
}

Verdict ClickTap::on_release(const MouseEvent& event) {
  const uint64_t consumed = consumed_down_.exchange(0);
  if (consumed == 0) return Verdict::Pass;
  const bool same_tap = static_cast<uint32_t>(consumed >> 32) == generation();
  const bool same_click = static_cast<uint32_t>(consumed) == event.number;
  // After a press stored as generation 3, number 7, a release numbered 8 is still taken while the
  // generation is 3; once it is 4, only number 7 is taken.
  return same_tap || same_click ? Verdict::Take : Verdict::Pass;
}

Verdict ClickTap::on_press(const MouseEvent& event) {
  // Forgets a taken press whose release never arrived; otherwise a press that passes now could
  // have its release taken.
  consumed_down_.store(0);
  std::unique_lock frame_lock(frame_mu_, std::try_to_lock);
  if (!frame_lock.owns_lock()) return Verdict::Pass;
  // Working on a copy lets the frame lock go before the targets lock is tried, so the two are
  // never held together here.
  const panel::PillFrame frame = frame_;
  frame_lock.unlock();
  if (!frame.visible || !frame.rect.contains(event.x, event.y)) return Verdict::Pass;
  // With the frame at (100, 50), a press at (130, 60) becomes (30, 10), the space the targets are
  // given in.
  const ClickPoint local{event.x - frame.rect.x, event.y - frame.rect.y};
  std::unique_lock targets_lock(targets_mu_, std::try_to_lock);
  if (!targets_lock.owns_lock()) return Verdict::Pass;
  bool hit = false;
  for (const controller::Rect& rect : targets_) {
    if (holds(rect, local.x, local.y)) {
      hit = true;
      break;
    }
  }
  targets_lock.unlock();
  if (!hit || !running_.load()) return Verdict::Pass;
  // A point the queue cannot take lets the press through rather than lose it.
  if (queue_->try_send_no_wait(local)) return Verdict::Pass;
  consumed_down_.store(consumed_word(generation(), event.number));
  return Verdict::Take;
}

util::Json click_payload(ClickPoint point, const WorkerParts& parts) {
  util::Json payload{{"x", point.x}, {"y", point.y}};
  if (!parts.native_surfaces || parts.published == nullptr || !parts.published->get()) return payload;
  payload["native"] = true;
  const controller::ButtonId button = parts.published->hit(point.x, point.y);
  if (button == controller::ButtonId::None) {
    payload["button"] = nullptr;
  } else {
    payload["button"] = std::string(controller::button_word(button));
  }
  return payload;
}

void ClickTap::run_worker(util::BoundedChannel<ClickPoint>& queue, const WorkerParts& parts) {
  while (auto point = queue.recv()) {
    // The try sits inside the loop, so a throwing `emit` costs one click and not the thread.
    try {
      util::log::info(kTarget, "hud: click at css ({:.0f},{:.0f})", point->x, point->y);
      if (parts.emit) parts.emit(click_payload(*point, parts));
    } catch (...) {
      util::log::error(kTarget, "hud: the click handler panicked; that click is dropped and the worker keeps running");
    }
  }
}

}  // namespace brindor::hud::click_tap
