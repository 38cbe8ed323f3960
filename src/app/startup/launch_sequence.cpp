#include "app/startup/launch_sequence.h"

#include "util/log.h"

namespace brindor::app::startup::launch_sequence {

namespace {

constexpr std::string_view kTarget = "brindor::app::launch";

// One step: the host's call, its entry in the log, and a line when it has no owner yet.
class Steps {
 public:
  explicit Steps(CallLog& log) : log_(log) {}

  template <class Call>
  void run(std::string_view number, std::string_view name, Call&& call) {
    record(number, name, call());
  }
  void skip(std::string_view number, std::string_view name, std::string_view reason) {
    record(number, name, Done{Outcome::Skipped, std::string(reason)});
  }

 private:
  void record(std::string_view number, std::string_view name, Done done) {
    if (done.outcome == Outcome::Absent) {
      util::log::info(kTarget, "launch: step {} ({}) not built: {}", number, name, done.detail);
    }
    log_.add({std::string(number), std::string(name), done.outcome, std::move(done.detail)});
  }
  CallLog& log_;
};

constexpr std::string_view kNotDeveloper = "not a developer build";
constexpr std::string_view kAuditBuild = "audit build";

void meetings(LaunchHost& h, Steps& s) {
  if (!h.meetings_allowed()) {
    for (auto [number, name] : {std::pair{"6.1", "meetings app"}, {"6.2", "meeting trash sweep"},
                                {"6.3", "meeting events app"}, {"6.4", "meeting capture init"}}) {
      s.skip(number, name, kNotDeveloper);
    }
    return;
  }
  s.run("6.1", "meetings app", [&] { return h.store_meetings_app(); });
  s.run("6.2", "meeting trash sweep", [&] { return h.sweep_meeting_trash(); });
  s.run("6.3", "meeting events app", [&] { return h.store_meeting_events_app(); });
  s.run("6.4", "meeting capture init", [&] { return h.init_meeting_capture(); });
}

// Steps 8 to 13.
void hud(LaunchHost& h, Steps& s) {
  s.run("8", "hud shadow", [&] { return h.install_hud_shadow(); });
  s.run("9", "app nap", [&] { return h.disable_app_nap(); });
  s.run("10", "hud panel", [&] { return h.make_hud_panel(); });
  s.run("11", "hud native switches", [&] { return h.hud_native_switches(); });
  s.run("12", "hud anchor", [&] { return h.set_hud_anchor(); });
  s.run("13", "hud companions", [&] { return h.start_hud_companions(); });
  s.run("13", "hud twin driver", [&] { return h.start_hud_twin_driver(); });
}

void microphone(LaunchHost& h, Steps& s) {
  if (h.audit_build()) {
    s.skip("14", "microphone services", kAuditBuild);
    s.skip("14.4", "recording hook", kAuditBuild);
    return;
  }
  s.run("14", "microphone services", [&] { return h.start_microphone_services(); });
  s.run("14.4", "recording hook", [&] { return h.append_recording_hook(); });
}

// Steps 15 to 19.
void hotkeys(LaunchHost& h, Steps& s) {
  s.run("15", "recording hotkey", [&] { return h.set_recording_hotkey(); });
  s.run("16", "recording shortcut init", [&] { return h.init_recording_shortcut(); });
  s.run("17", "paste chord", [&] { return h.set_paste_chord(); });
  s.run("18", "phantom shadow", [&] { return h.start_phantom_shadow(); });
  s.run("19", "event tap", [&] { return h.install_event_tap(); });
}

// Steps 20 to 26; the retention setting and the setup facts are read here, once.
void stores_and_reports(LaunchHost& h, Steps& s) {
  bool rescued = false;
  s.run("20.1", "pending orphans", [&] { return h.promote_pending_orphans(); });
  s.run("20.2", "mirror leftovers", [&] { return h.adopt_mirror_leftovers(rescued); });
  s.run("20.3", "recovery stores", [&] { return h.sweep_recovery_stores(); });
  s.run("20.4", "held deletes", [&] { return h.complete_held_deletes(); });
  const bool limited = !h.retention_forever();
  s.run("21", "history trash", [&] { return h.sweep_history_trash(limited); });
  const bool set_up = h.setup_complete();
  const bool terms = h.terms_current();
  s.run("22", "crash prompt", [&] { return h.offer_crash_prompt(rescued, set_up && terms); });
  s.run("23", "app version", [&] { return h.store_app_version(); });
  if (h.synthetic_run()) {
    s.skip("24", "telemetry pass", "synthetic run");
  } else {
    s.run("24", "telemetry pass", [&] { return h.run_telemetry_pass(); });
  }
  s.run("25", "outbox pass", [&] { return h.spawn_outbox_pass(); });
  if (limited) {
    s.run("26", "archive retention", [&] { return h.enforce_archive_retention(); });
  } else {
    s.skip("26", "archive retention", "kept for ever");
  }
}

// Step 34, with the settings read once for it; answers whether setup is complete.
bool first_run_gate(LaunchHost& h, Steps& s) {
  const bool set_up = h.setup_complete();
  if (!set_up) {
    s.run("34", "setup window", [&] { return h.open_setup_for_onboarding(); });
    s.skip("34", "sidecar start", "setup incomplete");
    return false;
  }
  const bool terms = h.terms_current();
  s.run("34", "setup window", [&] { return h.settle_setup_window(terms); });
  s.run("34", "sidecar start", [&] { return h.start_sidecar(); });
  return true;
}

void background(LaunchHost& h, Steps& s) {
  if (h.polls_for_updates()) {
    s.run("36.1", "update pinger", [&] { return h.spawn_update_pinger(); });
  } else {
    s.skip("36.1", "update pinger", "this build does not poll");
  }
  if (h.audit_build()) {
    s.skip("36.2", "degraded watcher", kAuditBuild);
  } else {
    s.run("36.2", "degraded watcher", [&] { return h.spawn_degraded_watcher(); });
  }
  if (h.developer_build()) {
    s.run("36.3", "trace test", [&] { return h.maybe_spawn_trace_test(); });
  } else {
    s.skip("36.3", "trace test", kNotDeveloper);
  }
  if (h.rivozuv_pinger_wanted()) {
    s.run("36.4", "vocabulary pinger", [&] { return h.spawn_vocabulary_pinger(); });
  } else {
    s.skip("36.4", "vocabulary pinger", "no Rivozuv in this build");
  }
}

}  // namespace

std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ran:
      return "ran";
    case Outcome::Skipped:
      return "skipped";
    case Outcome::Absent:
      return "absent";
  }
  return "ran";
}

Done ran(std::string detail) { return Done{Outcome::Ran, std::move(detail)}; }
Done absent(std::string owner) { return Done{Outcome::Absent, std::move(owner)}; }

void CallLog::add(Entry entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(entry));
}

std::vector<Entry> CallLog::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::expected<void, std::string> run(LaunchHost& h, CallLog& log) {
  Steps s(log);
  s.run("1", "bundle identifier", [&] { return h.require_identifier(); });
  s.run("2", "synthetic run", [&] { return h.note_synthetic_run(); });
  s.run("3", "quit on signal", [&] { return h.spawn_quit_on_signal(); });
  s.run("reopen", "serve reopen", [&] { return h.serve_reopen(); });
  s.run("wire", "wiring", [&] { return h.wire(); });
  s.run("4", "terms hooks", [&] { return h.fill_terms_hooks(); });
  s.run("5", "tracer flag", [&] { return h.set_tracer_flag(); });
  meetings(h, s);
  s.run("7", "account first name", [&] { return h.warm_account_first_name(); });
  hud(h, s);
  microphone(h, s);
  hotkeys(h, s);
  stores_and_reports(h, s);
  auto menu = h.build_menu();
  s.run("27", "menu", [&] { return menu ? *menu : ran("failed: " + menu.error()); });
  if (!menu) return std::unexpected(menu.error());
  s.run("28", "ready line", [&] { return h.log_ready(h.setup_complete()); });
  s.run("29", "hide hud", [&] { return h.hide_hud(); });
  s.run("30", "sidecar supervision", [&] { return h.supervise_sidecar(); });
  s.run("31", "cloud retirement", [&] { return h.retire_cloud_option(); });
  s.run("32", "dictionary", [&] { return h.open_dictionary(); });
  s.run("33", "bundled model", [&] { return h.start_bundled_model(); });
  const bool set_up = first_run_gate(h, s);
  if (set_up && h.terms_current()) {
    s.run("35", "audit tab", [&] { return h.open_audit_tab(); });
  } else {
    s.skip("35", "audit tab", set_up ? "terms not current" : "setup incomplete");
  }
  background(h, s);
  s.run("scripted", "scripted run", [&] { return h.start_scripted_run(); });
  return {};
}

}  // namespace brindor::app::startup::launch_sequence
