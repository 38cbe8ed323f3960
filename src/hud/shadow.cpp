/*
 * Runs a HUD model from bus events and compares its surface with the mode the page reports. `feed`
 * and `click_at` both reduce an event through `apply_locked` and then call `after_apply`, which
 * starts timers, schedules a check and calls the observer; a fired timer comes back through
 * `feed`. A check that finds a mismatch opens a pending record, which a matching check, a page
 * report or the ceiling closes. The model and its counts sit in `state_` under `mu_`, and until
 * `install` fills it, events and page reports have no effect.
 */
#include "hud/shadow.h"

#include <chrono>

#include <fmt/format.h>

#include "shell/app.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::hud::controller::shadow {

namespace {

constexpr std::string_view kTarget = "brindor::hud::controller::shadow";
constexpr std::string_view kClickEvent = "hud_click";

// The bus events the model follows, in the order they are subscribed.
constexpr std::string_view kEvents[] = {
    "state_changed",         "voice_error",           "inference_status",         "hud_hover_gained",
    "hud_hover_lost",        "hud_click",             "degraded_changed",         "capture_cue",
    "paste_hotkey_changed",  "long_recording_prompt", "long_recording_stopped",   "long_recording_cancelled",
    "hud_toast_hover",       "dev_gallery_hide",
};

void write(const std::optional<Line>& line) {
  if (!line) return;
  if (line->warn) {
    util::log::warn(kTarget, "{}", line->text);
  } else {
    util::log::info(kTarget, "{}", line->text);
  }
}

// Stops at 0 when `now` lies before `since`, where unsigned subtraction would wrap to a huge
// value.
uint64_t elapsed(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

std::optional<ButtonId> named_button(const util::Json& payload) {
  auto it = payload.find("button");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return button_from_word(it->get<std::string>());
}

}  // namespace

// Opens, refreshes or closes the pending disagreement. When a mismatch lasts over several checks
// the first `moved_at_ms` stays, so the ceiling counts from the start of the disagreement and not
// from the latest move. The page's word needs no refresh, since `webview_reported` clears the
// record.
void Comparator::settled(const std::string& webview, Surface current, uint64_t generation, uint64_t moved_at_ms) {
  ++checks;
  if (webview == mode_word(current)) {
    pending.reset();
    return;
  }
  if (!pending) {
    pending = Pending{webview, generation, moved_at_ms, current};
    return;
  }
  pending->surface = current;
  pending->generation = generation;
}

std::optional<Line> Comparator::ceiling(uint64_t now_ms, uint64_t ceiling_ms) {
  // The age is tested because the record may be newer than the timer that got here: the first can
  // be closed and another opened in between, and that one has a timer of its own.
  if (!pending || elapsed(now_ms, pending->moved_at_ms) < ceiling_ms) return std::nullopt;
  Pending p = std::move(*pending);
  pending.reset();
  ++disagreements;
  return Line{true, fmt::format("hud controller disagrees (possibly late): webview {} with no new report, controller "
                                "{} ({}), generation {}, {} ms after the controller moved",
                                p.webview, mode_word(p.surface), surface_name(p.surface), p.generation,
                                elapsed(now_ms, p.moved_at_ms))};
}

Timing Timing::on_runtime(std::shared_ptr<util::Runtime> runtime) {
  const auto epoch = std::chrono::steady_clock::now();
  return Timing{
      .now_ms =
          [epoch] {
            return static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch)
                    .count());
          },
      .after =
          [runtime](uint64_t delay_ms, std::function<void()> job) {
            (void)runtime->run_after(std::chrono::milliseconds(delay_ms), std::move(job));
          },
  };
}

Shadow::Shadow(Timing timing) : timing_(std::move(timing)) {}

void Shadow::install(const shell::AppHandle& app, const std::optional<std::string>& degraded, bool engine_running) {
  {
    std::lock_guard lock(mu_);
    state_ = State{.model = HudModel::initial(engine_running, degraded), .moved_at_ms = timing_.now_ms()};
  }
  // A second install replaces the model and its counts but must not listen again, or each bus
  // event would be fed twice.
  if (subscribed_.exchange(true)) return;
  for (std::string_view name : kEvents) {
    // `name` views a string literal, so it stays valid inside the handler. The weak pointer works
    // only if a shared_ptr owns the shadow; otherwise `lock` gives null and events are ignored.
    app.listen(std::string(name), [self = weak(), name](const shell::Event& event) {
      auto shadow = self.lock();
      if (!shadow) return;
      if (name == kClickEvent) {
        shadow->click_at(event.payload.value());
        return;
      }
      if (auto decoded = event_from_bus(name, event.payload.text())) shadow->feed(*decoded);
    });
  }
  schedule_summary();
  util::log::info(kTarget, "hud controller: shadow installed ({} events)", std::size(kEvents));
}

void Shadow::set_observer(std::function<void()> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

// The caller holds `mu_` and has checked `state_`. Effects other than timers are dropped here. A
// change that leaves the surface the same returns false and so schedules no check.
bool Shadow::apply_locked(const HudEvent& event, uint64_t now, std::vector<effects::Timer>& timers) {
  State& s = *state_;
  const Surface before = surface(s.model);
  Reduced reduced = reduce(s.model, event, now);
  s.model = std::move(reduced.model);
  for (const Effect& effect : reduced.effects) {
    if (const auto* timer = std::get_if<effects::Timer>(&effect)) timers.push_back(*timer);
  }
  const bool moved = surface(s.model) != before;
  if (moved) s.moved_at_ms = now;
  return moved;
}

void Shadow::after_apply(const std::vector<effects::Timer>& timers, bool moved) {
  const uint64_t now = timing_.now_ms();
  for (const effects::Timer& timer : timers) {
    // Deadlines are on the model clock while `after` takes a delay: a deadline of 5000 at 4200
    // waits 800 ms, and one already past gets a delay of 0.
    const uint64_t delay = timer.deadline_ms > now ? timer.deadline_ms - now : 0;
    timing_.after(delay, [self = weak(), timer] {
      if (auto shadow = self.lock()) shadow->feed(events::TimerFired{timer.token, timer.kind});
    });
  }
  if (moved) schedule_check(kCheckDelayMs);
  // Copied out so that the call runs without `mu_`, which is not recursive: an observer calling
  // `scene` under it would deadlock.
  std::function<void()> observer;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
  }
  if (observer) observer();
}

void Shadow::feed(const HudEvent& event) {
  std::vector<effects::Timer> timers;
  bool moved = false;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    moved = apply_locked(event, timing_.now_ms(), timers);
  }
  after_apply(timers, moved);
}

void Shadow::schedule_check(uint64_t delay_ms) {
  // Each request outdates the earlier ones. Moves at 0 and 200 ms plan checks at 300 and 500 ms;
  // the first finds a newer number in `check_seq_` and returns, so the comparison waits for 300 ms
  // without another request.
  const uint64_t seq = check_seq_.fetch_add(1) + 1;
  timing_.after(delay_ms, [self = weak(), seq] {
    if (auto shadow = self.lock()) shadow->run_check(seq);
  });
}

void Shadow::run_check(uint64_t seq) {
  if (check_seq_.load() != seq) return;
  bool created = false;
  {
    std::lock_guard lock(mu_);
    if (!state_ || !state_->webview_mode) return;
    State& s = *state_;
    const bool was_pending = s.comparator.pending.has_value();
    s.comparator.settled(*s.webview_mode, surface(s.model), s.model.generation, s.moved_at_ms);
    // True just when this check opened the record, so a mismatch seen by several checks gets one
    // ceiling timer.
    created = !was_pending && s.comparator.pending.has_value();
  }
  if (!created) return;
  timing_.after(kCeilingMs, [self = weak()] {
    if (auto shadow = self.lock()) shadow->run_ceiling();
  });
}

void Shadow::run_ceiling() {
  std::optional<Line> line;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    line = state_->comparator.ceiling(timing_.now_ms(), kCeilingMs);
  }
  write(line);
}

void Shadow::webview_reported(const std::string& mode) {
  std::optional<Line> line;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    State& s = *state_;
    s.webview_mode = mode;
    // The stored targets belong to what the page showed before, so those of the new mode have to
    // be published after this report.
    s.targets.clear();
    if (auto pending = std::exchange(s.comparator.pending, std::nullopt)) {
      const uint64_t since = elapsed(timing_.now_ms(), pending->moved_at_ms);
      const Surface current = surface(s.model);
      // The model may have moved on since the mismatch was recorded, so a page that arrives at
      // either the recorded surface or the current one counts as merely later than the controller.
      if (mode == mode_word(pending->surface) || mode == mode_word(current)) {
        ++s.led;
        line = Line{false, fmt::format("hud controller led the webview by {} ms: {}, generation {}", since, mode,
                                       pending->generation)};
      } else {
        ++s.comparator.disagreements;
        line = Line{true, fmt::format("hud controller disagrees (possibly late): webview {}, controller {} ({}), "
                                      "generation {}, {} ms after the controller moved",
                                      mode, mode_word(current), surface_name(current), pending->generation, since)};
      }
    }
  }
  write(line);
  schedule_check(kCheckDelayMs);
}

void Shadow::targets_published(std::vector<Rect> rects) {
  std::lock_guard lock(mu_);
  if (state_) state_->targets = std::move(rects);
}

void Shadow::click_at(const util::Json& payload) {
  if (!payload.is_object()) return;
  auto x = payload.find("x");
  auto y = payload.find("y");
  if (x == payload.end() || y == payload.end() || !x->is_number() || !y->is_number()) return;
  const double px = x->get<double>();
  const double py = y->get<double>();
  auto native_it = payload.find("native");
  const bool native = native_it != payload.end() && native_it->is_boolean() && native_it->get<bool>();
  std::vector<effects::Timer> timers;
  bool moved = false;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    State& s = *state_;
    const Scene current = controller::scene(s.model);
    // A click refers to what the page was showing. If page and model differ, its position would be
    // matched against buttons the user did not see.
    if (!s.webview_mode || *s.webview_mode != mode_word(current.surface)) {
      util::log::debug(kTarget, "hud controller: click skipped, sides differ");
      return;
    }
    // A native click names its button, and a missing or non-text name becomes None and is skipped
    // below. Other clicks are looked up by position in the published targets.
    ButtonId button = native ? named_button(payload).value_or(ButtonId::None)
                             : button_at(current.buttons, s.targets, px, py);
    if (button == ButtonId::None) {
      util::log::debug(kTarget, "hud controller: click at {:.0f},{:.0f} maps to no button", px, py);
      return;
    }
    moved = apply_locked(events::Click{button}, timing_.now_ms(), timers);
  }
  after_apply(timers, moved);
}

void Shadow::log_summary() {
  std::optional<Line> line;
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    line = Line{false, fmt::format("hud controller: {} checks, {} disagreements ({} times the controller led the "
                                   "webview)",
                                   state_->comparator.checks, state_->comparator.disagreements, state_->led)};
  }
  write(line);
}

void Shadow::schedule_summary() {
  timing_.after(kSummaryPeriodMs, [self = weak()] {
    auto shadow = self.lock();
    if (!shadow) return;
    shadow->log_summary();
    shadow->schedule_summary();
  });
}

bool Shadow::installed() const {
  std::lock_guard lock(mu_);
  return state_.has_value();
}

std::optional<Scene> Shadow::scene() const {
  std::lock_guard lock(mu_);
  if (!state_) return std::nullopt;
  return controller::scene(state_->model);
}

std::optional<HudModel> Shadow::model() const {
  std::lock_guard lock(mu_);
  if (!state_) return std::nullopt;
  return state_->model;
}

Counts Shadow::counts() const {
  std::lock_guard lock(mu_);
  if (!state_) return {};
  return {state_->comparator.checks, state_->comparator.disagreements, state_->led};
}

UndoReply::UndoReply(std::shared_ptr<Shadow> shadow, std::string recording_id)
    : shadow_(std::move(shadow)), recording_id_(std::move(recording_id)) {}

UndoReply::~UndoReply() { report(UndoOutcome::Abandoned); }

void UndoReply::stored(bool was_stored) { report(was_stored ? UndoOutcome::Stored : UndoOutcome::NotStored); }

void UndoReply::report(UndoOutcome outcome) {
  if (reported_) return;
  // Set before feeding, so the destructor that follows `stored` reports nothing more. Without a
  // shadow the answer goes nowhere but still counts as reported.
  reported_ = true;
  if (shadow_) shadow_->feed(events::UndoAnswered{recording_id_, outcome});
}

}  // namespace brindor::hud::controller::shadow
