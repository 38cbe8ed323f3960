#pragma once
// The controller shadow: the one live HUD model, run beside the HUD page.
//
// It hears the same bus events as the page, runs the model's timers, routes
// clicks on the HUD to button presses and checks that the page shows what
// the model says, writing what it finds to the log. It never invokes a
// command: the page does that for the same events and presses.
//
// Thread-safe. One lock guards the model; log lines, scheduled work and the
// observer call all happen after it is released, so the observer may read
// the scene again. Time is the model clock (whole milliseconds since the
// shadow's start) and every delay goes through Timing::after, so tests step
// both.
//
// Timer effects and page-report checks run through shadow::Timing (the runtime's timers in the application, a
// stepped clock in tests); "hud_click" becomes button presses. The exit host writes its summary. The HUD
// page's texts and surfaces are checked against the native model by tests/hud/page_oracle_test (a JSON dump
// of the catalogue and of reduced event scenes compared with web/test/fixtures/hud_oracle.json;
// BRINDOR_UPDATE_PAGE_ORACLE=1 rewrites it), and the page's tests replay the same scenes. The microphone help
// address is the build setting BRINDOR_MIC_HELP_URL, given to both sides.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hud/model.h"
#include "util/json.h"

namespace brindor::shell {
class AppHandle;
}
namespace brindor::util {
class Runtime;
}

namespace brindor::hud::controller::shadow {

inline constexpr uint64_t kCheckDelayMs = 300;
inline constexpr uint64_t kCeilingMs = 20'000;
inline constexpr uint64_t kSummaryPeriodMs = 3'600'000;

// A log line built under the lock and written after it.
struct Line {
  bool warn = false;
  std::string text;
};

// The disagreement being timed: the page's word and the controller's state
// when it was first seen.
struct Pending {
  std::string webview;
  uint64_t generation = 0;
  uint64_t moved_at_ms = 0;
  Surface surface = Surface::Mini;
};

class Comparator {
 public:
  // One check of the page's word against the current surface.
  void settled(const std::string& webview, Surface current, uint64_t generation, uint64_t moved_at_ms);
  // The warn line of a disagreement still pending after the ceiling.
  std::optional<Line> ceiling(uint64_t now_ms, uint64_t ceiling_ms);

  std::optional<Pending> pending;
  uint64_t checks = 0;
  uint64_t disagreements = 0;
};

struct Counts {
  uint64_t checks = 0;
  uint64_t disagreements = 0;
  uint64_t led = 0;
};

// The model clock and the one way to run something later.
struct Timing {
  std::function<uint64_t()> now_ms;
  std::function<void(uint64_t delay_ms, std::function<void()> job)> after;

  // Steady time since the call, delays on the runtime's timers.
  static Timing on_runtime(std::shared_ptr<util::Runtime> runtime);
};

class Shadow : public std::enable_shared_from_this<Shadow> {
 public:
  explicit Shadow(Timing timing);

  // Builds the model; the first call subscribes to the bus and starts the
  // hourly summary, a later one only starts the model again.
  void install(const shell::AppHandle& app, const std::optional<std::string>& degraded, bool engine_running);
  // Called after every change of the model (outside the lock).
  void set_observer(std::function<void()> observer);

  void feed(const HudEvent& event);
  // The page applied a mode (its word as reported, "banner" for overlays).
  void webview_reported(const std::string& mode);
  void targets_published(std::vector<Rect> rects);
  // The "hud_click" payload: {x, y, native, button}.
  void click_at(const util::Json& payload);
  void log_summary();

  bool installed() const;
  std::optional<Scene> scene() const;
  std::optional<HudModel> model() const;
  Counts counts() const;

 private:
  struct State {
    HudModel model;
    std::vector<Rect> targets;
    std::optional<std::string> webview_mode;
    Comparator comparator;
    uint64_t led = 0;
    uint64_t moved_at_ms = 0;
  };

  // Answers whether the surface moved; timers to run go to `timers`.
  bool apply_locked(const HudEvent& event, uint64_t now, std::vector<effects::Timer>& timers);
  void after_apply(const std::vector<effects::Timer>& timers, bool moved);
  void schedule_check(uint64_t delay_ms);
  void run_check(uint64_t seq);
  void run_ceiling();
  void schedule_summary();
  std::weak_ptr<Shadow> weak() { return weak_from_this(); }

  Timing timing_;
  mutable std::mutex mu_;
  std::optional<State> state_;
  std::function<void()> observer_;
  std::atomic<uint64_t> check_seq_{0};
  std::atomic<bool> subscribed_{false};
};

// The undo command's answer for one recording: reported exactly once, as
// Abandoned when the reply is dropped unreported.
class UndoReply {
 public:
  UndoReply(std::shared_ptr<Shadow> shadow, std::string recording_id);
  ~UndoReply();
  UndoReply(const UndoReply&) = delete;
  UndoReply& operator=(const UndoReply&) = delete;

  void stored(bool was_stored);

 private:
  void report(UndoOutcome outcome);
  std::shared_ptr<Shadow> shadow_;
  std::string recording_id_;
  bool reported_ = false;
};

}  // namespace brindor::hud::controller::shadow
