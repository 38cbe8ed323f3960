/*
 * Decides which hotkey text is in force. A non-blank environment value comes first, then the saved
 * setting, then a default chosen from the hardware model. Both the setting and the default give
 * way to the double tap of Option when the keyboard tap cannot report Fn, whereas the environment
 * value is returned without that check.
 */
#include "hotkey/default_hotkey.h"

#include <mutex>

#include "core/config.h"
#include "core/secrets.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::hotkey {

namespace {
constexpr std::string_view kTarget = "brindor::hotkey::default_hotkey";
constexpr std::string_view kFnTapPutAside =
    "hotkey: saved hotkey {} cannot fire here (the keyboard tap never hears Fn); using {} (two Alt taps), the saved "
    "setting kept";

// White space as the settings see it, so a value they count as blank is blank here too.

std::string from_model(const platform::SystemFacts& facts) {
  auto model = facts.hardware_model();
  if (!model) return std::string(kOptionDouble);
  const auto id = std::string(util::trim(*model));
  if (auto known = default_hotkey_from_identifier(id)) return std::string(*known);
  util::log::warn(kTarget, "detected_default_hotkey: hw.model={} but system_profiler failed; falling back to {}", id,
                  kOptionDouble);
  return std::string(kOptionDouble);
}
}  // namespace

std::optional<std::string_view> default_hotkey_from_identifier(std::string_view model) {
  // Must come before the general "Mac" test below, which would match "MacBookPro18,3" too and
  // leave the question open.
  if (model.size() >= 7 && model.starts_with("MacBook")) return kFnTap;
  for (std::string_view desktop : {"Macmini", "iMac", "MacStudio", "MacPro"}) {
    if (model.starts_with(desktop)) return kOptionDouble;
  }
  // An identifier such as "Mac14,2" doesn't tell a laptop from a desktop, so the answer is none
  // and from_model warns and falls back. Anything without the "Mac" prefix gets the double tap
  // outright.
  if (model.starts_with("Mac")) return std::nullopt;
  return kOptionDouble;
}

std::string machine_default_hotkey(const platform::SystemFacts& facts, const platform::KeyboardTap& keys) {
  std::string hotkey = from_model(facts);
  // A Fn tap that the tap can never hear would leave a fresh install without a hotkey.
  if (hotkey == kFnTap && !keys.reports_fn()) return std::string(kOptionDouble);
  return hotkey;
}

const std::string& detected_default_hotkey(const platform::SystemFacts& facts, const platform::KeyboardTap& keys) {
  static std::once_flag once;
  static std::string detected;
  // The first call decides for the whole process: later calls get the stored text even if they
  // pass other facts or another keyboard tap.
  std::call_once(once, [&] { detected = machine_default_hotkey(facts, keys); });
  return detected;
}

std::string_view hotkey_the_tap_hears(std::string_view hotkey, const platform::KeyboardTap& keys) {
  if (util::trim(hotkey) == kFnTap && !keys.reports_fn()) return kOptionDouble;
  // The answer may be a view of the argument itself, so it is valid only as long as the caller's
  // text; configured_hotkey_string copies it at once.
  return hotkey;
}

std::string configured_hotkey_string(const platform::SystemFacts& facts, const platform::KeyboardTap& keys,
                                     FnTapNotice notice) {
  if (auto env = core::config::env_text("MERLOW_HOTKEY")) {
    auto t = std::string(util::trim(*env));
    if (!t.empty()) return t;
  }
  auto saved = std::string(util::trim(core::secrets::load().hotkeys.recording));
  if (saved.empty()) return detected_default_hotkey(facts, keys);
  auto heard = std::string(hotkey_the_tap_hears(saved, keys));
  // The two texts differ only when the Fn tap was replaced, since saved is already trimmed. The
  // caller's notice decides whether that is logged; the returned hotkey is the same either way.
  if (heard != saved && notice == FnTapNotice::Said) {
    util::log::warn(kTarget, kFnTapPutAside, saved, heard);
  }
  return heard;
}

}  // namespace brindor::hotkey
