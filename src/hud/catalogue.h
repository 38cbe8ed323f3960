#pragma once
// Every sentence the native HUD shows, keyed by copy id, and the builders
// that turn what the HUD model holds into ready-to-draw content: banners,
// cues, the long-dictation prompt, toasts and the paste hotkey as keycaps.
//
// The catalogue is constant and the builders keep nothing between calls, so
// any thread may call them. Placeholders in braces are filled by the
// builders, never by `t`; "{icon}" stays in the text for the surfaces to draw.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hud/payloads.h"

namespace brindor::hud::copy {

struct CopyEntry {
  std::string_view id;
  std::string_view text;
};

// The whole table in stored order.
std::span<const CopyEntry> catalogue();

// The text of a copy id. An unknown id is a programming error and stops the
// program.
std::string_view t(std::string_view copy_id);

// ---- content values --------------------------------------------------------

struct NavCta {
  std::string label;
  std::string nav;  // "home" or "models"
  bool operator==(const NavCta&) const = default;
};
struct RestartCta {
  std::string label;
  bool operator==(const RestartCta&) const = default;
};
using BannerCta = std::variant<NavCta, RestartCta>;

struct BannerContent {
  std::string title;
  std::string detail;
  std::optional<BannerCta> cta;
  std::optional<std::string> detail_keycap;  // the keycaps standing inside `detail`
  bool plain = false;
  bool operator==(const BannerContent&) const = default;
};

struct DetailSegment {
  enum class Kind { Text, Keycap };
  Kind kind = Kind::Text;
  std::string text;
  bool operator==(const DetailSegment&) const = default;
};

struct CueAction {
  std::string label;
  std::string nav;  // "microphone"
  bool operator==(const CueAction&) const = default;
};

struct NoteYes {
  std::string label;
  std::string device;  // the input device Yes switches to
  bool operator==(const NoteYes&) const = default;
};

struct CueNote {
  std::string teach;  // may hold "{icon}"
  std::string second;
  std::optional<std::string> question;
  std::string help;
  std::string no;
  std::optional<NoteYes> yes;
  bool operator==(const CueNote&) const = default;
};

struct CueContent {
  std::string title;
  std::string detail;
  std::optional<std::string> kind;
  std::optional<CueAction> action;
  std::optional<bool> status;        // true only on the mic_waiting cue
  std::optional<std::string> glyph;  // "dim", "mic" or "headset", mic_waiting only
  std::optional<CueNote> note;

  static CueContent plain(std::string title, std::string detail, std::string kind);
  bool operator==(const CueContent&) const = default;
};

struct PromptContent {
  std::string title;
  std::optional<std::string> detail;
  bool operator==(const PromptContent&) const = default;
};

struct ToastContent {
  std::string recording_id;
  std::string title;
  std::optional<std::string> note;
  bool undo = false;
  double window_ms = 0;
  double retention_days = 0;
  bool operator==(const ToastContent&) const = default;
};

// ---- builders --------------------------------------------------------------

BannerContent banner(std::string title, std::string detail, std::optional<BannerCta> cta);
BannerCta nav(std::string label, std::string destination);

BannerContent error_banner(std::string_view code, std::string_view message,
                           const std::optional<std::string>& paste_hotkey);
std::string error_copy_id(std::string_view code);

std::optional<BannerContent> degraded_banner(const std::optional<std::string>& kind);
// The fixed word of one of the four permission kinds, absent for anything else.
std::optional<std::string> parse_permission_kind(const std::optional<std::string>& kind);

std::optional<CueContent> capture_cue_banner(const CaptureCuePayload& payload);
CueNote note(std::string teach, std::string second, const CaptureCuePayload& payload);
std::string meeting_mic_title(const std::optional<std::string>& device_name);
std::string never_connected_title(const std::optional<std::string>& device_name);

PromptContent long_recording_prompt(const std::optional<PromptPayload>& payload, std::optional<double> remaining_ms);
CueContent long_recording_stopped_cue(const std::optional<PromptPayload>& payload,
                                      const std::optional<std::string>& reason);

ToastContent cancel_toast(const CancelReply& reply);
ToastContent provisional_cancel_toast(std::string recording_id);
ToastContent undo_failed_toast(const ToastContent& toast);

std::string paste_keycaps(const std::optional<std::string>& paste_hotkey);
std::optional<std::string> modifier_alias(std::string_view lower_token);
std::string token_label(std::string_view token);
std::vector<DetailSegment> keycap_detail_segments(std::string_view detail, const std::optional<std::string>& keycap);

}  // namespace brindor::hud::copy
