/*
 * Offers a pending crash report in a dialog window and treats closing it, or starting a dictation,
 * as the answer "Not now". on_recovery_placed starts the offer, which claims the report, listens
 * for state changes and opens the prompt window. Windows made by open_window are noted in the
 * shared Attached set, and on_window_event acts on a close request just for labels in it.
 * prompt_info and preview give the open report's data as JSON, or null when there is none.
 */
#include "crash/prompt.h"

#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.h"
#include "crash/dev_panic.h"
#include "crash/session.h"
#include "util/log.h"

namespace brindor::crash::prompt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindor::crash::prompt";

// The labels whose window carries the close handler; one entry per window.
class Attached {
 public:
  bool add(std::string_view label) {
    std::lock_guard lock(mu_);
    // False when the label was already there, so adding twice leaves one entry.
    return labels_.emplace(label).second;
  }
  bool contains(const std::string& label) const {
    std::lock_guard lock(mu_);
    return labels_.contains(label);
  }
  void remove(const std::string& label) {
    std::lock_guard lock(mu_);
    labels_.erase(label);
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> labels_;
};

// Made on first use, on the main thread.
std::shared_ptr<Attached> attached(const shell::AppHandle& app) {
  if (auto existing = app.try_state<Attached>()) return existing;
  auto made = std::make_shared<Attached>();
  app.manage(made);
  return made;
}

void on_close_requested() {
  auto answer = answer_not_now(crash_dir());
  if (!answer) {
    // The third outcome, success with no open report, is not logged: it comes when the report was
    // already answered, as with the second of two windows.
    util::log::warn(kTarget, "crash: could not mark the report dismissed: {}", answer.error().message);
  } else if (*answer) {
    util::log::info(kTarget, "crash: a report window was closed; read as Not now");
  }
}

// The state word of a "state_changed" payload: {"state": ...} or [word, ...].
std::optional<std::string> state_word(const shell::Payload& payload) {
  // Held in a local because state points into it; the word is copied out before it goes.
  const util::Json value = payload.value();
  const util::Json* state = nullptr;
  if (value.is_object() && value.contains("state")) state = &value["state"];
  if (value.is_array() && !value.empty()) state = &value[0];
  if (!state || !state->is_string()) return std::nullopt;
  return state->get<std::string>();
}

bool any_report_window(const shell::AppHandle& app) {
  return app.window(kPromptLabel).has_value() || app.window(kPreviewLabel).has_value();
}

void close_both(const shell::AppHandle& app) {
  close_window(app, kPromptLabel);
  close_window(app, kPreviewLabel);
}

// The offer itself (steps 3 to 6).
void offer(const shell::AppHandle& app, bool rescued, bool setup_complete, bool recorder_idle) {
  const fs::path dir = crash_dir();
  auto pair = report::load(dir);
  if (!pair || pair->second.status != report::Status::Pending) return;
  if (!setup_complete) {
    util::log::info(kTarget, "crash: a report waits until setup is complete");
    return;
  }
  if (!recorder_idle) {
    util::log::info(kTarget, "crash: a report waits; a dictation is running");
    return;
  }
  if (rescued) {
    // The state is loaded again so that the flag is set on its current content, and before the
    // window opens, so prompt_info can report it. A failed write does not stop the offer.
    if (auto again = report::load(dir)) {
      again->second.recording_rescued = true;
      (void)report::write_json(dir / report::kStateFile, again->second);
    }
  }
  auto claimed = report::claim_prompt(dir);
  if (!claimed) return;
  util::log::info(kTarget, "crash: opening the report dialog for {}", report::short_id(claimed->report_id));
  // Registered before the window opens, so a dictation that starts right after is noticed. The
  // weak handle keeps the listener from holding the app alive.
  app.listen("state_changed", [weak = shell::WeakAppHandle(app)](const shell::Event& event) {
    if (auto strong = weak.lock()) watch_dictation(*strong, event);
  });
  if (auto opened = open_window(app, kPromptLabel, kPromptView); !opened) {
    util::log::warn(kTarget, "crash: could not open the report dialog: {}", opened.error());
  }
}

}  // namespace

fs::path crash_dir() { return core::paths::app_data_dir() / "crash"; }

shell::WindowConfig window_config(std::string_view label, std::string_view view) {
  shell::WindowConfig config;
  config.label = std::string(label);
  config.url = fmt::format("index.html?window=crash&view={}", view);
  // Hidden at first; open_window shows it after its label is in Attached, so a close by the user
  // is recognised.
  config.visible = false;
  config.center = true;
  // Any label other than the preview's gets the small fixed-size dialog.
  if (label == kPreviewLabel) {
    config.title = "Crash report";
    config.size = {560, 620};
    config.min_size = shell::Size{480, 420};
    config.resizable = true;
  } else {
    config.title = "Brindor";
    config.size = {460, 330};
    config.resizable = false;
  }
  return config;
}

std::expected<void, std::string> open_window(const shell::AppHandle& app, std::string_view label,
                                             std::string_view view) {
  // A window already open is brought forward, not built twice, and keeps its entry in Attached.
  if (auto open = app.window(label)) {
    (void)open->show();
    (void)open->focus();
    return {};
  }
  auto built = app.create_window(window_config(label, view));
  if (!built) return std::unexpected(fmt::format("build {} window: {}", label, built.error().message));
  attached(app)->add(label);
  (void)built->show();
  (void)built->focus();
  return {};
}

void close_window(const shell::AppHandle& app, std::string_view label) {
  if (auto open = app.window(label)) {
    // The label goes before the window is destroyed, so closing from code is not read as the
    // user's "Not now".
    if (auto handlers = app.try_state<Attached>()) handlers->remove(std::string(label));
    (void)open->destroy();
  }
}

std::expected<bool, util::IoError> answer_not_now(const fs::path& dir) {
  // Read before the dismissal, since the result tells whether there was an open report to answer.
  // dismiss runs either way.
  const bool was_open = report::open_report(dir).has_value();
  if (auto dismissed = report::dismiss(dir); !dismissed) return std::unexpected(dismissed.error());
  return was_open;
}

void on_window_event(const shell::AppHandle& app, const std::string& label, const shell::WindowEvent& event) {
  if (label != kPromptLabel && label != kPreviewLabel) return;
  auto handlers = app.try_state<Attached>();
  // Without the set, open_window has not built a window yet, so there is nothing to answer.
  if (!handlers) return;
  if (event.kind == shell::WindowEvent::Kind::CloseRequested && handlers->contains(label)) {
    on_close_requested();
  } else if (event.kind == shell::WindowEvent::Kind::Destroyed) {
    // Drops the entry of a window that went away by other means than close_window; erasing an
    // absent label does nothing.
    handlers->remove(label);
  }
}

void on_recovery_placed(const shell::AppHandle& app, bool rescued, bool setup_complete, bool recorder_idle) {
  log_verdict();
  offer(app, rescued, setup_complete, recorder_idle);
  // Last, so a developer's trigger finds the launch's recovery done.
  run_dev_panic_if_requested();
}

void watch_dictation(const shell::AppHandle& app, const shell::Event& event) {
  const auto state = state_word(event.payload);
  // An unreadable payload counts as no change. The listener outlives the windows, so without the
  // window check every later dictation would dismiss a report that nobody was being shown.
  if (!state || *state == "idle" || !any_report_window(app)) return;
  util::log::info(kTarget, "crash: a dictation began; the report windows close as Not now");
  // Dismissed once here for both windows. A failure is logged and the windows still close, to
  // leave the screen to the dictation.
  if (auto dismissed = report::dismiss(crash_dir()); !dismissed) {
    util::log::warn(kTarget, "crash: could not mark the report dismissed: {}", dismissed.error().message);
  }
  close_both(app);
}

util::OrderedJson prompt_info(const fs::path& dir) {
  auto pair = report::open_report(dir);
  if (!pair) return nullptr;
  util::OrderedJson info;
  info["short_id"] = report::short_id(pair->first.report_id);
  info["kind"] = pair->first.kind;
  // Just the number of events; their content is left to preview.
  info["closes"] = pair->first.events.size();
  info["recording_rescued"] = pair->second.recording_rescued;
  return info;
}

util::OrderedJson preview(const fs::path& dir) {
  auto pair = report::open_report(dir);
  if (!pair) return nullptr;
  util::OrderedJson answer;
  answer["short_id"] = report::short_id(pair->first.report_id);
  // Rendered with the note held in the state, so the preview follows the note as stored at this
  // call.
  answer["payload"] = report::render_payload(pair->first, pair->second.note);
  return answer;
}

}  // namespace brindor::crash::prompt
