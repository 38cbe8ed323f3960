#pragma once
// The vocabulary of natively drawn HUD surfaces: the fifteen text styles,
// the button roles and the drawable items a layout is made of. Rectangles
// are in surface space (points, origin top-left, y down).
#include <cstdint>
#include <optional>
#include <string_view>

#include "hud/model.h"
#include "platform/surface_view.h"
#include "platform/text_measure.h"

namespace brindor::hud::surfaces {

using controller::ButtonId;
using controller::Rect;
using platform::Para;
using platform::TextStyle;

namespace styles {
inline constexpr platform::Rgb kBright{0xe8, 0xe8, 0xea};
inline constexpr platform::Rgb kMuted{0xa6, 0xa6, 0xa6};
inline constexpr platform::Rgb kWhite{0xff, 0xff, 0xff};
inline constexpr platform::Rgb kLink{0x6a, 0xa9, 0xff};

inline const TextStyle kCueTitle{1.3, 13.5, 1, kBright, 650};
inline const TextStyle kNoteTitle{1.3, 13.0, 1, kBright, 650};
inline const TextStyle kSurfaceTitle{std::nullopt, 13.5, 1, kBright, 650};
inline const TextStyle kDetail{1.35, 11.5, 1, kMuted, 400};
inline const TextStyle kNoteBody{1.4, 12.5, 1, kMuted, 400};
inline const TextStyle kToastNote{1.35, 11.0, 1, kMuted, 400};
inline const TextStyle kTimer{std::nullopt, 11.5, 1, kMuted, 500};
inline const TextStyle kCueAction{1.0, 12.0, 1, kBright, 600};
inline const TextStyle kNoteButton{1.0, 12.5, 1, kBright, 600};
inline const TextStyle kLinkStyle{1.35, 11.5, 1, kLink, 600};
inline const TextStyle kFilledLabel{1.35, 11.5, 1, kWhite, 600};
inline const TextStyle kGlyphLine{std::nullopt, 16.0, 1, kBright, 400};
inline const TextStyle kDismiss{1.0, 16.0, 1, kMuted, 400};
inline const TextStyle kCancelGlyph{1.0, 11.0, 1, kMuted, 600};
inline const TextStyle kFinishGlyph{1.0, 12.0, 1, kBright, 600};
}  // namespace styles

enum class ButtonRole : uint8_t { Plain = 0, Primary = 1, Quiet = 2, Soft = 3 };

struct RoleLook {
  platform::Color face;
  platform::Color border;
  platform::Rgb label;
};
RoleLook role_look(ButtonRole role);

struct Item {
  enum class Kind : uint8_t { Label, Text, WarningIcon, ButtonFace, Bar };
  Kind kind = Kind::Text;
  std::string_view name;  // a fixed word; empty for faces, icons and bars
  Rect rect;
  std::optional<Para> para;                        // Label and Text
  platform::Face face = platform::Face::System;    // Label
  double radius = 0;                               // ButtonFace
  ButtonId id = ButtonId::None;                    // ButtonFace
  ButtonRole role = ButtonRole::Plain;             // ButtonFace
  double fraction = 0;                             // Bar
  bool drain = false;                              // Bar: the toast's undo bar empties over time

  static Item text(std::string_view name, Para para, Rect rect);
  static Item label(std::string_view name, Para para, platform::Face face, Rect rect);
  static Item button_face(Rect rect, double radius, ButtonId id, ButtonRole role);
  static Item warning_icon(Rect rect);
  static Item bar(Rect rect, double fraction, bool drain);
};

}  // namespace brindor::hud::surfaces
