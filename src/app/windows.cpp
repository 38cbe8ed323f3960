/*
 * Opens and raises the manage, settings and setup windows. open_manage sorts a tab name into the
 * manage or the settings path; each path looks its window up by label, then raises it and sends an
 * event, or builds it with the same choice written into its address. open_brindor picks between
 * setup and manage from the caller's facts and from what is visible now. Build errors are returned
 * as text, except in show_terms_reprompt, which has no result and logs them.
 */
#include "app/windows.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "core/build_gate.h"
#include "util/log.h"

namespace brindor::app::windows {

namespace {
constexpr std::string_view kTarget = "brindor::app::windows";
constexpr std::string_view kAuditTabVariable = "BRINDOR_UI_AUDIT_TAB";
constexpr std::string_view kAuditSectionVariable = "BRINDOR_UI_AUDIT_SECTION";
constexpr std::string_view kAuditCompactVariable = "BRINDOR_UI_AUDIT_COMPACT";

constexpr std::string_view kSettingsTab = "settings";
constexpr std::string_view kMicrophoneTab = "microphone";
constexpr std::string_view kMicrophonePane = "sound.microphone";
constexpr std::string_view kSettingsPrefix = "settings:";
constexpr std::string_view kDefaultPane = "general";
constexpr std::string_view kHomeTab = "home";

constexpr std::string_view kManageTitle = "Brindor";
constexpr std::string_view kSettingsTitle = "Brindor settings";
constexpr std::string_view kSetupTitle = "Brindor setup";
constexpr shell::Size kManageMinimum{1110, 640};
constexpr shell::Size kSettingsSize{880, 728};
// The smallest and largest width are both 880, so only the height can grow, from 728 up.
constexpr shell::Size kSettingsMaximum{880, 100000};
constexpr shell::Size kSetupSize{540, 680};
constexpr shell::Position kButtonInset{14, 20};

// pane() matches these names exactly. The list also keeps what goes into the settings address to
// names that need no percent-encoding.
constexpr std::array<std::string_view, 10> kPanes = {"general", "shortcuts", "appearance", "sound", "privacy",
                                                      "rivozuv", "advanced",  "trash",      "about", "sound.microphone"};

// The view points into the process environment and is good only while that variable is unchanged.
// A variable set to nothing gives an empty view, not none.
std::optional<std::string_view> environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// A query value as the page's URLSearchParams reads it back: letters, digits
// and "-._~:" stay, every other byte is percent-encoded, so a tab cannot add
// parameters of its own.
std::string query_value(std::string_view text) {
  std::string out;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127. As an example, "a&b" becomes "a%26b".
  for (unsigned char c : text) {
    const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The section is appended with "&", so the address must already carry a query.
std::string with_section(std::string address, const std::optional<std::string>& section) {
  if (section) address += "&auditSection=" + query_value(*section);
  return address;
}

// The web content runs under a transparent title bar; the pages draw their own drag strip.
void overlay_title_bar(shell::WindowConfig& config) {
  config.title_bar = shell::TitleBarStyle::Overlay;
  config.hidden_title = true;
  config.traffic_light_position = kButtonInset;
}

void bring_forward(const shell::Window& window) {
  (void)window.show();
  (void)window.focus();
}

// Builds the manage window hidden and raises it only once creation succeeded. The tab may be any
// text, as it is encoded on its way into the address: "a b" is sent as tab=a%20b.
std::expected<void, std::string> build_manage(const shell::AppHandle& app, std::string_view tab) {
  const auto& bundle_id = app.context().bundle_identifier;
  const auto size = core::build_gate::manage_window_size(bundle_id, environment(kAuditCompactVariable));
  shell::WindowConfig config;
  config.label = std::string(kManageLabel);
  config.title = std::string(kManageTitle);
  config.url = with_section("index.html?window=manage&tab=" + query_value(tab), audit_section(bundle_id));
  config.size = {size.width, size.height};
  config.min_size = kManageMinimum;
  config.visible = false;
  overlay_title_bar(config);
  auto window = app.create_window(std::move(config));
  if (!window) return std::unexpected(fmt::format("build manage window: {}", window.error().message));
  bring_forward(*window);
  return {};
}

// The settings window's part of the routing: none for a manage tab.
struct SettingsRoute {
  std::optional<std::string> pane;
};
// There are three outcomes: nullopt for a manage tab, a route without a pane for plain "settings",
// and a route with a pane. An unknown pane falls back to the default, so "settings:sound" gives
// "sound" but "settings:nope" gives "general".
std::optional<SettingsRoute> settings_route(std::string_view tab) {
  if (tab == kSettingsTab) return SettingsRoute{};
  if (tab == kMicrophoneTab) return SettingsRoute{std::string(kMicrophonePane)};
  if (!tab.starts_with(kSettingsPrefix)) return std::nullopt;
  auto pane = settings_window::pane(tab.substr(kSettingsPrefix.size()));
  return SettingsRoute{pane.value_or(std::string(kDefaultPane))};
}

std::expected<void, std::string> open_manage_tab(const shell::AppHandle& app, std::string_view tab) {
  auto window = app.window(kManageLabel);
  if (!window) return build_manage(app, tab);
  bring_forward(*window);
  (void)window->emit(kSwitchTabEvent, std::string(tab));
  return {};
}
}  // namespace

std::optional<std::string> audit_tab(std::string_view bundle_id) {
  return core::build_gate::ui_audit_tab(bundle_id, environment(kAuditTabVariable));
}

std::optional<std::string> audit_section(std::string_view bundle_id) {
  return core::build_gate::ui_audit_section(bundle_id, environment(kAuditSectionVariable));
}

std::expected<void, std::string> open_manage(const shell::AppHandle& app, std::string_view tab) {
  auto route = settings_route(tab);
  if (!route) return open_manage_tab(app, tab);
  // The pane is lent as a view into route, so route has to live until open returns.
  return settings_window::open(app, route->pane, audit_section(app.context().bundle_identifier));
}

namespace settings_window {

std::optional<std::string> pane(std::string_view name) {
  if (std::find(kPanes.begin(), kPanes.end(), name) == kPanes.end()) return std::nullopt;
  return std::string(name);
}

std::expected<void, std::string> open(const shell::AppHandle& app, std::optional<std::string_view> requested,
                                      const std::optional<std::string>& audit_section) {
  // An unknown pane counts as no pane: an open window stays where it is and a new one starts on
  // the default. open_manage has already replaced unknown names by then, so this matters to direct
  // callers.
  const std::optional<std::string> normal = requested ? pane(*requested) : std::nullopt;
  if (auto window = app.window(kSettingsLabel)) {
    (void)window->unminimize();
    bring_forward(*window);
    if (normal) (void)window->emit(kSettingsPaneEvent, *normal);
    return {};
  }
  shell::WindowConfig config;
  config.label = std::string(kSettingsLabel);
  config.title = std::string(kSettingsTitle);
  config.url = with_section(fmt::format("index.html?window={}&pane={}", kSettingsLabel,
                                        normal ? std::string_view(*normal) : kDefaultPane),
                            audit_section);
  config.size = kSettingsSize;
  config.min_size = kSettingsSize;
  config.max_size = kSettingsMaximum;
  config.visible = false;  // the page shows it once it has its size
  overlay_title_bar(config);
  auto window = app.create_window(std::move(config));
  if (!window) return std::unexpected(fmt::format("build settings window: {}", window.error().message));
  return {};
}

}  // namespace settings_window

// The window is still hidden on return; the callers below raise it with bring_forward.
std::expected<shell::Window, std::string> build_setup_window(const shell::AppHandle& app, std::string address) {
  shell::WindowConfig config;
  config.label = std::string(kSetupLabel);
  config.title = std::string(kSetupTitle);
  config.url = std::move(address);
  config.size = kSetupSize;
  config.visible = false;
  auto window = app.create_window(std::move(config));
  if (!window) return std::unexpected(window.error().message);
  return *window;
}

std::expected<void, std::string> open_brindor(const shell::AppHandle& app, const OpenFacts& facts) {
  auto setup = app.window(kSetupLabel);
  // A failed visibility query counts as not visible, so it cannot by itself send the user to
  // setup.
  const bool setup_visible = setup && setup->is_visible().value_or(false);
  if (facts.setup_complete && facts.terms_current && !setup_visible) {
    auto manage = app.window(kManageLabel);
    // A visible manage window is only raised and keeps its tab. A hidden or missing one goes
    // through open_manage with the audit tab or "home", so the tab is selected again.
    if (manage && manage->is_visible().value_or(false)) {
      bring_forward(*manage);
      return {};
    }
    return open_manage(app, audit_tab(app.context().bundle_identifier).value_or(std::string(kHomeTab)));
  }
  // A setup window that exists but is hidden is reused; only a missing one is built.
  if (!setup) {
    auto built = build_setup_window(app, std::string(kSetupAddress));
    if (!built) return std::unexpected(fmt::format("rebuild setup window: {}", built.error()));
    setup = *built;
  }
  bring_forward(*setup);
  return {};
}

// A new window learns of the reset from its address, so the event is sent only to one that was
// already open.
std::expected<void, std::string> show_setup_after_reset(const shell::AppHandle& app) {
  if (auto setup = app.window(kSetupLabel)) {
    bring_forward(*setup);
    (void)app.emit_to(kSetupLabel, kShowSetupEvent);
    return {};
  }
  auto built = build_setup_window(app, std::string(kSetupResetAddress));
  if (!built) return std::unexpected(fmt::format("rebuild setup window: {}", built.error()));
  bring_forward(*built);
  return {};
}

void show_terms_reprompt(const shell::AppHandle& app) {
  auto setup = app.window(kSetupLabel);
  if (!setup) {
    auto built = build_setup_window(app, std::string(kSetupAddress));
    if (!built) {
      util::log::error(kTarget, "terms re-prompt: rebuild setup window: {}", built.error());
      return;
    }
    setup = *built;
  }
  bring_forward(*setup);
}

}  // namespace brindor::app::windows
