#pragma once
// The menu-bar rows that mirror the two health signals: the degraded row,
// shown at the top while dictation is off, and the transcription status row.
// Each cell is registered once by whoever builds the menu; changes to the
// menu run on the main thread. Thread-safe.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/degraded.h"
#include "platform/status_menu.h"

namespace brindor::app::tray {

inline constexpr std::string_view kDegradedRow = "degraded";
inline constexpr std::string_view kInferenceRow = "inference-status";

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

// Both rows, built once by the wiring (managed state).
struct Rows {
  DegradedRow degraded;
  InferenceRow inference;
};

}  // namespace brindor::app::tray
