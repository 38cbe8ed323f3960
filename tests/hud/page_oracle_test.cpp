// The HUD page draws the same texts and surfaces as the native model. This
// test writes what the native side answers (every banner, cue and toast text,
// and the surface after each step of scripted event sequences) as JSON and
// compares it with the copy the page's tests read, so neither side can drift
// alone. Run with BRINDOR_UPDATE_PAGE_ORACLE=1 to rewrite the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hud/catalogue.h"
#include "hud/model.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::hud {
namespace {

using util::Json;
using util::OrderedJson;
namespace ctl = controller;

// Each code is crossed with the four variants in texts(), so these 23 codes give 92 entries in the
// "errors" array. The order here is the order in the JSON, so moving a code changes the text and
// fails the comparison. A code that isn't listed here isn't compared at all.
const char* const kErrorCodes[] = {
    "model_not_installed", "model_downloading",  "cohere_unavailable", "inference_not_ready", "engine_dead",
    "no_microphone",       "on_device_failed",   "on_device_failed_again", "not_enough_memory", "memory_watchdog",
    "timeout",             "empty_audio",        "calibration_active", "feedback_recording",  "terms_not_current",
    "audio_start_failed",  "audio_stop_failed",  "test_paste_failed",  "view_logs_failed", "paste_failed",        "pending_missing",
    "transcribe_failed",   "something_else",
};

// The page tells the two kinds of button apart by key: "tab" for one that navigates, "restart" for
// one that restarts. No button at all becomes null. Each alternative of the variant needs its own
// branch that returns.
OrderedJson cta_json(const std::optional<copy::BannerCta>& cta) {
  if (!cta) return nullptr;
  return std::visit(
      [](const auto& c) -> OrderedJson {
        using T = std::decay_t<decltype(c)>;
        // This must stay `if constexpr`: the lambda is instantiated once per alternative, and the
        // branch that doesn't match is dropped, so `c.nav` is compiled only for the type that has
        // it.
        if constexpr (std::is_same_v<T, copy::NavCta>) return {{"label", c.label}, {"tab", c.nav}};
        if constexpr (std::is_same_v<T, copy::RestartCta>) return {{"label", c.label}, {"restart", true}};
      },
      *cta);
}

OrderedJson banner_json(const copy::BannerContent& b) {
  return {{"title", b.title},
          {"detail", b.detail},
          {"button", cta_json(b.cta)},
          {"keycap", b.detail_keycap ? OrderedJson(*b.detail_keycap) : OrderedJson(nullptr)},
          {"plain", b.plain}};
}

// An empty optional becomes null and its key stays in the object, so the page's side sees "no
// value" spelled out. Both arms are wrapped in OrderedJson because the conditional needs one
// common type.
template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// The note stays null unless the cue carries one, and the "yes" button inside it is null on its
// own when the note has none.
OrderedJson cue_json(const copy::CueContent& c) {
  OrderedJson note = nullptr;
  if (c.note) {
    note = {{"teach", c.note->teach},
            {"second", c.note->second},
            {"question", optional_json(c.note->question)},
            {"help", c.note->help},
            {"no", c.note->no},
            {"yes", c.note->yes ? OrderedJson{{"label", c.note->yes->label}, {"device", c.note->yes->device}}
                                : OrderedJson(nullptr)}};
  }
  // An unset status and a false one both come out as false, so the copy can't tell them apart. An
  // unset glyph stays null.
  return {{"title", c.title},
          {"detail", c.detail},
          {"action", c.action ? OrderedJson{{"label", c.action->label}, {"tab", c.action->nav}} : OrderedJson(nullptr)},
          {"note", note},
          {"status", c.status.value_or(false)},
          {"glyph", optional_json(c.glyph)}};
}

// Toast keys are written in camelCase, unlike the cancel reply that texts() stores beside them,
// which keeps the snake_case names read from the bus.
OrderedJson toast_json(const copy::ToastContent& t) {
  return {{"recordingId", t.recording_id}, {"title", t.title},   {"note", optional_json(t.note)},
          {"undo", t.undo},                {"windowMs", t.window_ms}, {"retentionDays", t.retention_days}};
}

// Every entry holds the input next to the native answer, so a reader of the copy can feed the same
// input to its own code and compare. Inputs that give no cue are kept too, with a null answer.
OrderedJson texts() {
  OrderedJson errors = OrderedJson::array();
  // The first value is the message, the second the hotkey. The hotkeys differ in modifier order,
  // in key spelling and in the spaces around "+", and one is absent.
  const std::pair<const char*, std::optional<std::string>> variants[] = {
      {"", std::nullopt}, {"42", "Control+Shift+KeyV"}, {"loading", "Shift+Cmd+Space"}, {"1234", "Cmd + A + B"}};
  for (const char* code : kErrorCodes) {
    for (const auto& [message, hotkey] : variants) {
      errors.push_back({{"payload", {{"code", code}, {"message", message}, {"paste_hotkey", optional_json(hotkey)}}},
                        {"banner", banner_json(copy::error_banner(code, message, hotkey))}});
    }
  }
  OrderedJson degraded = OrderedJson::array();
  for (const char* kind : {"accessibility", "accessibility_restart", "hotkey_refused", "microphone"}) {
    // The result is dereferenced unchecked, so every kind in this list must be one that has a
    // banner.
    degraded.push_back({{"kind", kind}, {"banner", banner_json(*copy::degraded_banner(std::string(kind)))}});
  }
  OrderedJson cues = OrderedJson::array();
  const char* const kinds[] = {"mic_disconnected",  "meeting_mic_fallback",    "meeting_mic_never_connected",
                               "meeting_mic_fallback_at_start", "meeting_mic_pick_failed", "meeting_mic_ended",
                               "meeting_mic_lost",  "mic_silent",              "mic_lid_silent",
                               "mic_bluetooth_note", "mic_continuity_note",    "hold_hint",
                               "mic_waiting",       "no_such_cue"};
  struct Variant {
    std::optional<std::string> device;
    bool captured;
    std::optional<std::string> transport, signal, continuity;
  };
  // The device name is absent, padded with spaces, or empty, which are three separate inputs. With
  // the 14 kinds above this makes 42 entries.
  const Variant cue_variants[] = {
      {std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
      {" Jabra Evolve ", true, "bluetooth", std::nullopt, "Anna's iPad"},
      {"", false, "usb", "dim_bars", "iPhone"},
  };
  for (const char* kind : kinds) {
    for (const auto& v : cue_variants) {
      // The payload is filled field by field, and its preferred value is left at the default. The
      // JSON payload below doesn't list it, so a field that starts to affect the text has to be
      // added in both places.
      copy::CaptureCuePayload p;
      p.kind = kind;
      p.device_name = v.device;
      p.captured = v.captured;
      p.transport = v.transport;
      p.connecting_signal = v.signal;
      p.continuity_device = v.continuity;
      const auto cue = copy::capture_cue_banner(p);
      cues.push_back({{"payload",
                       {{"kind", kind},
                        {"device_name", optional_json(v.device)},
                        {"captured", v.captured},
                        {"transport", optional_json(v.transport)},
                        {"connecting_signal", optional_json(v.signal)},
                        {"continuity_device", optional_json(v.continuity)}}},
                      {"cue", cue ? cue_json(*cue) : OrderedJson(nullptr)}});
    }
  }
  OrderedJson toasts = OrderedJson::array();
  // The values are retention hours, undo window in milliseconds, and whether the recording was
  // retained. The rows cover two whole days, nothing kept, and less than one day.
  for (const auto& [hours, window, retained] : {std::tuple{48.0, 8000.0, true}, {0.0, 0.0, false}, {12.0, 3000.0, true}}) {
    const copy::CancelReply reply{"rec-1", hours, window, retained};
    // The toast is kept in a variable because the undo-failed toast is built from it, not from the
    // reply.
    const auto toast = copy::cancel_toast(reply);
    toasts.push_back({{"reply",
                       {{"recording_id", "rec-1"}, {"retention_hours", hours}, {"undo_window_ms", window},
                        {"retained", retained}}},
                      {"toast", toast_json(toast)},
                      {"undoFailed", toast_json(copy::undo_failed_toast(toast))}});
  }
  OrderedJson prompts = OrderedJson::array();
  OrderedJson stopped = OrderedJson::array();
  // The values are elapsed milliseconds, milliseconds until the stop, and whether the disk is low.
  // The first row is 29 minutes in with one minute left; 59,000 falls just short of a minute, and
  // 0 means no time is left.
  for (const auto& [elapsed, stops_in, disk_low] :
       {std::tuple{1'740'000.0, 60'000.0, false}, {600'000.0, 150'000.0, true}, {0.0, 59'000.0, true}, {90'000.0, 0.0, true}}) {
    copy::PromptPayload p{"rec-3", 1, elapsed, 0, stops_in, disk_low};
    const OrderedJson payload = {{"recording_id", "rec-3"}, {"elapsed_ms", elapsed}, {"segment_index", 1},
                                 {"stops_in_ms", stops_in}, {"disk_low", disk_low}};
    // The time left is passed apart from the payload, so each payload is asked about its own
    // value, one second over a minute, and zero. Four payloads give 12 prompts; in the last one
    // zero comes up twice.
    for (double remaining : {stops_in, 61'000.0, 0.0}) {
      const auto text = copy::long_recording_prompt(p, remaining);
      prompts.push_back({{"payload", payload}, {"remaining", remaining}, {"title", text.title},
                         {"detail", optional_json(text.detail)}});
    }
    for (const char* reason : {"max_duration", "disk_space"}) {
      const auto cue = copy::long_recording_stopped_cue(p, std::string(reason));
      stopped.push_back({{"payload", payload}, {"reason", reason}, {"title", cue.title}, {"detail", cue.detail}});
    }
  }
  // A stop can come without a prompt before it. This entry has a null payload and brings the
  // stopped cues to nine: four payloads times two reasons, plus this one.
  const auto unprompted = copy::long_recording_stopped_cue(std::nullopt, std::string("max_duration"));
  stopped.push_back({{"payload", nullptr}, {"reason", "max_duration"}, {"title", unprompted.title},
                     {"detail", unprompted.detail}});
  return {{"errors", errors}, {"degraded", degraded}, {"cues", cues}, {"toasts", toasts},
          {"prompts", prompts}, {"stopped", stopped},
          {"provisionalToast", toast_json(copy::provisional_cancel_toast("rec-2"))}};
}

// ---- scripted scenes -------------------------------------------------------

struct Step {
  std::string kind;  // an event name, "click" or "advance"
  Json value;        // the payload, the button word or the milliseconds
};

// Runs the model without a window or a real clock. It carries out timer effects itself, records
// invoke effects without running them, and ignores other effects. Time moves only through
// advance(), so a script gives the same result on every run.
struct Driver {
  ctl::HudModel model = ctl::HudModel::initial(false, std::nullopt);
  uint64_t now = 0;
  // Nothing here cancels a timer. One that has been superseded still fires, and reduce() gets its
  // token and kind to judge it by.
  std::vector<ctl::effects::Timer> timers;
  std::vector<OrderedJson> invokes;

  void apply(const ctl::HudEvent& event) {
    auto reduced = ctl::reduce(model, event, now);
    model = std::move(reduced.model);
    for (auto& effect : reduced.effects) {
      if (auto* timer = std::get_if<ctl::effects::Timer>(&effect)) timers.push_back(*timer);
      if (auto* call = std::get_if<ctl::effects::Invoke>(&effect)) {
        // Missing arguments are recorded as an empty object, so a call without arguments has one
        // form in the copy.
        invokes.push_back({{"command", call->command}, {"args", call->args.is_null() ? Json::object() : call->args}});
      }
    }
  }

  // Fires each timer due within the span in deadline order, including those set by an earlier
  // firing. A timer due exactly at the end fires too: with one due at 10000, advance(9999) from 0
  // leaves it waiting and a further advance(1) fires it.
  void advance(uint64_t ms) {
    const uint64_t until = now + ms;
    for (;;) {
      // The search runs again on each pass because apply() may have added timers. For equal
      // deadlines min_element picks the first, so ties fire in the order they were set.
      auto next = std::min_element(timers.begin(), timers.end(),
                                   [](const auto& a, const auto& b) { return a.deadline_ms < b.deadline_ms; });
      if (next == timers.end() || next->deadline_ms > until) break;
      // The timer is copied and erased before apply() runs, since apply() may append to the same
      // vector and invalidate the iterator. Erasing first also keeps it from firing twice.
      const auto fired = *next;
      timers.erase(next);
      // A deadline that has already passed must not turn the clock back.
      now = std::max(now, fired.deadline_ms);
      apply(ctl::events::TimerFired{fired.token, fired.kind});
    }
    // The clock ends at the full span even when no timer was due, so later deadlines count from
    // the right moment.
    now = until;
  }

  // A button word or event that isn't recognised changes nothing, but scenes() still records what
  // is shown after it.
  void step(const Step& s) {
    if (s.kind == "advance") return advance(s.value.get<uint64_t>());
    if (s.kind == "click") {
      if (auto button = ctl::button_from_word(s.value.get<std::string>())) apply(ctl::events::Click{*button});
      return;
    }
    // The payload goes in as text, so scripted events pass through the same kind of parsing as bus
    // messages.
    if (auto event = ctl::event_from_bus(s.kind, s.value.dump())) apply(*event);
  }

  // The banner is written whenever the model has an active one, whatever the surface. A cue or
  // toast is written only while it is the surface, because the model may still hold one that isn't
  // showing.
  OrderedJson shown() const {
    const auto scene = ctl::scene(model);
    OrderedJson buttons = OrderedJson::array();
    for (auto b : scene.buttons) buttons.push_back(ctl::button_word(b));
    OrderedJson out = {{"mode", ctl::mode_word(scene.surface)}, {"buttons", buttons}};
    if (auto banner = model.active_banner()) out["banner"] = banner_json(banner->content);
    if (scene.surface == ctl::Surface::Cue && model.cue) out["cue"] = cue_json(*model.cue);
    if (scene.surface == ctl::Surface::Toast && model.toast) out["toast"] = toast_json(*model.toast);
    return out;
  }
};

Json listening(const char* session) { return {{"state", "listening"}, {"session_id", session}, {"elapsed_ms", 0}}; }
Json state(const char* word, const char* session) { return {{"state", word}, {"session_id", session}, {"elapsed_ms", 0}}; }

// 1,740,000 ms elapsed plus 60,000 ms to go puts the stop at 30 minutes.
const Json kPrompt = {{"recording_id", "rec-7"}, {"elapsed_ms", 1740000}, {"segment_index", 2},
                      {"segment_elapsed_ms", 0}, {"stops_in_ms", 60000}, {"disk_low", false}};
const Json kRunning = {{"status", "running"}, {"message", nullptr}};

// Names and steps are written to the JSON, so rewording a name also changes the copy. Steps other
// than "advance" take no time: in the second scenario the clock is still 0 when the two advances
// start, and they record the surface at 9,999 ms and at 10,000 ms.
std::vector<std::pair<std::string, std::vector<Step>>> scenarios() {
  return {
      {"a whole take",
       {{"inference_status", kRunning},
        {"state_changed", listening("s1")},
        {"state_changed", state("transcribing", "s1")},
        {"state_changed", state("idle", "s1")}}},
      {"an error while listening shows after the take",
       {{"state_changed", listening("s2")},
        {"voice_error", {{"code", "no_microphone"}, {"message", ""}, {"paste_hotkey", nullptr}}},
        {"state_changed", state("transcribing", "s2")},
        {"state_changed", state("idle", "s2")},
        {"advance", 9999},
        {"advance", 1}}},
      {"the retry offer in its other spelling stays",
       {{"voice_error", {{"code", "timeout"}, {"message", "on_device_failed"}, {"paste_hotkey", "Control+Shift+KeyV"}}},
        {"advance", 60000},
        {"click", "banner_dismiss"}}},
      {"a cancelled long dictation is undone",
       {{"state_changed", listening("rec-7")},
        {"long_recording_prompt", kPrompt},
        {"long_recording_cancelled",
         {{"recording_id", "rec-7"}, {"retention_hours", 48}, {"undo_window_ms", 5000}, {"retained", true}}},
        {"state_changed", state("idle", "rec-7")},
        {"click", "undo"}}},
      {"the long-dictation prompt, then the stop",
       {{"state_changed", listening("rec-8")},
        {"long_recording_prompt", kPrompt},
        {"click", "prompt_continue"},
        {"long_recording_prompt", kPrompt},
        {"long_recording_stopped", {{"reason", "max_duration"}}},
        {"state_changed", state("transcribing", "rec-8")}}},
      {"a permission banner holds the error back while idle",
       {{"voice_error", {{"code", "empty_audio"}, {"message", ""}, {"paste_hotkey", nullptr}}},
        {"degraded_changed", "microphone"},
        {"advance", 20000},
        {"state_changed", listening("s3")},
        {"state_changed", state("idle", "s3")},
        {"degraded_changed", nullptr}}},
      {"a headset note is answered",
       {{"capture_cue",
         {{"kind", "mic_bluetooth_note"}, {"device_name", "Jabra"}, {"captured", false}, {"transport", "bluetooth"}}},
        {"click", "cue_yes"},
        {"capture_cue", {{"kind", "mic_silent"}, {"captured", false}}},
        {"click", "cue_action"},
        {"capture_cue", {{"kind", "hold_hint"}}},
        {"advance", 10000}}},
      {"hover while idle",
       {{"hud_hover_gained", nullptr}, {"inference_status", kRunning}, {"hud_hover_lost", nullptr}}},
  };
}

// Each scenario gets a new Driver, so no timer, clock value or model state carries over. The entry
// at a given index in "shown" is the surface after the step at that index; "commands" covers the
// whole scenario.
OrderedJson scenes() {
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, steps] : scenarios()) {
    Driver driver;
    OrderedJson shown = OrderedJson::array();
    OrderedJson script = OrderedJson::array();
    for (const auto& step : steps) {
      driver.step(step);
      script.push_back({{"kind", step.kind}, {"value", step.value}});
      shown.push_back(driver.shown());
    }
    out.push_back({{"name", name}, {"steps", script}, {"shown", shown}, {"commands", driver.invokes}});
  }
  return out;
}

// The comparison is on text, so the one-space indent and the final newline matter as much as the
// values.
std::string oracle_text() {
  OrderedJson oracle = {{"texts", texts()}, {"scenes", scenes()}};
  return oracle.dump(1) + "\n";
}

TEST(PageOracle, ThePagesCopyMatchesWhatTheNativeModelAnswers) {
  const auto path = brindor::testing::source_dir() / "web" / "test" / "fixtures" / "hud_oracle.json";
  const std::string now = oracle_text();
  // Only the exact value "1" rewrites the copy; any other value just compares.
  if (const char* update = std::getenv("BRINDOR_UPDATE_PAGE_ORACLE"); update && std::string(update) == "1") {
    // The temporary stream closes at the end of this statement, so the text is on file before it
    // is read back below. After an update the comparison therefore also checks that the write
    // worked.
    std::ofstream(path, std::ios::binary) << now;
  }
  // A file that can't be opened leaves the kept text empty, and the test fails on the comparison.
  std::ifstream in(path, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), now) << "the native HUD texts or model changed: rerun with BRINDOR_UPDATE_PAGE_ORACLE=1 and "
                                "make the page's tests pass against " << path;
}

}  // namespace
}  // namespace brindor::hud
