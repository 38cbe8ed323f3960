/*
 * Gives each button role its colours and builds the items a layout is made of, setting just the
 * fields a kind uses and leaving the others at their defaults.
 */
#include "hud/surface_items.h"

namespace brindor::hud::surfaces {

// The label colour returned here replaces the one in the text style when `button` draws. Quiet has
// face and border at alpha 0, so its label alone is visible; Primary's border equals its face.
RoleLook role_look(ButtonRole role) {
  constexpr platform::Rgb kFace{0x30, 0x30, 0x30};
  constexpr platform::Rgb kBlue{0x00, 0x6b, 0xe9};
  switch (role) {
    case ButtonRole::Primary:
      return {{kBlue, 1}, {kBlue, 1}, styles::kWhite};
    case ButtonRole::Quiet:
      return {{{0, 0, 0}, 0}, {{0, 0, 0}, 0}, styles::kMuted};
    case ButtonRole::Soft:
      return {{kFace, 1}, {styles::kWhite, 0.26}, styles::kBright};
    // Plain shares the return after the switch, which also answers a value outside the enum.
    case ButtonRole::Plain:
      break;
  }
  return {{kFace, 1}, {styles::kWhite, 0.3}, styles::kBright};
}

Item Item::text(std::string_view name, Para para, Rect rect) {
  Item item;
  item.kind = Kind::Text;
  item.name = name;
  item.para = std::move(para);
  item.rect = rect;
  return item;
}

Item Item::label(std::string_view name, Para para, platform::Face face, Rect rect) {
  Item item;
  item.kind = Kind::Label;
  item.name = name;
  item.para = std::move(para);
  item.face = face;
  item.rect = rect;
  return item;
}

Item Item::button_face(Rect rect, double radius, ButtonId id, ButtonRole role) {
  Item item;
  item.kind = Kind::ButtonFace;
  item.rect = rect;
  item.radius = radius;
  item.id = id;
  item.role = role;
  return item;
}

Item Item::warning_icon(Rect rect) {
  Item item;
  item.kind = Kind::WarningIcon;
  item.rect = rect;
  return item;
}

Item Item::bar(Rect rect, double fraction, bool drain) {
  Item item;
  item.kind = Kind::Bar;
  item.rect = rect;
  item.fraction = fraction;
  item.drain = drain;
  return item;
}

}  // namespace brindor::hud::surfaces
