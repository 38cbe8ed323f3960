/*
 * Runs one gallery walk at a time through walk_to, which step also uses for the next card. It
 * records the card in state_, clears the previous surface, hands the label and key updates to the
 * main thread and then runs the plan's effect. A fresh walk also starts watch, a timer chain that
 * repeats until the walk ends or its id no longer matches. An engaged shown_at_ms is what running
 * means, so end_walk resets it and lets sync_keys catch up. The walk state, the permission hold
 * and the keys have a mutex each, and no method holds two of them at once.
 */
#include "hud/gallery_walk.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <type_traits>
#include <variant>

#include "util/log.h"

namespace brindor::hud::gallery {
namespace {

constexpr std::string_view kTarget = "brindor::hud::gallery";
constexpr std::string_view kStartFirst = "Start a dictation first";
// watch compares with a strict greater-than, so a card whose surface is not up is given up from an
// age of 2000 ms.
constexpr uint64_t kSurfaceGoneMs = 1'999;
// The longer allowance for a prompt card chosen without a recording: its label asks for a
// dictation, and the walk lasts until an age of 10000 ms.
constexpr uint64_t kPromptWaitMs = 9'999;

bool is_prompt_card(std::string_view id) { return id == "long_recording_question" || id == "disk_warning"; }
bool is_update(const Plan& plan) { return std::holds_alternative<UpdateCard>(plan.effect); }
// Goes by section because the walk stores a card's index, not its plan. An index outside the table
// counts as no update card.
bool is_update_card(size_t index) {
  const auto& table = cards();
  return index < table.size() && table[index].section == "Updates";
}
// Modes such as mini, active and record do not count as a gallery surface, so a HUD that has
// fallen back to one of them lets watch end the walk.
bool surface_mode(std::string_view mode) {
  return mode == "cue" || mode == "toast" || mode == "banner" || mode == "prompt";
}

}  // namespace

std::string_view key_name(WalkKey key) { return key == WalkKey::Return ? "Return" : "Escape"; }

// Dumping the text as JSON gives a quoted and escaped JavaScript string, so a quotation mark in a
// title cannot end the literal early. The optional call does nothing on a page that has not
// defined its function yet; the assignment covers that case.
std::string label_script(std::string_view text) {
  const std::string json = util::Json(std::string(text)).dump();
  return fmt::format("window.__brindorGalleryLabelText = {0}; window.__brindorGalleryLabel?.({0});", json);
}

PixelPoint label_position(const PixelRect& anchor, const PixelRect& monitor, double scale) {
  const double width = std::round(kLabelWidth * scale);
  const double height = std::round(kLabelHeight * scale);
  const double gap = std::round(kLabelGap * scale);
  double x = anchor.x + anchor.width / 2 - width / 2;
  // The left edge is applied last and therefore wins on a monitor narrower than the label. An
  // anchor at x 100, 40 wide, at scale 1 gives 100 + 20 - 210 = -90, which becomes 0 on a monitor
  // starting at 0.
  x = std::min(x, monitor.x + monitor.width - width);
  x = std::max(x, monitor.x);
  const double monitor_centre = monitor.y + monitor.height / 2;
  const double anchor_centre = anchor.y + anchor.height / 2;
  // On a monitor 1000 high, an anchor at y 900 and 30 high has its centre at 915, below 500, so
  // the label goes to 900 - 24 - 6 = 870. Equal centres place it below the anchor.
  const double y = monitor_centre < anchor_centre ? anchor.y - height - gap : anchor.y + anchor.height + gap;
  return {x, y};
}

// Called again during a walk, this moves the same walk on to another card: the id stays and the
// age starts over. The index must belong to the plan, since the label is taken from the one and
// the effect from the other.
void Walk::walk_to(size_t index, const Plan& plan) {
  if (std::holds_alternative<HideAll>(plan.effect)) return end_walk(std::nullopt, true);
  const auto& table = cards();
  if (index >= table.size()) return;
  const Card& card = table[index];
  const bool recording = host_.recording();
  bool fresh = false;
  std::optional<size_t> previous;
  uint64_t walk_id = 0;
  const bool waits = is_prompt_card(card.id) && !recording;
  {
    std::lock_guard lock(walk_mu_);
    if (!state_.shown_at_ms) {
      state_.walk_id = next_walk_id_++;
      fresh = true;
    } else {
      previous = state_.card;
    }
    walk_id = state_.walk_id;
    state_.shown_at_ms = host_.now_ms();
    state_.waits_for_recording = waits;
    state_.card = index;
  }
  // The old surface goes before the new effect is emitted, otherwise the hide event would take
  // down the new card. The update card has an event of its own and is cleared with a null payload,
  // unless another update card is about to replace it.
  if (previous) {
    release_permission(std::nullopt);
    host_.emit(kHideEvent, util::Json());
    if (is_update_card(*previous) && !is_update(plan)) host_.emit(kUpdateCardEvent, util::Json());
  }
  const std::string text = waits ? fmt::format("{}: {}", card.title, kStartFirst) : std::string(card.title);
  label_card(text, is_update(plan));
  schedule_keys();
  // A walk already under way has its watch chain; starting another for each card would multiply
  // the timers.
  if (fresh) {
    host_.after(kWatchMs, [weak = weak_from_this(), walk_id] {
      if (auto live = weak.lock()) live->watch(walk_id);
    });
  }
  run(plan);
}

void Walk::label_card(const std::string& text, bool update_card) {
  const std::string script = label_script(text);
  // The job holds a weak pointer, so a queued label does not keep the walk alive, and it locks
  // that pointer for as long as it uses the host. An existing window gets the script; a new one is
  // opened with it.
  const bool handed = host_.on_main([weak = weak_from_this(), script, update_card] {
    auto live = weak.lock();
    if (!live) return;
    WalkHost& host = live->host_;
    if (host.label_exists()) {
      if (auto ran = host.run_label_script(script); !ran) {
        util::log::warn(kTarget, "dev gallery: no label window: {}", ran.error());
        return;
      }
    } else if (auto opened = host.open_label(script); !opened) {
      util::log::warn(kTarget, "dev gallery: no label window: {}", opened.error());
      return;
    }
    host.place_label(update_card);
    host.show_label();
  });
  if (!handed) util::log::warn(kTarget, "dev gallery: no label window: {}", "the main thread has ended");
}

void Walk::run(const Plan& plan) {
  std::visit(
      [this](const auto& effect) {
        using T = std::decay_t<decltype(effect)>;
        if constexpr (std::is_same_v<T, ErrorEvent>) {
          host_.emit_error(effect.code, effect.message);
        } else if constexpr (std::is_same_v<T, CaptureCue>) {
          host_.emit_capture_cue(effect.kind, effect.captured);
        } else if constexpr (std::is_same_v<T, MicNote>) {
          host_.emit_note(effect.note);
        } else if constexpr (std::is_same_v<T, DegradedOverride>) {
          hold_permission(effect.reason);
        } else if constexpr (std::is_same_v<T, UpdateCard>) {
          host_.emit(kUpdateCardEvent, effect.card);
        } else if constexpr (std::is_same_v<T, LongPrompt>) {
          // The recording is asked for again here, so a prompt card chosen without one changes the
          // label but emits no prompt.
          if (host_.recording()) {
            host_.emit_prompt(effect);
          } else {
            util::log::info(kTarget, "dev gallery: the prompt shows only over a recording; start one and choose it again");
          }
        } else if constexpr (std::is_same_v<T, CancelledToast>) {
          host_.emit(kCancelledEvent, util::Json{{"recording_id", std::string(kPromptRecording)},
                                                 {"retention_hours", 720},
                                                 {"undo_window_ms", 5000},
                                                 {"retained", effect.retained}});
          if (effect.press_undo) press_undo(0);
        } else {
          hide_everything();
        }
      },
      plan.effect);
}

// Polls because the toast comes up some time after its event. The wait is the sum of the delays,
// not clock time: checks run at 0, 50, 100 and so on up to 2000 ms, and the last one still presses
// Undo if the toast is there.
void Walk::press_undo(uint64_t waited_ms) {
  if (host_.toast_up()) {
    host_.emit(kClickEvent, util::Json{{"x", 0.0}, {"y", 0.0}, {"native", true}, {"button", "undo"}});
    return;
  }
  if (waited_ms >= kUndoWaitMs) {
    util::log::info(kTarget, "dev gallery: the toast did not come up; Undo not pressed");
    return;
  }
  host_.after(kUndoPollMs, [weak = weak_from_this(), waited_ms] {
    if (auto live = weak.lock()) live->press_undo(waited_ms + kUndoPollMs);
  });
}

void Walk::hide_everything() {
  release_permission(std::nullopt);
  host_.emit(kHideEvent, util::Json());
  host_.emit(kUpdateCardEvent, util::Json());
}

void Walk::hold_permission(const std::string& reason) {
  uint64_t token = 0;
  {
    std::lock_guard lock(hold_mu_);
    // The outer optional says whether a hold is active, the inner one is the override found, which
    // may be none. A second hold during the first keeps the saved value, so the release restores
    // what was there before the gallery and not the gallery's own reason.
    if (!hold_.saved) hold_.saved = host_.degraded_override();
    hold_.own = reason;
    host_.set_degraded_override(reason);
    // A new token makes the timer of an earlier hold stale, so the latest reason gets its full 10
    // seconds.
    token = ++hold_.token;
  }
  host_.after(kHoldMs, [weak = weak_from_this(), token] {
    if (auto live = weak.lock()) live->release_permission(token);
  });
}

void Walk::release_permission(std::optional<uint64_t> token) {
  std::lock_guard lock(hold_mu_);
  if (token && *token != hold_.token) return;
  auto saved = std::exchange(hold_.saved, std::nullopt);
  // Restores only while the override is still the one set by the walk; a value set by something
  // else in the meantime is left alone.
  if (saved && host_.degraded_override() == hold_.own) host_.set_degraded_override(*saved);
  hold_.own.reset();
}

// The lock covers only the reading of the state, because walk_to and end_walk take the same
// non-recursive mutex themselves.
void Walk::step() {
  size_t current = 0;
  {
    std::lock_guard lock(walk_mu_);
    if (!state_.shown_at_ms) return;
    current = state_.card;
  }
  // The order is every card but "Hide all", which is the table's last.
  const auto& table = cards();
  // With 25 entries, "Hide all" is at 24 and the last card at 23, so Return on card 23 ends the
  // walk.
  const size_t last = table.size() - 2;
  if (current >= last) {
    util::log::info(kTarget, "dev gallery: the walk is over");
    return end_walk(std::nullopt, true);
  }
  const Card& next = table[current + 1];
  auto plan = gallery_plan(fmt::format("{}{}", kIdPrefix, next.id), host_.developer(), host_.version());
  if (!plan) {
    util::log::warn(kTarget, "dev gallery: {}", plan.error());
    return end_walk(std::nullopt, false);
  }
  util::log::info(kTarget, "dev gallery: {} (Return)", next.id);
  walk_to(plan->index, *plan);
}

void Walk::watch(uint64_t walk_id) {
  size_t card = 0;
  bool waits = false;
  uint64_t age = 0;
  {
    std::lock_guard lock(walk_mu_);
    // Ends the chain of a walk that is over, even when a newer walk is already running under
    // another id.
    if (!state_.shown_at_ms || state_.walk_id != walk_id) return;
    card = state_.card;
    waits = state_.waits_for_recording;
    const uint64_t now = host_.now_ms();
    age = now >= *state_.shown_at_ms ? now - *state_.shown_at_ms : 0;
  }
  const bool updater = host_.updater_visible();
  const bool up = surface_mode(host_.hud_mode()) || updater;
  // A surface that is up keeps the walk going at any age. One that closes after 5 seconds ends it
  // at the next check, since the age counts from the choice of the card and not from the closing.
  // A waiting prompt card goes by age alone.
  const bool over = waits ? age > kPromptWaitMs : (!up && age > kSurfaceGoneMs);
  if (over) {
    util::log::info(kTarget, "dev gallery: {} left; the walk is over", cards()[card].id);
    return end_walk(walk_id, false);
  }
  // Placed again on each check, so the label follows its surface; before the surface has come up
  // the label is left where it is.
  if (up || waits) {
    (void)host_.on_main([weak = weak_from_this(), next_to_updater = is_update_card(card) && updater] {
      if (auto live = weak.lock()) live->host_.place_label(next_to_updater);
    });
  }
  host_.after(kWatchMs, [weak = weak_from_this(), walk_id] {
    if (auto live = weak.lock()) live->watch(walk_id);
  });
}

void Walk::end_walk(std::optional<uint64_t> only, bool hide_all) {
  {
    std::lock_guard lock(walk_mu_);
    // A watch that decided to end its own walk must not end one started since then.
    if (only && (!state_.shown_at_ms || state_.walk_id != *only)) return;
    state_.shown_at_ms.reset();
  }
  // Comes after the reset because sync_keys works out from running() whether the keys are wanted.
  schedule_keys();
  (void)host_.on_main([weak = weak_from_this()] {
    auto live = weak.lock();
    if (live && live->host_.label_exists()) live->host_.close_label();
  });
  if (hide_all) hide_everything();
}

void Walk::on_key(WalkKey key, bool down) {
  if (!down || !host_.developer()) return;
  // Moves the work off the thread that delivered the key; the press itself only queues a job.
  host_.after(0, [weak = weak_from_this(), key] {
    auto live = weak.lock();
    if (!live) return;
    if (key == WalkKey::Escape) {
      util::log::info(kTarget, "dev gallery: hide_all (Escape)");
      return live->end_walk(std::nullopt, true);
    }
    live->step();
  });
}

void Walk::schedule_keys() {
  const bool handed = host_.on_main([weak = weak_from_this()] {
    if (auto live = weak.lock()) live->sync_keys();
  });
  if (!handed) util::log::warn(kTarget, "dev gallery: the walk keys were not updated: {}", "the main thread has ended");
}

void Walk::sync_keys() {
  const bool wanted = running() && host_.developer();
  std::lock_guard lock(keys_mu_);
  // Makes repeated or late jobs harmless: each one compares the state wanted now with the keys
  // held, whatever the order they were queued in.
  if (wanted == keys_on_) return;
  if (wanted) {
    bool both = true;
    for (WalkKey key : {WalkKey::Return, WalkKey::Escape}) {
      if (auto held = host_.hold_key(key); !held) {
        util::log::warn(kTarget, "dev gallery: {} not held: {}", key_name(key), held.error());
        both = false;
      }
    }
    // Both keys or neither: if one is refused, control falls through to the release of both, and
    // keys_on_ stays false so that a later sync tries again.
    if (both) {
      keys_on_ = true;
      util::log::info(kTarget, "dev gallery: Return and Escape held while the surface is up");
      return;
    }
  }
  host_.release_key(WalkKey::Return);
  host_.release_key(WalkKey::Escape);
  keys_on_ = false;
  util::log::info(kTarget, "dev gallery: Return and Escape released");
}

void Walk::release_keys_now() {
  {
    // Cleared before the keys are released, so that a sync_keys job running afterwards finds no
    // walk and does not take them again.
    std::lock_guard lock(walk_mu_);
    state_.shown_at_ms.reset();
  }
  std::lock_guard lock(keys_mu_);
  if (!keys_on_) return;
  host_.release_key(WalkKey::Return);
  host_.release_key(WalkKey::Escape);
  keys_on_ = false;
  util::log::info(kTarget, "dev gallery: Return and Escape released");
}

bool Walk::running() const {
  std::lock_guard lock(walk_mu_);
  return state_.shown_at_ms.has_value();
}

std::optional<size_t> Walk::current_card() const {
  std::lock_guard lock(walk_mu_);
  // state_.card keeps its last value after a walk has ended, so it counts only while shown_at_ms
  // is set.
  if (!state_.shown_at_ms) return std::nullopt;
  return state_.card;
}

bool Walk::keys_on() const {
  std::lock_guard lock(keys_mu_);
  return keys_on_;
}

}  // namespace brindor::hud::gallery
