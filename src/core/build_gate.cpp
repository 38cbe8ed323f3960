/*
 * Decides from a bundle identifier what a build may do: use developer features, or open on a
 * requested tab, section and window size. The audit requests pass through one allow-list check,
 * and a value that fails it yields nothing rather than an error.
 */
#include "core/build_gate.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"

namespace brindor::core::build_gate {

namespace {

constexpr std::array<std::string_view, 8> kAuditTabs = {"home", "help", "stats", "models",
                                                         "report", "snippets", "settings", "dictionary"};
constexpr std::array<std::string_view, 13> kAuditSections = {
    "model", "usage", "about", "sounds", "storage", "general", "privacy",
    "rivozuv", "controls", "advanced", "shortcuts", "appearance", "microphone"};

bool is_audit_build(std::string_view id) { return id == core::bundle::kAuditId; }

// The match is exact and case-sensitive: in the audit build "stats" is accepted, while "Stats" and
// an empty value are not. The result is an owned copy, so it does not depend on the caller's text
// staying alive.
template <size_t N>
std::optional<std::string> accepted(std::string_view id, std::optional<std::string_view> value,
                                    const std::array<std::string_view, N>& allowed) {
  if (!is_audit_build(id) || !value) return std::nullopt;
  if (std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) return std::nullopt;
  return std::string(*value);
}

}  // namespace

bool is_dev_build(std::string_view id) { return id.size() >= 4 && id.ends_with(".dev"); }
bool is_dev_build() { return is_dev_build(core::paths::bundle_id()); }

// Asks about the running process, so the bundle identifier must be set up before the first call.
std::expected<void, std::string> require_dev_build(std::string_view feature) {
  if (is_dev_build()) return {};
  return std::unexpected(fmt::format("{} is only available in Brindor Dev.", feature));
}

std::optional<std::string> ui_audit_tab(std::string_view id, std::optional<std::string_view> value) {
  return accepted(id, value, kAuditTabs);
}

std::optional<std::string> ui_audit_section(std::string_view id, std::optional<std::string_view> value) {
  return accepted(id, value, kAuditSections);
}

// Other values such as "true" or "01", and an unset one, give the large window, as does any
// identifier but the audit one.
WindowSize manage_window_size(std::string_view id, std::optional<std::string_view> compact) {
  if (is_audit_build(id) && compact == "1") return {1110, 640};
  return {1350, 845};
}

}  // namespace brindor::core::build_gate
