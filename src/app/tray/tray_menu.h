#pragma once
// The menu-bar menu: its rows for each build, built once by the launch, and
// the click handler that turns a row's id into an action. Every action goes
// through `Actions`, so the handler is the table of ids alone; the wiring
// gives the real targets, and a part that is not built yet gets a stand-in
// there.
//
// top_rows gives the rows of each build; build makes rows, then the submenus' owners, the rows other parts
// relabel, the status item; Handler is the table from row id to one member of tray::menu::Actions.
// app/tray_launch gives the real actions (weak handles only: the menu lives in the platform) and builds the
// menu in the launch after the store sweeps; app/tray_rows keeps the rows others relabel (toggle, paste_last,
// inf_status, the degraded notice) and app/tray_mic_menu the "Microphone" submenu.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status_menu.h"

namespace brindor::app::tray::menu {

inline constexpr std::string_view kStatusItemId = "merlow-tray";

inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kInferenceStatus = "inf_status";
inline constexpr std::string_view kToggle = "toggle";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kPasteLast = "paste_last";
inline constexpr std::string_view kOpenBrindor = "open_brindor";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kMicMenu = "mic_menu";
inline constexpr std::string_view kModelMenu = "model_menu";
inline constexpr std::string_view kHelpMenu = "help_menu";
inline constexpr std::string_view kCheckUpdates = "check_updates";
inline constexpr std::string_view kSimulateUpdateRestart = "dev_simulate_update_restart";
inline constexpr std::string_view kGalleryMenu = "hud_gallery_menu";
inline constexpr std::string_view kRecordingsOpen = "recordings_open";
inline constexpr std::string_view kParityTwin = "parity_twin";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kDegradedNotice = "degraded_notice";
inline constexpr std::string_view kHelpTroubleshoot = "help_troubleshoot";
inline constexpr std::string_view kViewLogs = "view_logs";
inline constexpr std::string_view kReportProblem = "report_problem";
inline constexpr std::string_view kTestPaste = "test_paste";
inline constexpr std::string_view kRestartInference = "restart_inference";
inline constexpr std::string_view kModelRetry = "model_retry";
inline constexpr std::string_view kModelLoading = "model_loading";
inline constexpr std::string_view kDevicePrefix = "audio_dev:";
inline constexpr std::string_view kModelPrefix = "model:";
inline constexpr std::string_view kGalleryPrefix = "hud_gallery:";

inline constexpr std::string_view kToggleLabel = "Start or Stop Dictation";
inline constexpr std::string_view kQuitAccelerator = "Cmd+Q";
inline constexpr std::string_view kDefaultPasteChord = "Control+Cmd+KeyV";
inline constexpr std::string_view kParityTwinVariable = "MERLOW_PARITY_TWIN";
inline constexpr std::string_view kTestPasteText = "Brindor paste test ✅";
inline constexpr std::string_view kTestPasteFailedCode = "test_paste_failed";
inline constexpr std::string_view kViewLogsFailedCode = "view_logs_failed";
inline constexpr std::string_view kCheckUpdatesEvent = "check_updates";

// What the rows depend on, read once before the menu is built.
struct BuildFacts {
  std::string version;
  std::string paste_chord;  // as saved; blank is the default chord
  bool developer = false;
  bool recording_gate = false;  // the meeting row's gate passes
  bool parity_twin = false;     // MERLOW_PARITY_TWIN is exactly "1"
};

bool parity_twin_on(const std::optional<std::string_view>& value);

// The top-level rows in order, submenus empty. The degraded notice is not
// among them.
std::vector<platform::MenuRow> top_rows(const BuildFacts& facts);
std::vector<platform::SubmenuEntry> help_entries();
// The "Model" submenu until the model menu is built: one disabled row.
std::vector<platform::SubmenuEntry> model_placeholder_entries();

// Inserts `row` with its accelerator; when the menu cannot show that
// accelerator, logs a warning and inserts it without one.
std::expected<void, std::string> build_menu_item_with_optional_accel(platform::StatusMenu& menu, size_t position,
                                                                     platform::MenuRow row);

// What the construction hands to the parts that own a row or submenu, in
// this order, after every row is in the menu. The first error ends it.
struct Fillers {
  std::function<void(bool on)> set_parity_twin;
  std::function<std::expected<void, std::string>(platform::StatusMenu&)> microphone;
  std::function<std::vector<platform::SubmenuEntry>()> model_rows;
  std::function<std::vector<platform::SubmenuEntry>()> gallery_rows;
  // The rows other parts relabel: toggle, paste_last, inf_status, the
  // degraded notice, the recording row.
  std::function<void(platform::StatusMenu&)> register_rows;
  std::string_view icon_png;
  std::string_view icon_symbolic_svg = {};
};

// Builds the whole menu and shows the status item; the first error of an
// item, a submenu or the status item ends it.
std::expected<void, std::string> build(platform::StatusMenu& menu, const BuildFacts& facts, const Fillers& fillers);

// The chosen HUD surface and what shows it.
struct GalleryPlan {
  std::string surface;
  std::function<void()> run;
};

// The targets of the rows. Window actions run on the main thread inside the
// handler; `spawn` runs a task on the runtime, the log folder's opening among
// them (the file manager may take seconds to answer).
struct Actions {
  std::function<void(std::function<void()>)> spawn;
  std::function<void()> toggle;
  std::function<void()> cancel;
  std::function<void()> paste_last;
  std::function<std::expected<void, std::string>()> open_brindor;
  std::function<std::expected<void, std::string>(std::string_view tab)> open_manage;
  std::function<std::expected<void, std::string>()> open_log_dir;
  std::function<std::string()> log_dir;  // the folder View Logs opens, as the HUD names it
  std::function<std::expected<void, std::string>(std::string_view text)> paste_text;
  std::function<void(std::string_view code, std::string_view message)> emit_error;
  std::function<std::expected<void, std::string>()> restart_inference;
  std::function<void(std::string_view event)> emit_manual_check;
  std::function<bool()> recording_running;
  std::function<std::expected<void, std::string>()> stop_recording;
  std::function<void()> mark_quitting;
  std::function<void()> shutdown_sidecar;  // blocks until the sidecar is gone
  std::function<void(int status)> exit;
  std::function<void()> restart_app;
  std::function<void()> retry_models;
  std::function<void(bool on)> set_parity_twin;
  std::function<void(std::string name)> select_device;
  std::function<void(std::string key)> select_model;
  std::function<std::expected<GalleryPlan, std::string>(std::string_view id)> gallery_plan;
  // Runs the gallery plan on a thread of its own.
  std::function<void(std::function<void()>)> run_on_own_thread;
};

class Handler {
 public:
  // `menu` reads the parity item's check state; it outlives the handler.
  Handler(platform::StatusMenu& menu, Actions actions, bool parity_item);
  // Main thread.
  void on_click(std::string_view id) const;

 private:
  void quit() const;
  void view_logs() const;
  void run_window(std::string_view line, const std::function<std::expected<void, std::string>()>& open) const;

  platform::StatusMenu& menu_;
  std::shared_ptr<const Actions> actions_;
  bool parity_item_;
};

}  // namespace brindor::app::tray::menu
