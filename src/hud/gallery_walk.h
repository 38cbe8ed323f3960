#pragma once
// The gallery's walk: a card chosen from the menu brings its surface up,
// the label window names it next to the HUD, and while it is up Return shows
// the next card and Escape hides everything. The walk keeps Return and
// Escape as global shortcuts exactly while it runs, and gives them back on
// every end (the last card, Escape, "Hide all", a card that cannot be
// planned, a surface that went away, the application's end).
//
// Everything it does goes through a `WalkHost`: the events, the degraded
// override, the label window, the keys and the timers, so tests drive a
// whole walk on a manual clock. Menu choices, key presses and timers run on
// their own threads; window and key operations are handed to the main
// thread. Thread-safe.
//
// It runs over a WalkHost (events, the degraded override and its hold, the label window "dev-gallery-label",
// the keys, timers); app/gallery_host implements it and GalleryKeys hands the walk its two keys ahead of the
// hotkeys. The label window's page reads window.__brindorGalleryLabelText and exposes
// window.__brindorGalleryLabel; the text arrives through WindowConfig::init_script when the window is made
// and evaluate_script afterwards.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hud/gallery.h"
#include "util/json.h"

namespace brindor::hud::gallery {

inline constexpr std::string_view kLabelWindow = "dev-gallery-label";
inline constexpr std::string_view kLabelTitle = "Brindor Dev gallery";
inline constexpr std::string_view kLabelUrl = "index.html?window=gallery-label";
inline constexpr double kLabelWidth = 420;
inline constexpr double kLabelHeight = 24;
inline constexpr double kLabelGap = 6;
inline constexpr uint64_t kWatchMs = 200;
inline constexpr uint64_t kHoldMs = 10'000;
inline constexpr uint64_t kUndoPollMs = 50;
inline constexpr uint64_t kUndoWaitMs = 2'000;
inline constexpr std::string_view kHideEvent = "dev_gallery_hide";
inline constexpr std::string_view kUpdateCardEvent = "dev_gallery_update_card";
inline constexpr std::string_view kCancelledEvent = "long_recording_cancelled";
inline constexpr std::string_view kClickEvent = "hud_click";

enum class WalkKey : uint8_t { Return, Escape };
std::string_view key_name(WalkKey key);

// The label's script: the text kept for the page and handed to it when it listens.
std::string label_script(std::string_view text);

// Rectangles in physical pixels on the desktop, origin top-left.
struct PixelRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PixelRect&) const = default;
};
// The label window's position beside `anchor` on `monitor`: centred on the
// anchor and kept on the monitor horizontally, above the anchor when the
// anchor is in the monitor's lower half, below it otherwise.
struct PixelPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PixelPoint&) const = default;
};
PixelPoint label_position(const PixelRect& anchor, const PixelRect& monitor, double scale);

class WalkHost {
 public:
  virtual ~WalkHost() = default;
  virtual bool developer() = 0;
  virtual std::string version() = 0;
  // The recorder is listening.
  virtual bool recording() = 0;
  // A steady clock in milliseconds.
  virtual uint64_t now_ms() = 0;
  // Runs `job` on a thread of its own after `delay_ms` (0: at once).
  virtual void after(uint64_t delay_ms, std::function<void()> job) = 0;
  // Runs `job` on the main thread; false when it cannot be handed there.
  virtual bool on_main(std::function<void()> job) = 0;

  virtual void emit_error(std::string_view code, std::string_view message) = 0;
  virtual void emit_capture_cue(std::string_view kind, bool captured) = 0;
  virtual void emit_note(std::string_view note) = 0;
  virtual void emit_prompt(const LongPrompt& prompt) = 0;
  virtual void emit(std::string_view event, const util::Json& payload) = 0;

  // The degraded override; setting it raises the re-check.
  virtual std::optional<std::string> degraded_override() = 0;
  virtual void set_degraded_override(const std::optional<std::string>& reason) = 0;

  // The HUD's controller model shows the toast.
  virtual bool toast_up() = 0;
  // The mode the HUD page last reported.
  virtual std::string hud_mode() = 0;
  virtual bool updater_visible() = 0;

  // The label window; main thread.
  virtual bool label_exists() = 0;
  virtual std::expected<void, std::string> run_label_script(const std::string& script) = 0;
  // Creates it with `script` run before the page's own.
  virtual std::expected<void, std::string> open_label(const std::string& script) = 0;
  virtual void place_label(bool next_to_updater) = 0;
  virtual void show_label() = 0;
  virtual void close_label() = 0;

  // Return or Escape without modifiers as a global shortcut; main thread.
  virtual std::expected<void, std::string> hold_key(WalkKey key) = 0;
  virtual void release_key(WalkKey key) = 0;
};

class Walk : public std::enable_shared_from_this<Walk> {
 public:
  explicit Walk(WalkHost& host) : host_(host) {}
  // The walk keeps its host for as long as a timer may still reach it.
  explicit Walk(std::shared_ptr<WalkHost> host) : kept_(host), host_(*host) {}

  // Shows a card (a menu choice or the next card); "Hide all" ends the walk.
  void walk_to(size_t index, const Plan& plan);
  // Carries out a plan's effect.
  void run(const Plan& plan);
  // The next card (Return).
  void step();
  // Ends the walk (when `only` names it, or any), hiding everything if asked.
  void end_walk(std::optional<uint64_t> only, bool hide_all);
  // A key's press (down) or release from the global shortcuts.
  void on_key(WalkKey key, bool down);
  // Main thread: holds or releases the keys as the walk wants them.
  void sync_keys();
  // At the application's end: the keys go back whatever the walk does.
  void release_keys_now();

  void hold_permission(const std::string& reason);
  // For `token` only when given (a stale one does nothing), else always.
  void release_permission(std::optional<uint64_t> token);

  bool running() const;
  std::optional<size_t> current_card() const;
  bool keys_on() const;

 private:
  struct State {
    std::optional<uint64_t> shown_at_ms;  // none: no walk runs
    uint64_t walk_id = 0;
    bool waits_for_recording = false;
    size_t card = 0;
  };
  struct Hold {
    std::optional<std::optional<std::string>> saved;
    std::optional<std::string> own;
    uint64_t token = 0;
  };

  void schedule_keys();
  void watch(uint64_t walk_id);
  void label_card(const std::string& text, bool update_card);
  void press_undo(uint64_t waited_ms);
  void hide_everything();

  std::shared_ptr<WalkHost> kept_;
  WalkHost& host_;
  mutable std::mutex walk_mu_;
  State state_;
  uint64_t next_walk_id_ = 1;
  std::mutex hold_mu_;
  Hold hold_;
  mutable std::mutex keys_mu_;
  bool keys_on_ = false;
};

}  // namespace brindor::hud::gallery
