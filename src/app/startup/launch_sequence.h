#pragma once
// The launch's steps in their order, with the gates that skip some of them.
// The sequence calls a LaunchHost for every step and keeps a call log of
// what ran, what a gate skipped and what has no owner built yet, so a test
// reads the whole order from one place. The application's host (launch.cpp)
// calls the real subsystems; a test's host records.
//
// startup::launch_sequence::run goes over a LaunchHost, one method per step, with the gates of the build flavour,
// setup, terms, retention and the synthetic run; every step lands in the CallLog (managed state) as ran,
// skipped by a gate, or absent when its owner is not built (logged "launch: step {} ({}) not built: {}").
// launch.cpp's AppLaunchHost calls the real subsystems. A new launch step is a host method, its call in
// startup::launch_sequence::run and an entry in both tests' tables. Among the steps the launch sweeps the stores,
// opens the dictionary into the route the dictionary commands read (LaunchParts::dictionary_route; an older
// JSON dictionary is moved in first, and hand edits of vocab.json are merged before the sidecar reads it) and
// starts the sidecar.
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::app::startup::launch_sequence {

enum class Outcome { Ran, Skipped, Absent };
std::string_view outcome_word(Outcome outcome);

// What a step did: ran, or had nothing to call because its owner is not built.
struct Done {
  Outcome outcome = Outcome::Ran;
  std::string detail;  // a gate's reason, the owner still missing, or a note
};
Done ran(std::string detail = {});
Done absent(std::string owner);

struct Entry {
  std::string number;  // the step's place: "20.2", or a word for the calls that are no numbered step
  std::string name;
  Outcome outcome = Outcome::Ran;
  std::string detail;
  bool operator==(const Entry&) const = default;
};

// Filled on the main thread by the launch, read by anyone afterwards.
class CallLog {
 public:
  void add(Entry entry);
  std::vector<Entry> entries() const;

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// The steps, each named after what it starts; the gates are read when the
// step that needs them runs (the settings anew each time).
class LaunchHost {
 public:
  virtual ~LaunchHost() = default;

  // Gates.
  virtual bool developer_build() = 0;
  virtual bool audit_build() = 0;
  virtual bool meetings_allowed() = 0;  // the meeting gate passes
  virtual bool synthetic_run() = 0;     // read after note_synthetic_run
  virtual bool setup_complete() = 0;
  virtual bool terms_current() = 0;
  virtual bool retention_forever() = 0;  // archive clips are kept for ever
  virtual bool polls_for_updates() = 0;
  virtual bool rivozuv_pinger_wanted() = 0;  // a developer build, or a relay route

  virtual Done require_identifier() = 0;      // 1
  virtual Done note_synthetic_run() = 0;      // 2
  virtual Done spawn_quit_on_signal() = 0;    // 3
  virtual Done serve_reopen() = 0;            // a second launch asks this one to reopen
  virtual Done wire() = 0;                    // builds every object the steps start, before any take can start
  virtual Done fill_terms_hooks() = 0;        // 4
  virtual Done set_tracer_flag() = 0;         // 5
  virtual Done store_meetings_app() = 0;      // 6.1
  virtual Done sweep_meeting_trash() = 0;     // 6.2
  virtual Done store_meeting_events_app() = 0;  // 6.3
  virtual Done init_meeting_capture() = 0;    // 6.4
  virtual Done warm_account_first_name() = 0;  // 7
  virtual Done install_hud_shadow() = 0;      // 8
  virtual Done disable_app_nap() = 0;         // 9
  virtual Done make_hud_panel() = 0;          // 10
  virtual Done hud_native_switches() = 0;     // 11
  virtual Done set_hud_anchor() = 0;          // 12
  virtual Done start_hud_companions() = 0;    // 13
  virtual Done start_hud_twin_driver() = 0;   // 13, the last companion
  virtual Done start_microphone_services() = 0;  // 14
  virtual Done append_recording_hook() = 0;   // 14.4
  virtual Done set_recording_hotkey() = 0;    // 15
  virtual Done init_recording_shortcut() = 0;  // 16
  virtual Done set_paste_chord() = 0;         // 17
  virtual Done start_phantom_shadow() = 0;    // 18
  virtual Done install_event_tap() = 0;       // 19
  virtual Done promote_pending_orphans() = 0;  // 20.1
  virtual Done adopt_mirror_leftovers(bool& rescued) = 0;  // 20.2; `rescued` when any take was adopted
  virtual Done sweep_recovery_stores() = 0;   // 20.3
  virtual Done complete_held_deletes() = 0;   // 20.4
  virtual Done sweep_history_trash(bool retention_limited) = 0;  // 21
  virtual Done offer_crash_prompt(bool rescued, bool set_up_and_current) = 0;  // 22
  virtual Done store_app_version() = 0;       // 23
  virtual Done run_telemetry_pass() = 0;      // 24
  virtual Done spawn_outbox_pass() = 0;       // 25
  virtual Done enforce_archive_retention() = 0;  // 26
  virtual std::expected<Done, std::string> build_menu() = 0;  // 27; a failure ends the launch
  virtual Done log_ready(bool setup_complete) = 0;  // 28
  virtual Done hide_hud() = 0;                // 29
  virtual Done supervise_sidecar() = 0;       // 30
  virtual Done retire_cloud_option() = 0;     // 31
  virtual Done open_dictionary() = 0;         // 32
  virtual Done start_bundled_model() = 0;     // 33
  virtual Done open_setup_for_onboarding() = 0;  // 34, setup incomplete
  virtual Done settle_setup_window(bool terms_current) = 0;  // 34, setup complete
  virtual Done start_sidecar() = 0;           // 34, setup complete
  virtual Done open_audit_tab() = 0;          // 35
  virtual Done spawn_update_pinger() = 0;     // 36.1
  virtual Done spawn_degraded_watcher() = 0;  // 36.2
  virtual Done maybe_spawn_trace_test() = 0;  // 36.3
  virtual Done spawn_vocabulary_pinger() = 0;  // 36.4
  virtual Done start_scripted_run() = 0;      // last: the scripted run of a sim desktop
};

// Runs every step in order; the error is the menu's, which ends the launch at its step.
std::expected<void, std::string> run(LaunchHost& host, CallLog& log);

}  // namespace brindor::app::startup::launch_sequence
