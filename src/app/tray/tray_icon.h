#pragma once
// The status item's icon: a monochrome 32 x 32 PNG carried in the program,
// drawn as a template the desktop may tint.
#include <string_view>

namespace brindor::app::tray::icon {

std::string_view png();
// The microphone as a symbolic SVG, for panels that colour their icons.
std::string_view symbolic_svg();

}  // namespace brindor::app::tray::icon
