#pragma once
// Which front end shows the shell's windows: the desktop module's GTK windows
// with web views when its facilities opened the display, else the in-process
// records of a headless run.
//
// WebDriver may drive the views only in developer and audit builds, and only
// when BRINDOR_WEBDRIVER is "1" (WebKitWebDriver then finds the views through
// the inspector address it gives the process in WEBKIT_INSPECTOR_SERVER).
// The web inspector exists in developer and audit builds only.
//
// WebDriver is switched on with BRINDOR_WEBDRIVER=1.
#include <memory>
#include <string_view>

#include "core/config.h"
#include "platform/platform.h"
#include "shell/desktop_module.h"
#include "shell/front_end.h"

namespace brindor::app::startup {

inline constexpr std::string_view kWebDriverVariable = "BRINDOR_WEBDRIVER";

// Whether automation is allowed for this flavour and this value of the variable (null when unset).
bool automation_allowed(core::config::Flavour flavour, const char* variable);

std::unique_ptr<shell::FrontEnd> choose_front_end(platform::Platform& platform, shell::DesktopModule* desktop = nullptr);

}  // namespace brindor::app::startup
