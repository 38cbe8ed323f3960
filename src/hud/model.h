#pragma once
// The native model of the HUD: what the HUD shows, worked out from the same
// dictation events the HUD web view hears.
//
// Everything here is a pure function over values. `reduce` takes the old
// model, one event and the model clock (whole milliseconds since the
// controller's start instant) and answers the new model with the effects it
// asks for; it never fails, never blocks and never touches a window, a thread
// or a lock. The caller serialises calls, holds the model and runs the timer
// effects; the `Invoke` effects name what the web view invokes for the same
// press and are only mirrored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hud/catalogue.h"
#include "hud/payloads.h"
#include "util/json.h"

namespace brindor::hud::controller {

// The page the microphone cue's help button opens; a build setting.
#ifdef BRINDOR_MIC_HELP_URL
inline constexpr std::string_view kMicHelpUrl = BRINDOR_MIC_HELP_URL;
#else
inline constexpr std::string_view kMicHelpUrl = "https://brindor.app/help/microphone";
#endif

enum class HudPhase : uint8_t { Idle = 0, Listening = 1, Transcribing = 2 };
std::string_view phase_word(HudPhase phase);
// Exactly "idle", "listening" and "transcribing".
std::optional<HudPhase> parse_state(std::string_view word);

enum class TimerKind : uint8_t { Error = 0, Cue = 1, Toast = 2 };

struct TimerSlot {
  bool armed = false;
  uint64_t token = 0;
  uint64_t deadline_ms = 0;  // model clock
  bool operator==(const TimerSlot&) const = default;
};

// The Undo window of the current toast.
struct ToastClock {
  enum class State : uint8_t { Running = 0, Paused = 1, None = 2 };
  uint64_t toast_rev = 0;
  State state = State::None;
  double remaining_ms = 0;  // while paused
  double deadline_ms = 0;   // while running
  bool operator==(const ToastClock&) const = default;
};

// A long-dictation prompt and the model clock at which it arrived.
struct PromptState {
  hud::copy::PromptPayload payload;
  uint64_t received_at_ms = 0;
  bool operator==(const PromptState&) const = default;
};

enum class UndoOutcome : uint8_t { NotStored = 0, Stored = 1, Abandoned = 2 };

enum class ButtonId : uint8_t {
  Mic = 0,
  RecordCancel = 1,
  RecordFinish = 2,
  BannerDismiss = 3,
  BannerCta = 4,
  BannerBody = 5,
  DegradedCta = 6,
  PromptCancel = 7,
  PromptFinish = 8,
  PromptContinue = 9,
  Undo = 10,
  CueAction = 11,
  CueHelp = 12,
  CueNo = 13,
  CueYes = 14,
  None = 15,
};
std::string_view button_word(ButtonId button);  // "mic", "record_cancel", ...; "" for None
std::optional<ButtonId> button_from_word(std::string_view word);

// Rank order matters: the tables of every surface follow it.
enum class Surface : uint8_t { Mini = 0, Active, Record, Transcribing, Banner, Cue, Prompt, Toast };
std::string_view mode_word(Surface surface);     // the word the web view reports
std::string_view surface_name(Surface surface);  // "Mini", "Active", ...

// ---- events and effects ----------------------------------------------------

namespace events {
struct StateChanged {
  std::optional<std::string> session_id;
  HudPhase phase = HudPhase::Idle;
  bool operator==(const StateChanged&) const = default;
};
struct VoiceError {
  ErrorPayload payload;
  bool operator==(const VoiceError&) const = default;
};
struct InferenceStatus {
  bool running = false;
  bool operator==(const InferenceStatus&) const = default;
};
struct HoverGained {
  bool operator==(const HoverGained&) const = default;
};
struct HoverLost {
  bool operator==(const HoverLost&) const = default;
};
struct Click {
  ButtonId button = ButtonId::None;
  bool operator==(const Click&) const = default;
};
struct DegradedChanged {
  std::optional<std::string> word;
  bool operator==(const DegradedChanged&) const = default;
};
struct CaptureCue {
  hud::copy::CaptureCuePayload payload;
  bool operator==(const CaptureCue&) const = default;
};
struct PasteHotkeyChanged {
  std::string hotkey;
  bool operator==(const PasteHotkeyChanged&) const = default;
};
struct LongRecordingPrompt {
  hud::copy::PromptPayload payload;
  bool operator==(const LongRecordingPrompt&) const = default;
};
struct LongRecordingStopped {
  std::optional<std::string> reason;
  bool operator==(const LongRecordingStopped&) const = default;
};
struct LongRecordingCancelled {
  hud::copy::CancelReply reply;
  bool operator==(const LongRecordingCancelled&) const = default;
};
// The cancel command's reply, or none when its claim failed.
struct CancelAnswered {
  std::optional<hud::copy::CancelReply> reply;
  bool operator==(const CancelAnswered&) const = default;
};
struct UndoAnswered {
  std::string recording_id;
  UndoOutcome outcome = UndoOutcome::NotStored;
  bool operator==(const UndoAnswered&) const = default;
};
struct ToastHover {
  bool inside = false;
  bool operator==(const ToastHover&) const = default;
};
struct TimerFired {
  uint64_t token = 0;
  TimerKind kind = TimerKind::Error;
  bool operator==(const TimerFired&) const = default;
};
struct DevGalleryHide {
  bool operator==(const DevGalleryHide&) const = default;
};
}  // namespace events

using HudEvent = std::variant<events::StateChanged, events::VoiceError, events::InferenceStatus, events::HoverGained,
                              events::HoverLost, events::Click, events::DegradedChanged, events::CaptureCue,
                              events::PasteHotkeyChanged, events::LongRecordingPrompt, events::LongRecordingStopped,
                              events::LongRecordingCancelled, events::CancelAnswered, events::UndoAnswered,
                              events::ToastHover, events::TimerFired, events::DevGalleryHide>;

namespace effects {
// A command the web view invokes for the same press; args is null or an object.
struct Invoke {
  std::string command;
  util::Json args;
  bool operator==(const Invoke&) const = default;
};
// Deliver TimerFired(token, kind) once the model clock reaches deadline_ms.
struct Timer {
  uint64_t deadline_ms = 0;
  uint64_t token = 0;
  TimerKind kind = TimerKind::Error;
  bool operator==(const Timer&) const = default;
};
}  // namespace effects

using Effect = std::variant<effects::Invoke, effects::Timer>;

// ---- scenes ----------------------------------------------------------------

struct FixedSize {
  double width = 0;
  double height = 0;
  bool operator==(const FixedSize&) const = default;
};
struct FitSize {
  double min_width = 0;
  double max_width = 0;
  double min_height = 0;
  double max_height = 0;
  bool operator==(const FitSize&) const = default;
};
using SizeRule = std::variant<FixedSize, FitSize>;

struct PendingTimer {
  uint64_t remaining_ms = 0;
  uint64_t token = 0;
  TimerKind kind = TimerKind::Error;
  bool operator==(const PendingTimer&) const = default;
};

struct ActiveContent {
  bool mic_enabled = false;
  bool operator==(const ActiveContent&) const = default;
};
struct RecordContent {
  std::optional<std::string> glyph;  // of the status cue drawn inside the pill
  bool dim = false;                  // the status cue's bars are dimmed
  bool operator==(const RecordContent&) const = default;
};
struct BannerScene {
  std::string copy_id;
  bool degraded = false;
  std::string title;
  std::vector<hud::copy::DetailSegment> detail;
  std::optional<hud::copy::BannerCta> cta;
  bool plain = false;
  bool operator==(const BannerScene&) const = default;
};
struct CueScene {
  std::string copy_id;
  hud::copy::CueContent cue;
  bool operator==(const CueScene&) const = default;
};
struct PromptScene {
  std::string copy_id;
  hud::copy::PromptContent text;
  double remaining_ms = 0;
  double fraction = 0;  // of the time left before the recording stops by itself
  std::string elapsed;  // "4:05", "1:02:03"
  PromptState prompt;
  uint64_t now_ms = 0;
  bool operator==(const PromptScene&) const = default;
};
struct ToastScene {
  std::string copy_id;
  hud::copy::ToastContent toast;
  double remaining_ms = 0;
  uint64_t measured_at_ms = 0;
  bool paused = false;
  bool operator==(const ToastScene&) const = default;
};
using SceneContent =
    std::variant<std::monostate, ActiveContent, RecordContent, BannerScene, CueScene, PromptScene, ToastScene>;

struct Scene {
  SizeRule size;
  std::vector<ButtonId> buttons;  // in the order the web view publishes its rectangles
  std::vector<PendingTimer> timers;
  SceneContent content;
  Surface surface = Surface::Mini;
  bool operator==(const Scene&) const = default;
};

// A button rectangle in HUD surface space (points, origin top-left, y down).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// ---- the model -------------------------------------------------------------

struct ActiveBanner {
  hud::copy::BannerContent content;
  std::string copy_id;
  bool degraded = false;
  bool operator==(const ActiveBanner&) const = default;
};

struct HudModel {
  TimerSlot error_timer;
  TimerSlot cue_timer;
  TimerSlot toast_timer;
  ToastClock toast_clock;
  std::optional<std::string> session_id;
  std::optional<ErrorPayload> error;
  std::optional<ErrorPayload> held_error;  // arrived while listening, shown later
  std::optional<hud::copy::CueContent> cue;
  std::optional<PromptState> prompt;
  std::optional<PromptState> last_prompt;  // kept for the stopped cue
  std::optional<hud::copy::ToastContent> toast;
  std::optional<hud::copy::ToastContent> undo_toast;  // the toast whose Undo was pressed
  uint64_t now_ms = 0;
  uint64_t generation = 0;
  std::optional<std::string> degraded;  // a canonical permission kind
  uint64_t error_rev = 0;
  uint64_t cue_rev = 0;
  uint64_t toast_rev = 0;
  bool hovered = false;
  bool engine_running = false;
  bool toast_hovered = false;
  bool cancel_pending = false;
  HudPhase phase = HudPhase::Idle;

  static HudModel initial(bool engine_running, const std::optional<std::string>& degraded_word);

  std::optional<ActiveBanner> active_banner() const;

  // Slot replacement: nothing when old and new are both absent, otherwise the
  // slot's revision goes up (also when the new value is absent).
  void set_error(std::optional<ErrorPayload> value);
  void set_cue(std::optional<hud::copy::CueContent> value);
  void set_toast(std::optional<hud::copy::ToastContent> value);

  void surface_held_error();
  void dismiss_toast();
  // The prompt's Cancel; answers the cancel command to mirror when it acted.
  std::optional<effects::Invoke> cancel_from_prompt();

  bool operator==(const HudModel&) const = default;
};

struct Reduced {
  HudModel model;
  std::vector<Effect> effects;
};

// The HUD event for a bus event, or none (unknown name, refused payload).
// The payload is JSON text; text that is not JSON counts as null. "hud_click"
// is not decoded here.
std::optional<HudEvent> event_from_bus(std::string_view name, std::string_view payload_json);
std::optional<HudEvent> event_from_bus(std::string_view name, const hud::copy::BusPayload& payload);

Reduced reduce(const HudModel& model, const HudEvent& event, uint64_t now_ms);

Surface surface(const HudModel& model);
// The prompt's elapsed clock: "4:05" below an hour, "1:02:03" from an hour on.
std::string elapsed_clock(uint64_t seconds);
Scene scene(const HudModel& model);

// The button under (x, y), None when the lists differ in length, are empty or
// nothing is hit. Edges count as inside.
ButtonId button_at(const std::vector<ButtonId>& buttons, const std::vector<Rect>& rects, double x, double y);

}  // namespace brindor::hud::controller
