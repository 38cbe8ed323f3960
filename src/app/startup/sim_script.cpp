/*
 * Runs a text script of steps against the live application and records what came of them.
 * start_from_environment reads the script, parse turns it into Step values or rejects it at the
 * first bad line, and a detached thread works through the steps in run. Event listeners feed a
 * shared EventLog whose mutex and condition variable let wait steps on the script thread sleep
 * until an event arrives. Key and menu steps reach the sim platform objects by dynamic_cast and
 * answer with an error text where the object is another kind. Outcomes go to the log and, when a
 * report folder is named, to files there.
 */
#include "app/startup/sim_script.h"

#include <condition_variable>
#include <expected>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_context.h"
#include "core/config.h"
#include "inference/inference_process.h"
#include "platform/platform.h"
#include "platform/sim/sim_status_menu.h"
#include "hotkey/binding.h"
#include "hotkey/keymap.h"
#include "platform/key_synth.h"
#include "platform/sim/sim_file_dialog.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "shell/message_bounds.h"
#include "shell/window.h"
#include "platform/sim/sim_workspace.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/text.h"

namespace brindor::app::startup::sim_script {

namespace {

constexpr std::string_view kTarget = "brindor::sim_script";
// Events a script may wait for, and that the report records.
constexpr std::string_view kFollowed[] = {"state_changed", "transcript", "voice_error", "capture_cue",
                                          "inference_status", "long_recording_leftovers", "model_download_progress", "ui_prefs_changed",
                                          "onboarding_model_status", "recordings_live_state",
                                          "recordings_transcript_changed", "recordings_note_state"};

constexpr std::string_view kStateEvent = "state_changed";
// The count of state changes to idle, kept beside the events' own.
constexpr std::string_view kIdleKey = "state_changed:idle";

// A payload that is not a JSON object, or whose state is missing or not a string, counts as not
// idle.
bool is_idle(const std::string& payload) {
  auto json = util::parse_lenient(payload);
  if (!json || !json->is_object()) return false;
  auto state = json->find("state");
  return state != json->end() && state->is_string() && state->get<std::string>() == "idle";
}

// Plain decimal digits only: a sign, a space or a unit makes the whole text no number, so "-5" and
// "5s" answer nothing while "250" builds up as 2, 25, 250. Empty text answers nothing too, which
// is how parse notices a missing operand.
std::optional<long long> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}


// Counts emitted events by name and writes them to the report.
class EventLog {
 public:
  explicit EventLog(std::optional<std::filesystem::path> report) : report_(std::move(report)) {}

  void record(const std::string& name, const std::string& payload) {
    {
      // The file is written under the same lock as the counts, so lines from concurrent events do
      // not mix and their order matches the order of counting. The block ends before the notify,
      // so a woken waiter does not run straight into a held mutex.
      std::lock_guard lock(mu_);
      ++counts_[name];
      keep_texts(name, payload);
      // One state change to idle raises two counts: its own name and the idle key.
      if (name == kStateEvent && is_idle(payload)) ++counts_[std::string(kIdleKey)];
      if (report_) {
        std::ofstream out(*report_ / "events.jsonl", std::ios::app);
        // The name is dumped as a JSON string to gain its quotes and escapes, while the payload
        // goes in as it is because it is expected to be JSON text already.
        out << fmt::format("{{\"event\":{},\"payload\":{}}}\n", util::Json(name).dump(), payload);
      }
    }
    cv_.notify_all();
  }

  // The text member `member` of the last `name` payload that carried one.
  std::optional<std::string> last_text(const std::string& name, const std::string& member) {
    std::lock_guard lock(mu_);
    auto it = texts_.find({name, member});
    if (it == texts_.end()) return std::nullopt;
    return it->second;
  }

  // The first of `names` emitted since its previous wait, or nothing at the timeout.
  std::optional<std::string> wait_for_any(const std::vector<std::string>& names, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<std::string> seen;
    // Runs with mu_ held, as the condition variable calls it. With 2 transcripts counted and 1
    // consumed it is true at once, so an event that came before the wait began still satisfies it.
    // When several names have arrived, the one listed first wins, not the one emitted first.
    auto arrived = [&] {
      for (const auto& name : names) {
        if (counts_[name] > consumed_[name]) {
          seen = name;
          return true;
        }
      }
      return false;
    };
    if (!cv_.wait_for(lock, timeout, arrived)) return std::nullopt;
    // Uses up one occurrence of the matched name only. Two events of that name satisfy two waits,
    // and the other alternatives stay available to later waits.
    ++consumed_[*seen];
    return seen;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Occurrences per event name, plus the idle key.
  std::map<std::string, long long> counts_;
  // Occurrences already answered by a wait; for a name it does not pass the value in counts_.
  std::map<std::string, long long> consumed_;
  // Latest text per pair of event name and member name.
  std::map<std::pair<std::string, std::string>, std::string> texts_;
  std::optional<std::filesystem::path> report_;

  // With mu_ held.
  void keep_texts(const std::string& name, const std::string& payload) {
    auto json = util::parse_lenient(payload);
    if (!json || !json->is_object()) return;
    // Members that are not strings are skipped, and a member absent from this payload keeps its
    // earlier text. After {"state":"idle","n":3} the text of state is replaced and nothing is
    // stored for n.
    for (const auto& [member, value] : json->items()) {
      if (value.is_string()) texts_[{name, member}] = value.get<std::string>();
    }
  }
};

// An invoke step's arguments, held to the page bridge's bounds: a script is
// outside input too, and a JSON value deeper than the bound would overflow
// the step thread's stack in the copies behind the call.
std::expected<util::Json, std::string> invoke_arguments(std::string_view text) {
  // A command given without arguments gets an empty object, not null.
  if (text.empty()) return util::Json::object();
  // The size is checked before parsing, so an oversized text costs no parse.
  if (text.size() > shell::kMaxMessageBytes) {
    return std::unexpected(fmt::format("invoke arguments are larger than {} bytes", shell::kMaxMessageBytes));
  }
  auto args = util::parse_bounded(text, shell::kMaxMessageDepth);
  if (args) return std::move(*args);
  if (args.error() == util::BoundedParseError::TooDeep) {
    return std::unexpected(fmt::format("invoke arguments are nested deeper than {} levels", shell::kMaxMessageDepth));
  }
  return std::unexpected(std::string("invoke arguments are not JSON"));
}

// The arguments with each ${variable} replaced by its text; the first unknown variable otherwise.
std::expected<std::string, std::string> substitute(const std::string& json,
                                                   const std::map<std::string, std::string>& variables) {
  std::string out;
  size_t at = 0;
  while (true) {
    // Scans left to right and resumes after the closing brace, so a variable's text that itself
    // contains "${" is not expanded again. An opening "${" without a later "}" ends the scan and
    // stays in the output as written.
    const auto open = json.find("${", at);
    if (open == std::string::npos) break;
    const auto close = json.find('}', open);
    if (close == std::string::npos) break;
    const auto name = json.substr(open + 2, close - open - 2);
    auto it = variables.find(name);
    if (it == variables.end()) return std::unexpected(name);
    // Dumping the text as a JSON string escapes it, and cutting the first and last character drops
    // the quotes, because the placeholder already stands inside a quoted string. With take holding
    // a"b, {"id":"${take}"} becomes {"id":"a\"b"}.
    const auto quoted = util::Json(it->second).dump();
    out += json.substr(at, open - at);
    out += quoted.substr(1, quoted.size() - 2);
    at = close + 1;
  }
  out += json.substr(at);
  return out;
}

void note(const std::optional<std::filesystem::path>& report, const std::string& line) {
  util::log::info(kTarget, "sim script: {}", line);
  if (!report) return;
  // Opened in append mode and closed again for each line, so the lines of finished steps are in
  // the file even if the process ends during a later step. The folder has to exist already, since
  // opening a stream does not create it.
  std::ofstream out(*report / "script.log", std::ios::app);
  out << line << "\n";
}

// Splits at each bar and keeps the order, which decides the winner in wait_for_any:
// "transcript|voice_error" gives the two names, and a text without a bar gives itself. Empty parts
// would be kept, so parse turns them away beforehand.
std::vector<std::string> alternatives(std::string_view names) {
  std::vector<std::string> out;
  for (;;) {
    auto bar = names.find('|');
    out.emplace_back(names.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    names.remove_prefix(bar + 1);
  }
}

// Polls, looking the context up again each round because it or its sidecar may not exist yet.
// Readiness is tested before the deadline, so a limit of 0 still gets one look.
bool sidecar_ready_within(shell::AppHandle app, std::chrono::milliseconds limit) {
  constexpr auto kStep = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto ctx = app.try_state<app::AppContext>();
    if (ctx && ctx->sidecar && ctx->sidecar->is_ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStep);
  }
}

// Both ends belong to the range. These keys are reported as flag changes rather than as key-downs.
constexpr uint16_t kFirstModifierKey = 54;
constexpr uint16_t kLastModifierKey = 63;
// The pause between two events of one step, and also the polling interval while waiting for the
// tap to be enabled.
constexpr auto kKeyGap = std::chrono::milliseconds(40);

// A wait step's timeout: a test run on a loaded machine stretches it (sleeps keep their length).
std::chrono::milliseconds wait_limit(uint64_t ms) {
  // The scale is read once, at the first wait, and holds for the rest of the process. With a scale
  // of 2.5 a timeout of 1000 ms becomes 2500 ms.
  static const double scale = core::config::test_time_scale();
  return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(ms) * scale));
}
// Bounds two separate waits: the one for an enabled tap, and the one for the answer to each event
// fed to it.
constexpr auto kTapArmedWithin = std::chrono::seconds(5);

bool is_modifier_key(uint16_t code) { return code >= kFirstModifierKey && code <= kLastModifierKey; }

std::optional<uint64_t> parse_flags(std::string_view text) {
  // No flags is a valid answer of 0, distinct from nothing, which means the text could not be
  // read.
  if (text.empty()) return 0;
  if (auto n = number(text)) return static_cast<uint64_t>(*n);
  uint64_t flags = 0;
  size_t start = 0;
  while (start <= text.size()) {
    // Clamping a missing "+" to the end makes the last word run to the end of the text; start then
    // lands one past the size and the loop stops. "Cmd+Shift" yields both flags, while "Cmd+"
    // leaves an empty last word, which matches no name and rejects the whole text.
    const auto plus = std::min(text.find('+', start), text.size());
    const auto word = text.substr(start, plus - start);
    start = plus + 1;
    if (word == "Cmd" || word == "Command") {
      flags |= platform::kFlagCommand;
    } else if (word == "Shift") {
      flags |= platform::kFlagShift;
    } else if (word == "Option" || word == "Alt") {
      flags |= platform::kFlagOption;
    } else if (word == "Control" || word == "Ctrl") {
      flags |= platform::kFlagControl;
    } else if (word == "Fn") {
      flags |= platform::kFlagFn;
    } else {
      return std::nullopt;
    }
  }
  return flags;
}

struct ModifierKey {
  uint16_t code;
  uint64_t flag;
};

// Pairs a modifier's keycode with the flag it sets. Option and RightOption have different keycodes
// but share one flag, so only the keycode tells them apart. The return after the switch covers a
// value outside the enumerators.
ModifierKey modifier_key(hotkey::binding::Modifier m) {
  using hotkey::binding::Modifier;
  switch (m) {
    case Modifier::Cmd: return {55, platform::kFlagCommand};
    case Modifier::Shift: return {56, platform::kFlagShift};
    case Modifier::Option: return {58, platform::kFlagOption};
    case Modifier::Control: return {59, platform::kFlagControl};
    case Modifier::RightOption: return {61, platform::kFlagOption};
    case Modifier::Fn: return {63, platform::kFlagFn};
  }
  return {63, platform::kFlagFn};
}

// Covers the four modifiers a mask holds as separate members; Fn is not among those read here.
uint64_t mask_flags(const hotkey::binding::ModifierMask& m) {
  return (m.cmd ? platform::kFlagCommand : 0) | (m.shift ? platform::kFlagShift : 0) |
         (m.option ? platform::kFlagOption : 0) | (m.control ? platform::kFlagControl : 0);
}

// The events of one press of a binding, in order.
std::vector<platform::TapEvent> press_events(const hotkey::binding::Binding& b) {
  using platform::TapEventType;
  namespace hb = hotkey::binding;
  std::vector<platform::TapEvent> events;
  // One tap is two flag changes on the same key: the first with its flag set, the second with no
  // flags, which stands for the release.
  auto tap_modifier = [&](hb::Modifier m) {
    const auto key = modifier_key(m);
    events.push_back({TapEventType::FlagsChanged, key.code, key.flag});
    events.push_back({TapEventType::FlagsChanged, key.code, 0});
  };
  if (const auto* combo = std::get_if<hb::Combo>(&b)) {
    // Only the key-down is produced, with the modifiers carried in its flags; there are no
    // separate modifier events and no key-up.
    events.push_back({TapEventType::KeyDown, combo->key, mask_flags(combo->mods)});
  } else if (const auto* t = std::get_if<hb::ModifierTap>(&b)) {
    tap_modifier(t->modifier);
  } else if (const auto* d = std::get_if<hb::ModifierDouble>(&b)) {
    tap_modifier(d->modifier);
    tap_modifier(d->modifier);
  } else {
    const auto& m = std::get<hb::ModifierChord>(b).mods;
    std::vector<ModifierKey> keys;
    if (m.control) keys.push_back(modifier_key(hb::Modifier::Control));
    if (m.option) keys.push_back(modifier_key(hb::Modifier::Option));
    if (m.shift) keys.push_back(modifier_key(hb::Modifier::Shift));
    if (m.cmd) keys.push_back(modifier_key(hb::Modifier::Cmd));
    // Holds the flags as they stand after each event. For control and cmd the events are 59 with
    // control, 55 with control and cmd, 55 with control, 59 with nothing: keys go down in the
    // order listed and come up in reverse, so the flags end at 0.
    uint64_t held = 0;
    for (const auto& k : keys) events.push_back({TapEventType::FlagsChanged, k.code, held |= k.flag});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) events.push_back({TapEventType::FlagsChanged, it->code, held &= ~it->flag});
  }
  return events;
}

std::vector<platform::TapEvent> step_events(const Step& step) {
  // The dereference relies on parse having accepted this same text as a binding. A tap step built
  // in another way must hold a valid binding too.
  if (step.kind == Step::Kind::Tap) return press_events(*hotkey::binding::parse(step.name));
  // For a modifier key the direction plays no part: the flags say what is held after the event, so
  // a release is written with the flags that remain.
  if (is_modifier_key(step.keycode)) return {{platform::TapEventType::FlagsChanged, step.keycode, step.flags}};
  if (!step.down) return {};
  return {{platform::TapEventType::KeyDown, step.keycode, step.flags}};
}

// Feeds the step's events once the keyboard tap is on; answers what became of them.
std::string feed_keys(shell::AppHandle app, const Step& step) {
  auto platform = app.try_state<platform::Platform>();
  // The pointer is null when the platform has another kind of keyboard tap, and the step then
  // reports an error without feeding anything.
  auto* keys = platform ? dynamic_cast<platform::sim::SimKeyboardTap*>(platform->keyboard_tap.get()) : nullptr;
  if (!keys) return "error no sim keyboard";
  // Events fed before a tap is enabled would find nobody listening. When the time runs out the
  // events are fed all the same, and the outcome shows what happened.
  const auto until = std::chrono::steady_clock::now() + kTapArmedWithin;
  while (keys->enabled_taps() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kKeyGap);
  auto* grabs = dynamic_cast<platform::sim::SimGlobalShortcuts*>(platform->global_shortcuts.get());
  std::string seen;
  for (const auto& event : step_events(step)) {
    // seen is empty only before the first event has an outcome, so the pause falls between events
    // and not before the first.
    if (!seen.empty()) std::this_thread::sleep_for(kKeyGap);
    // Only key-downs are offered to the registered shortcuts; flag changes go straight to the tap.
    // Flags outside the modifier mask are dropped from the chord, so they cannot keep it from
    // matching.
    if (grabs && event.type == platform::TapEventType::KeyDown) {
      // A chord the application registered goes to its registration, as a
      // desktop hands a grabbed key to the grabbing client.
      const platform::Shortcut chord{event.flags & platform::kModifierMask, event.keycode};
      if (grabs->press(chord)) {
        grabs->release(chord);
        if (!seen.empty()) seen += ",";
        seen += "grabbed";
        continue;
      }
    }
    auto answer = keys->feed_and_wait(event, kTapArmedWithin);
    // Stays "unseen" when no answer comes in time or the verdict is neither of the two below. A
    // double tap whose events all pass reports "ok passed,passed,passed,passed".
    std::string_view outcome = "unseen";
    if (answer && answer->verdict == platform::TapVerdict::Swallow) outcome = "swallowed";
    if (answer && answer->verdict == platform::TapVerdict::Pass) outcome = "passed";
    if (!seen.empty()) seen += ",";
    seen += outcome;
  }
  return "ok " + seen;
}

// A submenu's entries, indented under its row.
std::string submenu_lines(const platform::sim::SimStatusMenu& sim, const std::string& id) {
  using Kind = platform::SubmenuEntry::Kind;
  std::string text;
  for (const auto& entry : sim.submenu(id)) {
    const bool check = entry.kind == Kind::Check;
    // A plain item counts as enabled and a check follows its own flag; an entry of another kind is
    // written as disabled.
    const bool enabled = entry.kind == Kind::Item || (check && entry.enabled);
    text += fmt::format("  {} {:?} {}", entry.id, entry.label, enabled ? "enabled" : "disabled");
    if (check) text += entry.checked ? " checked" : " unchecked";
    text += "\n";
  }
  return text;
}

// The sim menu as the user would see it, one row a line (a submenu's entries
// indented under it), into menu.txt.
void report_menu(const platform::StatusMenu& menu, const std::optional<std::filesystem::path>& report) {
  // Does nothing for a menu that is not the sim's or when no report folder was named; the click
  // that follows does not depend on it.
  const auto* sim = dynamic_cast<const platform::sim::SimStatusMenu*>(&menu);
  if (!sim || !report) return;
  // Indexed by the numeric value of the row's kind, so the order here must match the order of
  // platform::MenuRow::Kind.
  constexpr std::string_view kinds[] = {"item", "check", "separator", "submenu"};
  std::string text;
  for (const auto& row : sim->tree()) {
    // The debug format quotes and escapes the label, so a label with a line break or a quote still
    // fits on one row.
    text += fmt::format("{} {} {:?} {}", row.id, kinds[static_cast<int>(row.kind)], row.label,
                        row.enabled ? "enabled" : "disabled");
    if (row.kind == platform::MenuRow::Kind::Check) text += row.checked ? " checked" : " unchecked";
    if (row.accelerator) text += " [" + *row.accelerator + "]";
    text += "\n";
    if (row.kind == platform::MenuRow::Kind::Submenu) text += submenu_lines(*sim, row.id);
  }
  std::error_code ec;
  std::filesystem::create_directories(*report, ec);
  (void)util::atomic_write(*report / "menu.txt", text);
}

// A click on a row of the menu, on the main thread as a user's click arrives.
std::string click_menu(shell::AppHandle app, const std::string& id) {
  auto platform = app.try_state<platform::Platform>();
  if (!platform) return "error no platform";
  // Tried first, whatever kind of menu it is; a menu that takes the click this way needs no cast
  // to the sim's.
  if (platform->status_menu->deliver_scripted_click(id)) return "ok";  // the indicator: activated on the main loop
  if (!dynamic_cast<platform::sim::SimStatusMenu*>(platform->status_menu.get())) return "error no scriptable menu";
  // The answer "ok" means the click was queued for the main thread, not that it has been handled,
  // so a script that needs its effect has to wait for an event. The static_cast inside rests on
  // the dynamic_cast just checked.
  const bool posted = app.run_on_main_thread([platform, id] {
    static_cast<platform::sim::SimStatusMenu&>(*platform->status_menu).click(id);
  });
  return posted ? "ok" : "error the main loop has ended";
}

// Runs on the script thread and blocks there step by step. A script without a quit step simply
// ends here and leaves the application running.
void run(shell::AppHandle app, std::vector<Step> steps, std::optional<std::filesystem::path> report) {
  // Shared with the listeners, which stay registered after this function returns and may still
  // record events. They are registered before the first step so that events caused by the steps
  // are counted.
  auto events = std::make_shared<EventLog>(report);
  for (auto name : kFollowed) {
    app.listen(std::string(name), [events](const shell::Event& e) { events->record(e.name, e.payload.text()); });
  }
  // Set by the first wait that times out and not cleared again, so a later successful wait does
  // not hide the failure from quit.
  bool timed_out = false;
  std::map<std::string, std::string> variables;
  for (const auto& step : steps) {
    switch (step.kind) {
      case Step::Kind::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.number));
        note(report, fmt::format("sleep {} ok", step.number));
        break;
      case Step::Kind::Keep: {
        auto text = events->last_text(step.name, step.json);
        // When nothing was found, a value kept earlier under the same variable stays in place, and
        // the log line says "nothing".
        if (text) variables[step.variable] = *text;
        note(report, fmt::format("keep {} {}", step.variable, text ? "ok " + *text : "nothing"));
        break;
      }
      case Step::Kind::Invoke: {
        auto filled = substitute(step.json, variables);
        if (!filled) {
          note(report, fmt::format("invoke {} error unknown variable {}", step.name, filled.error()));
          break;
        }
        // Checked again although parse has checked the unfilled text, because the substituted
        // values can push it over the size bound.
        auto args = invoke_arguments(*filled);
        if (!args) {
          note(report, fmt::format("invoke {} error {}", step.name, args.error()));
          break;
        }
        // Blocks until the command has replied, so the next step starts after this one's answer.
        auto reply = app.invoke(step.label, step.name, std::move(*args)).get();
        note(report, fmt::format("invoke {} {} {}", step.name, reply ? "ok" : "error",
                                 reply ? reply->text() : reply.error().text()));
        break;
      }
      case Step::Kind::WaitEvent: {
        auto seen = events->wait_for_any(alternatives(step.name), wait_limit(step.number));
        timed_out = timed_out || !seen;
        note(report, fmt::format("wait_event {} {}", step.name, seen ? "ok " + *seen : "timeout"));
        break;
      }
      case Step::Kind::WaitIdle: {
        const bool idle = events->wait_for_any({std::string(kIdleKey)}, wait_limit(step.number)).has_value();
        timed_out = timed_out || !idle;
        note(report, fmt::format("wait_idle {}", idle ? "ok" : "timeout"));
        break;
      }
      case Step::Kind::WaitReady: {
        const bool ready = sidecar_ready_within(app, wait_limit(step.number));
        timed_out = timed_out || !ready;
        note(report, fmt::format("wait_ready {}", ready ? "ok" : "timeout"));
        break;
      }
      case Step::Kind::Key:
      case Step::Kind::Tap:
        note(report, fmt::format("{} {} {}", step.kind == Step::Kind::Tap ? "tap" : "key", step.name, feed_keys(app, step)));
        break;
      case Step::Kind::Menu:
        // The report is taken before the click, so menu.txt shows the state the click found.
        if (auto platform = app.try_state<platform::Platform>()) report_menu(*platform->status_menu, report);
        note(report, fmt::format("menu {} {}", step.name, click_menu(app, step.name)));
        break;
      case Step::Kind::Quit:
        note(report, fmt::format("quit {}", timed_out ? 3 : step.number));
        app.exit(timed_out ? 3 : static_cast<int>(step.number));
        // Ends the run at once; steps written after quit are not carried out.
        return;
    }
  }
}

}  // namespace

// All or nothing: the first bad line rejects the whole script, so no step runs from a script with
// a mistake further down.
std::expected<std::vector<Step>, std::string> parse(std::string_view text) {
  std::vector<Step> steps;
  std::istringstream in{std::string(text)};
  int line_no = 0;
  for (std::string raw; std::getline(in, raw);) {
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in the file.
    ++line_no;
    auto line = util::trim_ascii(raw);
    if (line.empty() || line.front() == '#') continue;
    auto space = line.find(' ');
    auto verb = line.substr(0, space);
    auto rest = space == std::string_view::npos ? std::string_view{} : util::trim_ascii(line.substr(space + 1));
    auto bad = [&](std::string_view why) {
      return std::unexpected(fmt::format("line {}: {}", line_no, why));
    };
    Step step;
    if (verb == "sleep") {
      auto ms = number(rest);
      if (!ms) return bad("sleep needs milliseconds");
      step = {Step::Kind::Sleep, {}, {}, *ms};
    } else if (verb == "invoke" || verb == "invoke_as") {
      std::string label = "hud";
      if (verb == "invoke_as") {
        auto lsp = rest.find(' ');
        label = std::string(rest.substr(0, lsp));
        rest = lsp == std::string_view::npos ? std::string_view{} : util::trim_ascii(rest.substr(lsp + 1));
        if (!shell::is_valid_window_label(label) || rest.empty()) return bad("invoke_as needs a window label and a command");
      }
      auto sp = rest.find(' ');
      step = {Step::Kind::Invoke, std::string(rest.substr(0, sp)), {}, 0};
      // Set after the assignment above, which builds a whole new Step and would put the label back
      // to its default. The keycode, flags and variable of other steps are filled in afterwards
      // for the same reason.
      step.label = std::move(label);
      if (sp != std::string_view::npos) step.json = std::string(util::trim_ascii(rest.substr(sp + 1)));
      if (step.name.empty()) return bad("invoke needs a command");
      // The arguments are only checked here and kept as text, since their variables get values
      // during the run. A placeholder must therefore stand inside a JSON string, or the unfilled
      // text is not JSON and the line is refused.
      if (auto args = invoke_arguments(step.json); !args) return bad(args.error());
    } else if (verb == "wait_event") {
      auto sp = rest.find(' ');
      // Everything after the first space has to be the timeout, so an event name or its
      // alternatives cannot contain spaces.
      auto ms = sp == std::string_view::npos ? std::nullopt : number(util::trim_ascii(rest.substr(sp + 1)));
      if (!ms) return bad("wait_event needs a name and a timeout");
      if (rest.substr(0, sp).starts_with('|') || rest.substr(0, sp).ends_with('|') ||
          rest.substr(0, sp).find("||") != std::string_view::npos) {
        return bad("wait_event has an empty alternative");
      }
      step = {Step::Kind::WaitEvent, std::string(rest.substr(0, sp)), {}, *ms};
    } else if (verb == "wait_ready" || verb == "wait_idle") {
      auto ms = number(rest);
      if (!ms) return bad(fmt::format("{} needs a timeout", verb));
      step = {verb == "wait_ready" ? Step::Kind::WaitReady : Step::Kind::WaitIdle, {}, {}, *ms};
    } else if (verb == "quit") {
      auto code = rest.empty() ? std::optional<long long>(0) : number(rest);
      if (!code) return bad("quit takes a status");
      step = {Step::Kind::Quit, {}, {}, *code};
    } else if (verb == "key") {
      std::istringstream words{std::string(rest)};
      std::string key, direction, flags;
      words >> key >> direction >> flags;
      auto code = number(key);
      // Digits are taken as a keycode first, so "5" means keycode 5 and not a key named 5; other
      // words are looked up as key names.
      if (!code) code = hotkey::keymap::parse_keycode(key);
      auto parsed_flags = parse_flags(flags);
      if (!code || *code > 0xffff || (direction != "down" && direction != "up") || !parsed_flags) {
        return bad("key needs a keycode or key name, down or up, and optional flags");
      }
      step = {Step::Kind::Key, std::string(rest), {}, 0};
      step.keycode = static_cast<uint16_t>(*code);
      step.down = direction == "down";
      step.flags = *parsed_flags;
    } else if (verb == "keep") {
      std::istringstream words{std::string(rest)};
      std::string variable, event, member, extra;
      // The fourth word is read only to notice that there is one: exactly three are accepted. The
      // member name travels in the step's json field.
      words >> variable >> event >> member >> extra;
      if (member.empty() || !extra.empty()) return bad("keep needs a variable, an event and a member");
      step = {Step::Kind::Keep, event, member, 0};
      step.variable = std::move(variable);
    } else if (verb == "menu") {
      if (rest.empty() || rest.find(' ') != std::string_view::npos) return bad("menu needs one row id");
      step = {Step::Kind::Menu, std::string(rest), {}, 0};
    } else if (verb == "tap") {
      // The binding is parsed here for its error message; the step keeps the text, and step_events
      // parses it again when the tap is fed.
      auto binding = hotkey::binding::parse(rest);
      if (!binding) return bad(hotkey::binding::message(binding.error()));
      step = {Step::Kind::Tap, std::string(rest), {}, 0};
    } else {
      return bad(fmt::format("unknown step {}", verb));
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

namespace {

// Needs no script: it depends only on its own variable and on the workspace being the sim's.
void report_front_app(shell::AppHandle app) {
  auto out = core::config::env_text(kFrontAppVariable);
  if (!out || out->empty()) return;
  auto platform = app.try_state<platform::Platform>();
  auto* workspace = platform ? dynamic_cast<platform::sim::SimWorkspace*>(platform->workspace.get()) : nullptr;
  if (!workspace) return;
  // The path is captured by value because the callback runs long after this function has returned.
  workspace->on_receive([path = std::filesystem::path(*out)](const platform::RunningApp&, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Written while the paste is posted, as a receiving application would take
    // it: no syncs, or the report's disk flushes would count as the paste's time.
    if (auto written = util::atomic_write(path, text, {.sync_folder = false, .sync_file = false}); !written) {
      util::log::warn(kTarget, "sim script: front application report not written: {}", written.error().message);
    }
  });
}

}  // namespace

void script_file_panels_from_environment(platform::Platform& platform) {
  if (core::config::flavour() == core::config::Flavour::Production) return;
  auto path = core::config::env_text(kDialogPathVariable);
  if (!path || path->empty()) return;
  // Replaces the panel object the platform owns, so it has to run before anything holds on to the
  // old one. An unset or empty variable leaves the existing panel in place.
  platform.file_dialog = std::make_unique<platform::sim::SimFileDialog>(platform::PanelChosen{*path});
}

void start_from_environment(shell::AppHandle app) {
  if (core::config::flavour() == core::config::Flavour::Production) return;
  // Comes before the script variable is looked at, so the front application's report works in a
  // run without a script.
  report_front_app(app);
  auto path = core::config::env_text(kScriptVariable);
  if (!path || path->empty()) return;
  std::ifstream in(*path);
  if (!in) {
    util::log::error(kTarget, "sim script: cannot read {}", *path);
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto steps = parse(ss.str());
  if (!steps) {
    util::log::error(kTarget, "sim script: {}", steps.error());
    return;
  }
  // The folder is created before the thread starts because events.jsonl and script.log are opened
  // without creating it. An unset or empty variable leaves report without a value, and outcomes
  // then go to the log alone.
  std::optional<std::filesystem::path> report;
  if (auto dir = core::config::env_text(kReportVariable); dir && !dir->empty()) {
    report = std::filesystem::path(*dir);
    std::error_code ec;
    std::filesystem::create_directories(*report, ec);
  }
  // The lambda owns the steps and the report path, since this function returns while the script
  // still runs; mutable lets it move the steps on into run.
  auto thread = util::spawn_named("sim-script", [app, steps = std::move(*steps), report]() mutable {
    run(app, std::move(steps), report);
  });
  if (thread) thread->detach();
}

}  // namespace brindor::app::startup::sim_script
