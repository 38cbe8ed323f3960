#pragma once
// The menu-bar menu's "Microphone" submenu: the input devices with the
// stored choice checked, "Same as system" to follow the default, and the
// click that stores a choice. Facts are gathered on whichever thread asks
// for a refresh; only the main thread touches the menu, and a generation
// counter lets only the newest refresh reach it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/input_devices.h"
#include "platform/status_menu.h"

namespace brindor::app::tray::mic {

inline constexpr std::string_view kSubmenu = "mic_menu";
inline constexpr std::string_view kTitle = "Microphone";
inline constexpr std::string_view kChoicePrefix = "audio_dev:";
inline constexpr std::string_view kNoteId = "mic_none";
inline constexpr std::string_view kSameAsSystem = "Same as system";
inline constexpr std::string_view kAuditNote = "(not checked in UI audit)";

struct TrayMicRow {
  enum class Kind { Choice, Note, Separator };
  Kind kind = Kind::Choice;
  std::string target;  // a choice's device name; "" follows the system default
  std::string label;
  bool checked = false;
  bool operator==(const TrayMicRow&) const = default;
};

std::vector<TrayMicRow> build_rows(const std::vector<audio::AudioInputInfo>& devices, const std::string& checked,
                                   const std::optional<std::string>& resolved, bool audit);
// Empties the submenu and appends the rows; the first failure ends it.
std::expected<void, std::string> populate(platform::StatusMenu& menu, const std::vector<TrayMicRow>& rows);

// What a refresh reads, each on the calling thread.
struct Facts {
  std::function<int()> permission_status;  // 0: not determined yet
  std::function<std::vector<audio::AudioInputInfo>()> devices;
  std::function<std::string()> stored_choice;
  std::function<std::optional<audio::ResolvedInput>(const std::string& name)> preview;
  // Runs the job on the main thread; false when the loop is gone (the job is dropped).
  std::function<bool(std::function<void()>)> post_main;
  // The click's effect on the running capture.
  std::function<void(const std::string& name)> set_preferred_device;
  bool audit = false;
};

// Held by a shared_ptr: the main-thread jobs and the owed refresh keep only a
// weak reference, so a job that arrives after the menu went does nothing.
class TrayMicMenu : public std::enable_shared_from_this<TrayMicMenu> {
 public:
  explicit TrayMicMenu(Facts facts);

  // Builds the submenu at `position` with its first row, keeps it and asks
  // for a refresh. A second call is ignored.
  void install(platform::StatusMenu& menu, size_t position);
  // The same for a submenu the menu already holds: fills it from an empty
  // device list, keeps it and asks for a refresh. A second call is ignored.
  std::expected<void, std::string> attach(platform::StatusMenu& menu);
  // Any thread; a no-op until installed.
  void refresh();
  // A click on a choice row, its id without the prefix.
  void select(const std::string& name);
  // A menu click: choice rows go to select(); other ids are not ours.
  bool on_click(std::string_view id);

  // A device change during a meeting recording owes a refresh; its end
  // settles it on the thread "tray-mic-refresh".
  void owe() { owed_.store(true); }
  void meeting_ended();

  uint64_t generation() const { return generation_.load(); }

 private:
  struct Job {
    uint64_t generation = 0;
    std::vector<TrayMicRow> rows;
  };
  void run_job(const Job& job);
  std::string checked_name(const std::vector<audio::AudioInputInfo>& devices);

  Facts facts_;
  std::mutex menu_mu_;  // held only while the handle is copied
  platform::StatusMenu* menu_ = nullptr;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> owed_{false};
};

}  // namespace brindor::app::tray::mic
