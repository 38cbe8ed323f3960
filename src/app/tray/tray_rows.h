#pragma once
// The menu-bar rows that mirror the two health signals: the degraded row,
// shown at the top while dictation is off, and the transcription status row.
// Each cell is registered once by whoever builds the menu; changes to the
// menu run on the main thread. Thread-safe.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/degraded.h"
#include "platform/status_menu.h"
#include "shell/app.h"

namespace brindor::app::tray {

inline constexpr std::string_view kDegradedRow = "degraded_notice";
inline constexpr std::string_view kInferenceRow = "inf_status";
inline constexpr std::string_view kPasteLastRow = "paste_last";
inline constexpr std::string_view kToggleRow = "toggle";
inline constexpr std::string_view kToggleText = "Start or Stop Dictation";

inline constexpr std::string_view kPermissionNeeded = "Dictation off: permission needed";
inline constexpr std::string_view kHotkeyStopped = "Dictation off: the hotkey stopped";
inline constexpr std::string_view kTranscriptionReady = "Transcription: Ready ✓";
inline constexpr std::string_view kTranscriptionStarting = "Transcription: Starting…";
inline constexpr std::string_view kTranscriptionUnavailable = "Transcription: Unavailable";

std::string_view degraded_text(std::string_view kind);
std::string_view inference_text(std::string_view status);

// The degraded row. Until a menu is registered an update does nothing; the
// row remembers the last text it showed, so a failed change is tried again
// at the next one.
class DegradedRow {
 public:
  // The first registration stays; later ones are ignored.
  void register_menu(platform::StatusMenu& menu);
  void update(degraded::Kind kind);  // main thread

 private:
  std::mutex mu_;
  platform::StatusMenu* menu_ = nullptr;
  std::optional<std::string> shown_;
};

// The status row of the sidecar, and whether the last status was "starting"
// (the model menu reads it).
class InferenceRow {
 public:
  // Replaces any earlier registration (the menu can be rebuilt).
  void register_menu(platform::StatusMenu& menu);
  void show(std::string_view status);
  bool starting() const { return starting_.load(); }

 private:
  std::mutex mu_;
  platform::StatusMenu* menu_ = nullptr;
  std::atomic<bool> starting_{false};
};

// The "paste last transcript" row shows the paste chord as its accelerator
// (none for chords a menu cannot show). Until a menu is registered a label
// does nothing.
class PasteLastItem {
 public:
  void register_menu(platform::StatusMenu& menu);
  void set_label(std::string_view chord);  // main thread; a refusal is ignored
  // Once a transcript was pasted in this run; a refusal is ignored.
  void enable();

 private:
  std::mutex mu_;
  platform::StatusMenu* menu_ = nullptr;
};

// The toggle row keeps its text and never shows the recording hotkey.
class ToggleItem {
 public:
  void register_menu(platform::StatusMenu& menu);
  void reset_label();  // a refusal is ignored

 private:
  std::mutex mu_;
  platform::StatusMenu* menu_ = nullptr;
};

// The rows, built once by the wiring (managed state) and registered by the
// menu's construction.
struct Rows {
  ToggleItem toggle;
  DegradedRow degraded;
  InferenceRow inference;
  PasteLastItem paste_last;
};

// After either hotkey changed: the rows that show a hotkey are relabelled
// on the main thread from the saved settings.
void refresh_hotkey_labels(const shell::AppHandle& app, std::shared_ptr<Rows> rows);

}  // namespace brindor::app::tray
