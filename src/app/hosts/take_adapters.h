#pragma once
// The take's host parts whose real subsystem is not built yet. Each says
// what it does today; the take runs unchanged once the real part replaces it
// in the wiring.
//
// Subsystems declare the host interfaces they need (abstract, no default bodies); src/app/ implements them
// (app_retry_host, telemetry_hosts, mirror_host, app_hosts). Where the real part is not built yet, the
// adapter is here.
#include <functional>
#include <mutex>

#include "app/app_context.h"
#include "app/commands/models_commands.h"
#include "app/hosts/paste_chord_hosts.h"
#include "app/tray/tray_rows.h"
#include "app/settings/terms.h"
#include "app/windows.h"
#include "dictation/take_host.h"
#include "hotkey/shadow.h"
#include "models/calibration.h"
#include "recordings/hotkey/hotkey.h"

namespace brindor::app::hosts {

// No HUD is built yet: focus is not returned, no keep-warm answer or record
// mode is ever reported, no prompt or toast shows, and the pill is drawn by the
// web HUD from the level events alone.
class HudNotBuilt : public dictation::HudHost {
 public:
  void return_focus(const shell::AppHandle&) override {}
  std::optional<std::chrono::milliseconds> last_pong_age() override { return std::nullopt; }
  uint64_t record_generation() override { return 0; }
  bool prompt_showing() override { return false; }
  void prepare_record(const shell::AppHandle&) override {}
  void hide_record_standin(const shell::AppHandle&) override {}
  void set_pill_level(float) override {}
  void reset_pill() override {}
  bool web_pill() override { return true; }
  bool toast_showing() override { return false; }
  void banner_cleared_by_status() override {}
};

// A take without long dictation (tests of single takes): no segment waits
// for a turn, no text is held, no segment timer starts; a final text is the
// clip's own. The application wires AppSegmentHost.
class LongDictationNotBuilt : public dictation::SegmentHost {
 public:
  std::shared_ptr<void> wait_turn(const std::string&, uint64_t, bool) override { return nullptr; }
  std::vector<std::string> take_held(const std::string&) override { return {}; }
  void hold(const std::string&, uint64_t, const std::string&) override {}
  bool settle_held(const shell::AppHandle&, const std::string&, dictation::ClipTrace&,
                   const std::vector<std::string>&) override {
    return false;
  }
  std::string join(const std::vector<std::string>& held, const std::string& own) override {
    return dictation::join_segment_texts(held, own);
  }
  size_t discard_held(const std::string&) override { return 0; }
  void schedule_timer(const shell::AppHandle&, const std::string&) override {}
  void emit_cancel_reply(const shell::AppHandle&, const std::string&) override {}
};

// No calibration, terms gate, meeting recorder,
// phantom-press diagnostics, paste chord or tray item is built yet: every
// start passes the gates, the diagnostics and chord are not told, and a
// failure shows its own code and message.
class TakeGatesNotBuilt : public dictation::TakeGates {
 public:
  bool calibration_active() override { return false; }
  bool feedback_recording() override { return false; }
  bool terms_current() override { return true; }
  std::string terms_version() override { return {}; }
  bool older_terms_on_file() override { return false; }
  void show_terms_reprompt(const shell::AppHandle&) override {}
  // During a meeting the press marks a bookmark (or a voice note) instead.
  void meeting_press(const shell::AppHandle&) override { recordings::hotkey::on_press(); }
  void take_started(const std::string&, std::optional<uint64_t>) override {}
  void take_ended(const std::string&, uint8_t, std::optional<uint64_t>) override {}
  void take_voiced(const std::string&) override {}
  void reconcile_paste_chord() override {}
  void enable_paste_last() override {}
  std::pair<std::string, std::string> model_ui(const shell::AppHandle&, std::string code,
                                               std::string message) override {
    return {std::move(code), std::move(message)};
  }
};

}  // namespace brindor::app::hosts

namespace brindor::app::hosts {

// The gates above with the terms acceptance's gate, the take lifecycle told
// to the phantom-press shadow and the paste chord armed from the session's end.
class ShadowedTakeGates final : public TakeGatesNotBuilt {
 public:
  ShadowedTakeGates(std::shared_ptr<hotkey::shadow::Shadow> shadow, std::shared_ptr<settings::terms::Terms> terms,
                    std::shared_ptr<PasteChordArming> chord = nullptr,
                    std::function<bool()> feedback_recording = nullptr, std::shared_ptr<tray::Rows> rows = nullptr)
      : shadow_(std::move(shadow)),
        terms_(std::move(terms)),
        chord_(std::move(chord)),
        feedback_recording_(std::move(feedback_recording)),
        rows_(std::move(rows)) {}
  bool feedback_recording() override { return feedback_recording_ && feedback_recording_(); }
  bool calibration_active() override { return models::calibration::CALIBRATION_ACTIVE.load(); }
  void enable_paste_last() override {
    if (rows_) rows_->paste_last.enable();
  }
  bool terms_current() override { return terms_->current(); }
  std::string terms_version() override { return std::string(settings::terms::kCurrentVersion); }
  bool older_terms_on_file() override { return terms_->older_on_file(); }
  void show_terms_reprompt(const shell::AppHandle& app) override { windows::show_terms_reprompt(app); }
  void take_started(const std::string& session, std::optional<uint64_t> press) override {
    shadow_->take_started(session, press);
  }
  void take_ended(const std::string& session, uint8_t ended_by, std::optional<uint64_t> press) override {
    shadow_->take_ended(session, ended_by, press);
  }
  void take_voiced(const std::string& session) override { shadow_->take_voiced(session); }
  void reconcile_paste_chord() override {
    if (chord_) chord_->reconcile();
  }
  // A missing model reads as "still downloading" while the setup's choice is on its way.
  std::pair<std::string, std::string> model_ui(const shell::AppHandle& app, std::string code,
                                               std::string message) override {
    auto library = app.try_state<models::downloads::Library>();
    auto ctx = app.try_state<AppContext>();
    if (!library || !ctx) return {std::move(code), std::move(message)};
    commands::AppModelsHost host(app, std::move(ctx), std::move(library));
    return models::onboarding_intent::not_installed_ui(host, std::move(code), std::move(message));
  }

 private:
  std::shared_ptr<hotkey::shadow::Shadow> shadow_;
  std::shared_ptr<settings::terms::Terms> terms_;
  std::shared_ptr<PasteChordArming> chord_;
  std::function<bool()> feedback_recording_;
  std::shared_ptr<tray::Rows> rows_;
};

// The take's trace, which also ends the take's shadow record with its
// outcome line when the trace is finalised.
class ShadowedTraceHost final : public dictation::TraceHost {
 public:
  ShadowedTraceHost(std::shared_ptr<dictation::TraceHost> inner, std::shared_ptr<hotkey::shadow::Shadow> shadow)
      : inner_(std::move(inner)), shadow_(std::move(shadow)) {}
  void begin() override {
    inner_->begin();
    std::lock_guard lock(mu_);
    session_.reset();
    chars_ = 0;
    pasted_ = false;
  }
  void bind_session(const std::string& session_id) override {
    inner_->bind_session(session_id);
    std::lock_guard lock(mu_);
    session_ = session_id;
  }
  void span(std::string_view name) override { inner_->span(name); }
  void finalize(std::string_view outcome) override {
    inner_->finalize(outcome);
    std::optional<std::string> session;
    uint64_t chars = 0;
    bool pasted = false;
    {
      std::lock_guard lock(mu_);
      session.swap(session_);
      chars = chars_;
      pasted = pasted_;
    }
    if (session) shadow_->write_outcome_line(*session, outcome, chars, pasted);
  }
  void note_delivery(uint64_t chars, bool pasted) override {
    inner_->note_delivery(chars, pasted);
    std::lock_guard lock(mu_);
    chars_ = chars;
    pasted_ = pasted;
  }
  std::optional<uint64_t> stop_latency_ms() override { return inner_->stop_latency_ms(); }
  std::shared_ptr<dictation::ClipTrace> hand_over_at_cut(const std::string& recording_id, uint32_t segment) override {
    return inner_->hand_over_at_cut(recording_id, segment);
  }

 private:
  std::shared_ptr<dictation::TraceHost> inner_;
  std::shared_ptr<hotkey::shadow::Shadow> shadow_;
  std::mutex mu_;
  std::optional<std::string> session_;
  uint64_t chars_ = 0;
  bool pasted_ = false;
};

}  // namespace brindor::app::hosts
