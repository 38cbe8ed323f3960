/*
 * Describes the tray menu as a list of rows and turns clicks on them into actions. build() inserts
 * the rows from top_rows(), fills the submenus, lets the live rows register and shows the status
 * item last. Later, Handler::on_click() receives the id of the clicked row and calls the matching
 * callback in Actions. The id is what ties the two halves together, so a new clickable row needs
 * both an entry in the list and a branch in on_click(). Quitting, opening the logs, restarting
 * inference and stopping a recording are handed to the spawn action.
 */
#include "app/tray/tray_menu.h"

#include <fmt/format.h>

#include "hotkey/hotkey_settings.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::app::tray::menu {

namespace {

constexpr std::string_view kTarget = "brindor::app::tray";

using platform::MenuRow;
using platform::SubmenuEntry;
using Kind = MenuRow::Kind;

MenuRow item(std::string_view id, std::string_view label, bool enabled = true) {
  return MenuRow{.id = std::string(id), .label = std::string(label), .enabled = enabled};
}
MenuRow submenu(std::string_view id, std::string_view label) {
  return MenuRow{.kind = Kind::Submenu, .id = std::string(id), .label = std::string(label)};
}
// The number keeps the ids distinct: separator(2) gets the id "separator:2".
MenuRow separator(int n) { return MenuRow{.kind = Kind::Separator, .id = fmt::format("separator:{}", n)}; }

// A chord that is empty or only blanks falls back to kDefaultPasteChord. When to_accelerator gives
// nothing, the row is shown without a shortcut.
std::optional<std::string> paste_accelerator(std::string_view saved) {
  const std::string_view chord = util::trim(saved);
  return hotkey::to_accelerator(chord.empty() ? kDefaultPasteChord : chord);
}

// Stops at the first entry that fails; the entries before it stay in the submenu. The row with
// this id must already be inserted.
std::expected<void, std::string> fill(platform::StatusMenu& menu, std::string_view id,
                                      const std::vector<SubmenuEntry>& entries) {
  for (const auto& entry : entries) {
    if (auto appended = menu.submenu_append(id, entry); !appended) return appended;
  }
  return {};
}

// The caller must have checked starts_with(prefix), because substr throws if the prefix is longer
// than the id. An id equal to the prefix gives an empty view.
std::string_view rest_after(std::string_view id, std::string_view prefix) { return id.substr(prefix.size()); }

template <class F>
void require(const F& f, std::string_view name) {
  if (!f) util::fatal(fmt::format("tray: the menu handler has no {}", name));
}

// Finds a missing callback when the handler is built instead of at the first click that needs it.
// A callback added to Actions needs a line here too.
void require_all(const Actions& a) {
  require(a.spawn, "spawn");
  require(a.toggle, "toggle");
  require(a.cancel, "cancel");
  require(a.paste_last, "paste_last");
  require(a.open_brindor, "open_brindor");
  require(a.open_manage, "open_manage");
  require(a.open_log_dir, "open_log_dir");
  require(a.log_dir, "log_dir");
  require(a.paste_text, "paste_text");
  require(a.emit_error, "emit_error");
  require(a.restart_inference, "restart_inference");
  require(a.emit_manual_check, "emit_manual_check");
  require(a.recording_running, "recording_running");
  require(a.stop_recording, "stop_recording");
  require(a.mark_quitting, "mark_quitting");
  require(a.shutdown_sidecar, "shutdown_sidecar");
  require(a.exit, "exit");
  require(a.restart_app, "restart_app");
  require(a.retry_models, "retry_models");
  require(a.set_parity_twin, "set_parity_twin");
  require(a.select_device, "select_device");
  require(a.select_model, "select_model");
  require(a.gallery_plan, "gallery_plan");
  require(a.run_on_own_thread, "run_on_own_thread");
}

}  // namespace

// Only the exact text "1" turns it on; "true", " 1" and an unset value all mean off.
bool parity_twin_on(const std::optional<std::string_view>& value) { return value && *value == "1"; }

// The order of the list is the order in the menu, as build() uses the index as the position. There
// are 15 rows normally, 18 in a developer build and 19 when the recording gate is open as well.
std::vector<MenuRow> top_rows(const BuildFacts& facts) {
  MenuRow paste_last = item(kPasteLast, "Paste Last Transcript", false);
  paste_last.accelerator = paste_accelerator(facts.paste_chord);
  MenuRow quit = item(kQuit, "Quit");
  quit.accelerator = std::string(kQuitAccelerator);

  std::vector<MenuRow> rows{
      item(kVersion, fmt::format("Brindor v{}", facts.version), false),
      item(kInferenceStatus, "Transcription: Starting…", false),
      separator(1),
      item(kToggle, kToggleLabel),
      item(kCancel, "Cancel"),
      std::move(paste_last),
      separator(2),
      item(kOpenBrindor, "Open Brindor"),
      item(kSettings, "Settings"),
      submenu(kMicMenu, "Microphone"),
      submenu(kModelMenu, "Model"),
      submenu(kHelpMenu, "Help"),
      item(kCheckUpdates, "Check for Updates"),
  };
  if (facts.developer) {
    rows.push_back(item(kSimulateUpdateRestart, "Dev: Simulate Update Restart"));
    rows.push_back(submenu(kGalleryMenu, "Dev: Show HUD surface"));
    if (facts.recording_gate) rows.push_back(item(kRecordingsOpen, "Start Recording"));
    rows.push_back(MenuRow{.kind = Kind::Check, .id = std::string(kParityTwin), .label = "Parity Twin",
                           .checked = facts.parity_twin});
  }
  rows.push_back(separator(3));
  rows.push_back(std::move(quit));
  return rows;
}

std::vector<SubmenuEntry> help_entries() {
  using E = SubmenuEntry::Kind;
  return {{E::Item, std::string(kHelpTroubleshoot), "Brindor Help", false},
          {E::Item, std::string(kViewLogs), "View Logs", false},
          {E::Item, std::string(kReportProblem), "Send Feedback", false},
          {E::Item, std::string(kTestPaste), "Test Paste", false},
          {E::Item, std::string(kRestartInference), "Restart Dictation", false}};
}

std::vector<SubmenuEntry> model_placeholder_entries() {
  return {{SubmenuEntry::Kind::Note, std::string(kModelLoading), "Loading models…", false}};
}

std::expected<void, std::string> build_menu_item_with_optional_accel(platform::StatusMenu& menu, size_t position,
                                                                     MenuRow row) {
  auto inserted = menu.insert_row(position, row);
  // Any failure of a row with an accelerator is put down to the accelerator and tried once more
  // without it; the second result is final. The retry uses the same position, so it relies on the
  // failed insert having added nothing.
  if (inserted || !row.accelerator) return inserted;
  util::log::warn(kTarget, "tray: dropping unrepresentable accelerator {:?} for {:?}", *row.accelerator, row.id);
  row.accelerator.reset();
  return menu.insert_row(position, row);
}

std::expected<void, std::string> build(platform::StatusMenu& menu, const BuildFacts& facts, const Fillers& fillers) {
  // Parity is forced off outside developer builds, which have no row to turn it off again: with
  // parity_twin true and developer false, false is passed.
  if (fillers.set_parity_twin) fillers.set_parity_twin(facts.developer && facts.parity_twin);
  const auto rows = top_rows(facts);
  // Inserting from 0 upwards means each position is at most the number of rows already there.
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only the quit row's accelerator is fixed; the paste chord's may be one the menu cannot show.
    auto inserted = rows[i].id == kQuit || rows[i].id == kPasteLast
                        ? build_menu_item_with_optional_accel(menu, i, rows[i])
                        : menu.insert_row(i, rows[i]);
    // An error leaves the earlier rows in place but returns before the status item is shown.
    if (!inserted) return inserted;
  }
  if (fillers.microphone) {
    if (auto filled = fillers.microphone(menu); !filled) return filled;
  }
  if (auto filled = fill(menu, kModelMenu, fillers.model_rows ? fillers.model_rows() : model_placeholder_entries());
      !filled) {
    return filled;
  }
  if (auto filled = fill(menu, kHelpMenu, help_entries()); !filled) return filled;
  // top_rows() adds the gallery submenu only for developers, so otherwise there is nothing to
  // fill.
  if (facts.developer && fillers.gallery_rows) {
    if (auto filled = fill(menu, kGalleryMenu, fillers.gallery_rows()); !filled) return filled;
  }
  if (auto labelled = menu.set_label(kDegradedNotice, "Dictation off: permission needed"); !labelled) return labelled;
  // Comes after the inserts and fills, so the registered objects find their rows in place, and
  // before the icon appears.
  if (fillers.register_rows) fillers.register_rows(menu);
  return menu.show_status_item(platform::StatusItem{
      .id = std::string(kStatusItemId),
      .icon_png = fillers.icon_png,
      .title = "Brindor",
      .icon_symbolic_svg = fillers.icon_symbolic_svg});
}

// The actions are kept behind a shared pointer so that a spawned task can hold them even if the
// handler is destroyed before it runs.
Handler::Handler(platform::StatusMenu& menu, Actions actions, bool parity_item)
    : menu_(menu), actions_(std::make_shared<const Actions>(std::move(actions))), parity_item_(parity_item) {
  // Checks the stored member, because the actions parameter has already been moved from.
  require_all(*actions_);
}

// The line is a format string with one {} for the error. It is passed at run time, so a wrong
// placeholder is not caught by the compiler. A failure is only logged.
void Handler::run_window(std::string_view line, const std::function<std::expected<void, std::string>()>& open) const {
  if (auto opened = open(); !opened) util::log::error(kTarget, fmt::runtime(line), opened.error());
}

void Handler::quit() const {
  util::log::info(kTarget, "tray: quit chosen; ending the sidecar, then exiting");
  // Set on the click's own thread before the task is queued, so the mark is in place before the
  // exit can begin.
  actions_->mark_quitting();
  actions_->spawn([actions = actions_] {
    // Both calls share one task to keep their order: the sidecar is closed before exit(0) is
    // requested.
    actions->shutdown_sidecar();
    actions->exit(0);
  });
}

// Neither a file manager nor an opener answered: the HUD says where the logs are.
void Handler::view_logs() const {
  actions_->spawn([actions = actions_] {
    if (auto opened = actions->open_log_dir(); !opened) {
      util::log::error(kTarget, "view_logs: {}", opened.error());
      // The log has the reason for the failure, while the message sent out is the folder's path,
      // so the user can still find it.
      actions->emit_error(kViewLogsFailedCode, actions->log_dir());
    }
  });
}

// Fixed ids are compared before the prefixes, so one that happens to begin like a prefix still
// reaches its own branch. An id that matches nothing is ignored.
void Handler::on_click(std::string_view id) const {
  // Lambdas that run during this call may capture this reference. Spawned ones copy the shared
  // pointer instead, since they can outlast the call.
  const Actions& a = *actions_;
  if (id == kToggle) return a.toggle();
  if (id == kCancel) return a.cancel();
  if (id == kPasteLast) return a.paste_last();
  if (id == kOpenBrindor) return run_window("tray open_brindor: {}", a.open_brindor);
  if (id == kDegradedNotice) return run_window("tray degraded_notice: {}", a.open_brindor);
  if (id == kSettings) return run_window("open_settings: {}", [&a] { return a.open_manage("settings"); });
  if (id == kHelpTroubleshoot) return run_window("open_help: {}", [&a] { return a.open_manage("help"); });
  if (id == kReportProblem) return run_window("report_problem: {}", [&a] { return a.open_manage("report"); });
  if (id == kViewLogs) return view_logs();
  if (id == kTestPaste) {
    // Runs directly in the click, not through spawn. The same error text goes to the log and to
    // the user.
    if (auto pasted = a.paste_text(kTestPasteText); !pasted) {
      util::log::error(kTarget, "test_paste failed: {}", pasted.error());
      a.emit_error(kTestPasteFailedCode, pasted.error());
    }
    return;
  }
  if (id == kRestartInference) {
    return a.spawn([actions = actions_] {
      if (auto restarted = actions->restart_inference(); !restarted) {
        util::log::warn(kTarget, "tray restart_inference: {}", restarted.error());
      }
    });
  }
  if (id == kCheckUpdates) {
    util::log::info(kTarget, "updater: Check for Updates pressed");
    return a.emit_manual_check(kCheckUpdatesEvent);
  }
  if (id == kRecordingsOpen) {
    // One row serves two purposes. While a recording runs, the click stops it; otherwise it opens
    // the recordings tab and does not itself start a recording.
    if (a.recording_running()) {
      return a.spawn([actions = actions_] {
        if (auto stopped = actions->stop_recording(); !stopped) {
          util::log::error(kTarget, "tray recordings row stop: {}", stopped.error());
        }
      });
    }
    return run_window("tray recordings row: {}", [&a] { return a.open_manage("recordings"); });
  }
  if (id == kQuit) return quit();
  if (id == kSimulateUpdateRestart) return a.restart_app();
  if (id == kModelRetry) return a.retry_models();
  if (id == kParityTwin) {
    // Without the parity row in the menu there is no check mark to read, so the id is ignored.
    if (!parity_item_) return;
    // The new state is read from the menu and not flipped here, so the menu must have changed the
    // mark before reporting the click. A state that cannot be read counts as off.
    const bool on = menu_.checked(kParityTwin).value_or(false);
    a.set_parity_twin(on);
    util::log::info(kTarget, "hud twin: tray toggle -> {}", on);
    return;
  }
  // What follows the prefix is the device name itself: kDevicePrefix followed by "USB Mic" selects
  // "USB Mic".
  if (id.starts_with(kDevicePrefix)) return a.select_device(std::string(rest_after(id, kDevicePrefix)));
  if (id.starts_with(kModelPrefix)) return a.select_model(std::string(rest_after(id, kModelPrefix)));
  if (id.starts_with(kGalleryPrefix)) {
    // The plan is made during the click, so a refusal is logged at once; only the walk itself goes
    // to the other thread.
    auto plan = a.gallery_plan(id);
    if (!plan) {
      util::log::warn(kTarget, "dev gallery: {}", plan.error());
      return;
    }
    util::log::info(kTarget, "dev gallery: {}", plan->surface);
    a.run_on_own_thread(std::move(plan->run));
  }
}

}  // namespace brindor::app::tray::menu
