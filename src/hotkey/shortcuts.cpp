/*
 * Turns a key-chord binding into accelerator text and back into a keycode with flags, and moves
 * the two bindings between a desktop registration and the key tap. A caller stores the wanted
 * binding, then schedules a reconcile; the posted job reads that binding when it runs, compares it
 * with the registered chord, and releases, takes or publishes as needed. The registered chord is
 * shared with the press handler, which uses it to tell paste from recording. Paste presses and
 * releases are also stamped on a lock-free board, so a reader elsewhere can tell whether the chord
 * is up again.
 */
#include "hotkey/shortcuts.h"

#include <array>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "hotkey/keymap.h"
#include "platform/key_synth.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::hotkey::shortcuts {

namespace {

constexpr std::string_view kTarget = "brindor::hotkey::shortcuts";

constexpr std::string_view kNotCombo = "binding must be a Combo, got {}";
// The width of 4 includes the 0x prefix, so keycode 9 prints as 0x09.
constexpr std::string_view kNoKeymap = "keycode {:#04x} has no keymap entry";
constexpr std::string_view kNoModifierWord = "unknown modifier {}";
constexpr std::string_view kNoKeyWord = "unknown key {}";
constexpr std::string_view kNoKey = "accelerator has no key";

// This line and the next reach the logger through post() as runtime format strings, so the
// compiler does not check them; keep exactly one placeholder, for the reason.
constexpr std::string_view kRecDispatchFailed = "recording hotkey: reconcile dispatch failed: {}";
constexpr std::string_view kPasteDispatchFailed = "paste_shortcut: reconcile dispatch failed: {}";
constexpr std::string_view kLoopEnded = "the main loop has ended";
constexpr std::string_view kPasteNoHandle = "paste_shortcut: AppHandle missing; paste binding stays on the event tap";
// "Carbon" and "RegisterEventHotKey" in these lines name the global-shortcut registration; the wording is the
// one log readers and the tests search for.
constexpr std::string_view kRecUnregisterFailed =
    "recording hotkey: unregister of the previous Carbon shortcut failed ({}); keeping it live";
constexpr std::string_view kPasteUnregisterFailed =
    "paste hotkey: unregister of previous chord failed ({}); keeping the previous registration live";
constexpr std::string_view kRecStaysOnTap = "recording hotkey {} stays on the event tap: {}";
constexpr std::string_view kRecPreviousKept =
    "recording hotkey {} stays on the event tap: the previous Carbon shortcut could not be released";
constexpr std::string_view kRecRefused =
    "recording hotkey {} stays on the event tap: the OS refused the Carbon registration ({})";
constexpr std::string_view kRecRegistered = "recording hotkey {} registered with Carbon";
constexpr std::string_view kRecShortcutsOff =
    "recording hotkey: {}=1 on a Dev bundle; every recording binding stays on the event tap";
// The kReason texts are fragments: tap_reason() builds one and reconcile() puts it in the second
// slot of kRecStaysOnTap.
constexpr std::string_view kReasonShortcutsOff = "{}=1";
constexpr std::string_view kReasonEsc = "an Esc-keyed shortcut is never given to Carbon";
constexpr std::string_view kReasonNoSpelling = "it has no Carbon spelling ({})";
constexpr std::string_view kReasonUnparsed = "{}: {}";
constexpr std::string_view kPasteNoSpelling =
    "paste hotkey has no Carbon spelling ({}); staying on the event tap (apps holding Secure Keyboard Entry will not "
    "hear it)";
constexpr std::string_view kPasteRegistered =
    "paste hotkey registered via RegisterEventHotKey (fires under Secure Keyboard Entry)";
constexpr std::string_view kPasteRefused =
    "paste hotkey registration was refused by the OS ({}); falling back to the event tap (apps holding Secure "
    "Keyboard Entry will not hear it)";
constexpr std::string_view kDevSuffix = ".dev";

// One row serves both directions: the member pointer reads the binding's mask when text is
// written, and the flag is set when text is parsed.
struct ModifierName {
  std::string_view name;
  uint64_t flag;
  bool binding::ModifierMask::*member;
};
// The row order is the order of modifiers in the written text, so Cmd and Control held with KeyV
// give "Control+Cmd+KeyV". Parsing accepts them in any order.
constexpr std::array<ModifierName, 4> kModifierNames{{
    {"Control", platform::kFlagControl, &binding::ModifierMask::control},
    {"Option", platform::kFlagOption, &binding::ModifierMask::option},
    {"Shift", platform::kFlagShift, &binding::ModifierMask::shift},
    {"Cmd", platform::kFlagCommand, &binding::ModifierMask::cmd},
}};
constexpr std::string_view kEnter = "Enter";

// Goes through the text form, so a chord is accepted only if it can be both spelled and parsed.
// The error is written only when the result is empty.
std::optional<platform::Shortcut> parse_for_registration(const binding::Binding& b, std::string& error) {
  auto text = accelerator_for(b);
  if (!text) {
    error = text.error();
    return std::nullopt;
  }
  auto parsed = parse_accelerator(*text);
  if (!parsed) {
    error = fmt::format(kReasonUnparsed, util::debug_quoted(*text), parsed.error());
    return std::nullopt;
  }
  return *parsed;
}

}  // namespace

std::expected<std::string, std::string> accelerator_for(const binding::Binding& b) {
  const auto* combo = std::get_if<binding::Combo>(&b);
  if (combo == nullptr) return std::unexpected(fmt::format(kNotCombo, binding::debug_string(b)));
  const auto name = keymap::name_of(combo->key);
  if (!name) return std::unexpected(fmt::format(kNoKeymap, combo->key));
  std::string out;
  // Each name brings its own plus sign, so a chord without modifiers is just the key name.
  for (const auto& m : kModifierNames) {
    if (!(combo->mods.*m.member)) continue;
    out += m.name;
    out += '+';
  }
  out += combo->key == keymap::kReturn ? kEnter : *name;
  return out;
}

std::expected<platform::Shortcut, std::string> parse_accelerator(std::string_view text) {
  platform::Shortcut shortcut;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The bound is inclusive so that the piece after a final plus is kept: "Control+" gives
  // "Control" and an empty key. Empty text gives one empty piece, which keeps back() valid below.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    pieces.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  const auto key = pieces.back();
  pieces.pop_back();
  for (auto piece : pieces) {
    // Names match exactly, case included. A repeated modifier does no harm, because its flag is
    // merely set again.
    auto m = std::find_if(kModifierNames.begin(), kModifierNames.end(), [&](const auto& n) { return n.name == piece; });
    if (m == kModifierNames.end()) return std::unexpected(fmt::format(kNoModifierWord, util::debug_quoted(piece)));
    shortcut.flags |= m->flag;
  }
  // Checked after the modifiers, so text with both an unknown modifier and no key reports the
  // modifier.
  if (key.empty()) return std::unexpected(std::string(kNoKey));
  // Return is written under this name instead of its keymap name, so it must be recognised before
  // the table is searched.
  if (key == kEnter) {
    shortcut.keycode = keymap::kReturn;
    return shortcut;
  }
  auto row = std::find_if(keymap::rows().begin(), keymap::rows().end(), [&](const auto& r) { return r.name == key; });
  if (row == keymap::rows().end()) return std::unexpected(fmt::format(kNoKeyWord, util::debug_quoted(key)));
  shortcut.keycode = row->code;
  return shortcut;
}

// ---------------------------------------------------------------- Registration

void Registration::set_desired(std::optional<binding::Binding> b) {
  std::lock_guard lock(desired_mu_);
  desired_ = std::move(b);
}

std::optional<binding::Binding> Registration::desired() const {
  std::lock_guard lock(desired_mu_);
  return desired_;
}

std::optional<platform::Shortcut> Registration::registered() const {
  std::lock_guard lock(registered_mu_);
  return registered_;
}

// Takes the chord out under the lock but calls the desktop without it, so the press handler's
// registered() never waits for that call. Meanwhile the chord reads as absent and its presses
// match nothing. A refusal puts it back, so a later reconcile can try again. Nothing registered
// counts as success.
bool Registration::release(std::string_view failure_line) {
  std::optional<platform::Shortcut> previous;
  {
    std::lock_guard lock(registered_mu_);
    previous.swap(registered_);
  }
  if (!previous) return true;
  auto done = facility_.unregister_shortcut(*previous);
  if (done) return true;
  {
    std::lock_guard lock(registered_mu_);
    registered_ = previous;
  }
  util::log::error(kTarget, fmt::runtime(failure_line), done.error());
  return false;
}

// The chord is recorded only after the desktop accepted it. It overwrites whatever was recorded,
// so the previous chord must be released first.
std::expected<void, std::string> Registration::take(const platform::Shortcut& shortcut) {
  auto done = facility_.register_shortcut(shortcut);
  if (!done) return done;
  std::lock_guard lock(registered_mu_);
  registered_ = shortcut;
  return {};
}

void Registration::attach(MainPost post) {
  std::call_once(attach_once_, [&] {
    // Stored before the flag is raised: a thread that sees attached() true may then call post_
    // without a lock.
    post_ = std::move(post);
    attached_.store(true);
  });
}

// Call only once attached; before that post_ is empty and calling it would throw.
bool Registration::post(std::function<void()> job, std::string_view failure_line) {
  if (post_(std::move(job))) return true;
  util::log::warn(kTarget, fmt::runtime(failure_line), kLoopEnded);
  return false;
}

// ---------------------------------------------------------------- recording

bool RecordingShortcut::shortcuts_off(std::string_view bundle_id, const std::optional<std::string>& value) {
  return bundle_id.ends_with(kDevSuffix) && value && *value == "1";
}

void RecordingShortcut::init(MainPost post, bool shortcuts_off) {
  if (!attached()) {
    // Set before attaching, because a reconcile can run as soon as the way to the main thread
    // exists. On later calls the argument is ignored, yet a reconcile is still scheduled.
    shortcuts_off_ = shortcuts_off;
    if (shortcuts_off_) util::log::warn(kTarget, kRecShortcutsOff, kShortcutsOffVariable);
    attach(std::move(post));
  }
  schedule_reconcile();
}

void RecordingShortcut::schedule_reconcile() {
  if (!attached()) {
    // Before launch has attached a main thread, the tap gets the binding directly, an absent one
    // included.
    publish_(desired());
    return;
  }
  // The job holds a bare this, so the object must outlive queued jobs. Several queued jobs are
  // harmless, since each works from the binding wanted when it runs.
  post([this] { reconcile(); }, kRecDispatchFailed);
}

bool RecordingShortcut::unregister_current() { return release(kRecUnregisterFailed); }

// Three answers: no value means the chord can be registered and parsed is filled; an empty string
// means it belongs on the tap and needs no warning; other text is the reason to log.
std::optional<std::string> RecordingShortcut::tap_reason(const binding::Binding& b,
                                                         std::optional<platform::Shortcut>& parsed) const {
  if (!std::holds_alternative<binding::Combo>(b)) return std::string();
  if (shortcuts_off_) return fmt::format(kReasonShortcutsOff, kShortcutsOffVariable);
  if (std::get<binding::Combo>(b).key == keymap::kEscape) return std::string(kReasonEsc);
  auto text = accelerator_for(b);
  if (!text) return fmt::format(kReasonNoSpelling, text.error());
  auto shortcut = parse_accelerator(*text);
  if (!shortcut) return fmt::format(kReasonUnparsed, util::debug_quoted(*text), shortcut.error());
  parsed = *shortcut;
  return std::nullopt;
}

void RecordingShortcut::reconcile() {
  const auto wanted = desired();
  if (!wanted) {
    publish_(std::nullopt);
    unregister_current();
    return;
  }
  const auto text = binding::to_string(*wanted);
  std::optional<platform::Shortcut> shortcut;
  if (auto reason = tap_reason(*wanted, shortcut)) {
    // The tap gets the binding before the old chord is released, so the hotkey has no moment
    // without a listener.
    publish_(wanted);
    unregister_current();
    if (!reason->empty()) util::log::warn(kTarget, kRecStaysOnTap, text, *reason);
    return;
  }
  // The shortcut is set here, so two empty values cannot match. Publishing still matters: if A is
  // registered and changing to B failed at the release, the tap holds B; going back to A must
  // clear it.
  if (registered() == shortcut) {
    publish_(std::nullopt);
    return;
  }
  publish_(wanted);  // the tap covers the change-over
  if (!unregister_current()) {
    util::log::warn(kTarget, kRecPreviousKept, text);
    return;
  }
  // On a refusal the binding published above simply stays on the tap, so nothing needs undoing.
  if (auto taken = take(*shortcut); !taken) {
    util::log::warn(kTarget, kRecRefused, text, taken.error());
    return;
  }
  publish_(std::nullopt);
  util::log::info(kTarget, kRecRegistered, text);
}

// ---------------------------------------------------------------- paste

void PasteShortcut::schedule_reconcile() {
  if (!attached()) {
    // Unlike the recording hotkey, an absent binding is not published here.
    if (auto wanted = desired()) publish_(wanted);
    util::log::warn(kTarget, kPasteNoHandle);
    return;
  }
  post([this] { reconcile(); }, kPasteDispatchFailed);
}

bool PasteShortcut::unregister_current() { return release(kPasteUnregisterFailed); }

void PasteShortcut::reconcile() {
  const auto wanted = desired();
  if (!wanted) return;
  if (!armed_.load()) {
    // Here the release comes first, and the tap gets the chord only if it succeeded; otherwise the
    // chord would be on both paths at once.
    if (unregister_current()) publish_(wanted);  // the tap ignores it while disarmed
    return;
  }
  std::string reason;
  const auto shortcut = parse_for_registration(*wanted, reason);
  if (!shortcut) {
    if (unregister_current()) publish_(wanted);
    util::log::warn(kTarget, kPasteNoSpelling, reason);
    return;
  }
  // Avoids releasing and retaking an unchanged chord.
  if (registered() == shortcut) return;
  if (!unregister_current()) return;
  if (auto taken = take(*shortcut); !taken) {
    // No copy was put on the tap before the change-over, so a refusal has to publish it now.
    publish_(wanted);
    util::log::warn(kTarget, kPasteRefused, taken.error());
    return;
  }
  publish_(std::nullopt);
  util::log::info(kTarget, kPasteRegistered);
}

uint64_t ChordStampBoard::since_epoch(util::Instant at) const {
  // The added one keeps 0 free for "never": 5 ns after the epoch is stored as 6, and instant()
  // turns 6 back into 5 ns. Times before the epoch are clamped and stored as 1.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - epoch_).count();
  return static_cast<uint64_t>(std::max<int64_t>(ns, 0)) + 1;
}

std::optional<util::Instant> ChordStampBoard::instant(uint64_t stored) const {
  if (stored == 0) return std::nullopt;
  return epoch_ + std::chrono::nanoseconds(static_cast<int64_t>(stored - 1));
}

uint64_t ChordStampBoard::stamp_press(util::Instant at) {
  // A plain load and add suffices because there is a single writer; a second one could hand out
  // the same number twice. The first press gets 1.
  const uint64_t next = presses_.load(std::memory_order_relaxed) + 1;
  // Makes the word odd before the fields change; the second add makes it even and publishes them.
  // From 4 it goes to 5, then 6.
  stamps_.fetch_add(1, std::memory_order_acq_rel);
  press_ns_.store(since_epoch(at), std::memory_order_relaxed);
  presses_.store(next, std::memory_order_relaxed);
  stamps_.fetch_add(1, std::memory_order_release);
  return next;
}

void ChordStampBoard::stamp_release(util::Instant at) {
  stamps_.fetch_add(1, std::memory_order_acq_rel);
  release_ns_.store(since_epoch(at), std::memory_order_relaxed);
  // Records which press this release ends. After press 3 is released both counters are 3; press 4
  // makes them 4 and 3, which shows the chord is down again.
  released_press_.store(presses_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  stamps_.fetch_add(1, std::memory_order_release);
}

ChordStamps ChordStampBoard::read() const {
  for (;;) {
    const uint64_t before = stamps_.load(std::memory_order_acquire);
    // An odd value means a write is under way, so the reader gives up its time slice and starts
    // over.
    if (before & 1) {
      std::this_thread::yield();
      continue;
    }
    const uint64_t presses = presses_.load(std::memory_order_relaxed);
    const uint64_t released = released_press_.load(std::memory_order_relaxed);
    const uint64_t press_ns = press_ns_.load(std::memory_order_relaxed);
    const uint64_t release_ns = release_ns_.load(std::memory_order_relaxed);
    // Keeps the field loads above from moving past the second check. If the word went from 4 to 6
    // meanwhile, the fields may mix two writes and are read again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (stamps_.load(std::memory_order_relaxed) != before) continue;
    return {presses, released, instant(press_ns), instant(release_ns)};
  }
}

// ---------------------------------------------------------------- presses

void on_shortcut(const PressRoute& route, const platform::Shortcut& shortcut, platform::ShortcutState state) {
  const bool pressed = state == platform::ShortcutState::Pressed;
  const auto now = util::Instant::clock::now();
  // Paste is tested first, so it would win if both registrations held the same chord.
  if (route.paste.registered() == shortcut) {
    if (!pressed) {
      route.paste.stamps().stamp_release(now);
      return;
    }
    // Stamped before sending, so whoever handles the action finds this press already counted on
    // the board.
    const uint64_t sequence = route.paste.stamps().stamp_press(now);
    if (route.send) route.send(event_tap::Paste{sequence});
    return;
  }
  // Drops events for a chord that is no longer registered, such as one arriving during a
  // change-over.
  if (route.recording.registered() != shortcut) return;
  // Both pointers may be null; the hint then gets nothing and the toggle is still sent.
  const bool hint = route.hint != nullptr && route.hint->running() && route.try_it_showing != nullptr &&
                    route.try_it_showing->load();
  // A release only ends the hint; the toggle belongs to the press, so one press and release sends
  // one action.
  if (!pressed) {
    if (hint) route.hint->offer(hold_hint::End{});
    return;
  }
  if (hint) route.hint->offer(hold_hint::Pressed{now});
  if (route.send) route.send(event_tap::Toggle{});
}

}  // namespace brindor::hotkey::shortcuts
