#pragma once
// The HUD click tap: left presses on one of the HUD's published click targets
// are taken (with their release) and handed to the "hud-click-worker" thread,
// which emits "hud_click" with the point inside the HUD; when native surfaces
// are drawn it names the button itself. Every other press passes.
//
// `on_event` is the callback of whatever feeds the mouse (the sim, or the HUD
// window's own button events on the desktop). It never blocks, allocates or
// logs: it try-locks the frame and the targets (a busy lock passes the
// event) and offers the point to a queue of eight without waiting. A press
// the queue cannot take passes too, so a taken click is never lost.
//
// Coordinates: the event and the frame on the screen, logical points, origin
// top-left, y down; targets relative to the drawn rectangle's top-left.
//
// Try-locks only, a queue of eight offered without waiting; a press the queue cannot take passes.
// HudWindow::attach_click_tap mirrors the window's frame and targets into it. The launch installs it outside
// the keyable mode (app/hud_native::install_click_tap) on the front end's own HUD window, which
// shell::Window::native_handle hands out on the main thread (FrontEnd::native_window).
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hud/model.h"
#include "hud/panel.h"
#include "hud/surfaces.h"
#include "platform/hud_mouse.h"
#include "util/channel.h"
#include "util/json.h"
#include "util/thread.h"

namespace brindor::hud::click_tap {

inline constexpr size_t kQueueDepth = 8;
inline constexpr std::string_view kWorkerThread = "hud-click-worker";
inline constexpr std::string_view kTapThread = "hud-click-tap";
inline constexpr std::string_view kCreateFailed = "hud: click tap create failed — pill clicks disabled";

using MouseEvent = platform::MouseEvent;
using Verdict = platform::MouseVerdict;

struct ClickPoint {
  double x = 0;
  double y = 0;
};

// The tap guard's record of this tap: its generation and the reasons the
// system switched it off (bit 1 timeout, bit 2 user input).
struct GuardSlot {
  std::atomic<uint32_t>* generation = nullptr;
  std::atomic<uint32_t>* os_disabled = nullptr;
};

struct WorkerParts {
  // Emits "hud_click" with this payload; errors are the emitter's to ignore.
  std::function<void(const util::Json& payload)> emit;
  // Native surfaces name the button: the stage and native banners are on.
  bool native_surfaces = false;
  const surfaces::PublishedSurface* published = nullptr;
};

class ClickTap {
 public:
  explicit ClickTap(GuardSlot slot = {});
  ~ClickTap();  // closes the queue and waits for the worker
  ClickTap(const ClickTap&) = delete;
  ClickTap& operator=(const ClickTap&) = delete;

  // Starts the worker once; a second call answers "click tap already installed".
  std::expected<void, std::string> install(WorkerParts parts);

  // ---- written by the HUD (blocking locks, main thread or commands) ----
  void set_pill_frame(const panel::PillFrame& frame);
  void set_targets(std::vector<controller::Rect> rects);
  void clear_targets();

  // ---- the callback ----
  Verdict on_event(const MouseEvent& event);

  // For tests: hold the locks the callback only tries.
  std::unique_lock<std::mutex> hold_frame() { return std::unique_lock(frame_mu_); }
  std::unique_lock<std::mutex> hold_targets() { return std::unique_lock(targets_mu_); }
  uint64_t consumed_down() const { return consumed_down_.load(); }

 private:
  Verdict on_release(const MouseEvent& event);
  Verdict on_press(const MouseEvent& event);
  uint32_t generation() const;
  // Touches nothing of the tap: it may outlive it.
  static void run_worker(util::BoundedChannel<ClickPoint>& queue, const WorkerParts& parts);

  std::mutex frame_mu_;
  panel::PillFrame frame_;
  std::mutex targets_mu_;
  std::vector<controller::Rect> targets_;
  std::atomic<uint64_t> consumed_down_{0};
  GuardSlot slot_;
  std::atomic<uint32_t> own_generation_{0};
  std::shared_ptr<util::BoundedChannel<ClickPoint>> queue_;
  std::atomic<bool> running_{false};  // the worker drains the queue
  util::JoinHandle worker_;
  std::atomic<std::thread::id> worker_id_{};
  std::once_flag installed_;
};

// The "hud_click" payload for a point: {x, y}, or with native surfaces
// {x, y, native: true, button: the word or null}.
util::Json click_payload(ClickPoint point, const WorkerParts& parts);

}  // namespace brindor::hud::click_tap
