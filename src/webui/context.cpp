/*
 * Builds the fixed description of the application that the shell starts from: its identity,
 * version, windows, development server, icons and update source. The values are constants in the
 * code, except the bundle id, which the caller passes in, and the version, which the build may
 * define. Version and server address are kept as text and go through strict parsers, so a
 * malformed one stops the start with an exception.
 */
#include "webui/context.h"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "core/bundle.h"

#ifndef BRINDOR_VERSION_TEXT
// Stands in when the build defines no version. Any replacement must be three plain numbers, or
// generate_context throws.
#define BRINDOR_VERSION_TEXT "0.0.0"
#endif

namespace brindor::webui {

namespace {

constexpr std::string_view kVersionText = BRINDOR_VERSION_TEXT;
// The package description is the bundle configuration's own text.
constexpr std::string_view kPackageDescription = "Brindor, press-to-toggle dictation for macOS";
constexpr std::string_view kPackageName = "tern-deck-client";
constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kUpdateEndpoint = "https://downloads.brindor.io/brindor/latest.json";
// Base64 of the two-line public-key file that update archives are signed with.
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNERFREQ3RUY5MEIwQTlDOQpSV1RKcWJDUTc5ZnRUUVlvdW9wRnczTHlRUj"
    "ZLNWw2WHdoYkJIcm1uVFk4V21IU3ZNT3dJVkQreAo=";

}  // namespace

std::string_view version_text() { return kVersionText; }

namespace {

// Accepts plain decimal digits only. "0" passes, but "01", "+1", "12a", an empty text and anything
// above 4294967295 give nullopt, because the whole text must be consumed and fit 32 bits.
std::optional<uint32_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The label must match a row of the window grants in capabilities.cpp, since calls from the
// window's page are checked against it.
shell::WindowConfig hud_window() {
  shell::WindowConfig w;
  w.label = "hud";
  w.title = "Brindor";
  w.url = "index.html";
  w.size = {56, 14};
  w.center = true;
  w.resizable = false;
  w.focus = false;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.panel = true;
  w.accept_first_mouse = true;
  w.shadow = false;
  w.background_throttling = false;
  return w;
}

shell::WindowConfig setup_window() {
  shell::WindowConfig w;
  w.label = "setup";
  w.title = "Brindor setup";
  // The query is dropped when the asset is looked up, so this loads the same index.html as the
  // other windows; only the page sees which window was asked for.
  w.url = "index.html?window=setup";
  w.size = {540, 680};
  w.center = true;
  w.resizable = true;
  w.focus = true;
  w.visible = false;
  return w;
}

// Like the setup window it starts hidden, but it is undecorated, transparent, kept on top and does
// not take focus.
shell::WindowConfig updater_window() {
  shell::WindowConfig w;
  w.label = "updater";
  w.title = "Brindor update";
  w.url = "index.html?window=updater";
  w.size = {380, 64};
  w.center = false;
  w.resizable = false;
  w.focus = false;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.shadow = false;
  w.background_throttling = false;
  return w;
}

}  // namespace

// Gives back exactly the text parse_version accepted, since leading zeros are refused there.
std::string Version::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return v;
}

std::optional<DevServer> parse_dev_server(std::string_view text) {
  constexpr std::string_view kSep = "://";
  const size_t sep = text.find(kSep);
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  DevServer server{std::string(text.substr(0, sep)), {}, 0, "/"};
  std::string_view rest = text.substr(sep + kSep.size());
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) server.path = std::string(rest.substr(slash));
  std::string_view authority = rest.substr(0, slash);
  // The last colon separates the port, so a host that itself contains colons stays whole.
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  server.host = std::string(authority.substr(0, colon));
  auto port = parse_number(authority.substr(colon + 1));
  // The range check must precede the cast below, which would otherwise wrap 65536 to 0.
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  server.port = static_cast<uint16_t>(*port);
  return server;
}

std::vector<shell::WindowConfig> declared_windows() { return {hud_window(), setup_window(), updater_window()}; }

// Both texts are parsed before the context is filled, so a failure throws without a half-built
// result.
EmbeddedContext generate_context(std::string bundle_id) {
  auto version = parse_version(kVersionText);
  if (!version) throw std::runtime_error(fmt::format("invalid version \"{}\"", kVersionText));
  auto dev_server = parse_dev_server(kDevServerUrl);
  if (!dev_server) throw std::runtime_error(fmt::format("invalid development server \"{}\"", kDevServerUrl));
  EmbeddedContext c;
  c.bundle_id = std::move(bundle_id);
  c.product_name = std::string(core::bundle::kProductName);
  c.version = *version;
  c.package_description = std::string(kPackageDescription);
  c.package_name = std::string(kPackageName);
  c.windows = declared_windows();
  c.dev_server = std::move(*dev_server);
  c.frontend_dist = std::string(kFrontendDist);
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
             "icons/icon.icns", "icons/icon.ico",    "icons/Brindor.icon"};
  c.updater = shell::UpdaterPluginConfig{{std::string(kUpdateEndpoint)}, std::string(kUpdatePubkey)};
  return c;
}

}  // namespace brindor::webui
