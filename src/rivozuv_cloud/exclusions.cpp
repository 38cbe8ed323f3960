/*
 * Decides from the target application's identifier alone whether a dictation is left out. The
 * identifier is trimmed and lower-cased, compared with this application's own and then with a
 * constant table of patterns, and the first match settles it.
 */
#include "rivozuv_cloud/exclusions.h"

#include <string>

#include "core/bundle.h"
#include "util/text.h"

namespace brindor::rivozuv_cloud::exclusions {

namespace {

// macOS bundle identifiers first, then the window classes the same managers
// have on Linux (their X11 WM_CLASS class, which the front application reports).
constexpr std::string_view k1Password[] = {"com.1password.", "com.agilebits.", "1password"};
constexpr std::string_view kBitwarden[] = {"com.bitwarden.desktop", "bitwarden"};
constexpr std::string_view kPasswords[] = {"com.apple.Passwords"};
constexpr std::string_view kKeychainAccess[] = {"com.apple.keychainaccess"};
constexpr std::string_view kKeePassXC[] = {"org.keepassxc.keepassxc", "keepassxc"};
constexpr std::string_view kDashlane[] = {"com.dashlane."};
constexpr std::string_view kEnpass[] = {"in.sinew.Enpass-Desktop", "enpass"};
constexpr std::string_view kProtonPass[] = {"me.proton.pass.", "proton pass"};
constexpr std::string_view kLastPass[] = {"com.lastpass."};
constexpr std::string_view kNordPass[] = {"com.nordsec.nordpass", "com.nordpass.", "nordpass"};
constexpr std::string_view kRoboForm[] = {"com.sibersystems."};
// Both forms are needed: the one without a final dot matches only that identifier, the one with it
// only longer ones.
constexpr std::string_view kStrongbox[] = {"com.markmcguill.strongbox", "com.markmcguill.strongbox."};
constexpr std::string_view kSecrets[] = {"com.outercorner.Secrets"};

// The spans point into the constant arrays above, so a new application needs both an array and an
// entry here. The names take no part in matching.
constexpr ExcludedApp kExcluded[] = {
    {"1Password", k1Password}, {"Bitwarden", kBitwarden}, {"Passwords", kPasswords},
    {"Keychain Access", kKeychainAccess}, {"KeePassXC", kKeePassXC}, {"Dashlane", kDashlane},
    {"Enpass", kEnpass}, {"Proton Pass", kProtonPass}, {"LastPass", kLastPass},
    {"NordPass", kNordPass}, {"RoboForm", kRoboForm}, {"Strongbox", kStrongbox},
    {"Secrets", kSecrets},
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; other bytes, including those of multi-byte UTF-8 characters, stay as
    // they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lowers the pattern only, so id must arrive lower-cased. "com.dashlane." matches "com.dashlane.x"
// but not "com.dashlane".
bool matches(const std::string& id, std::string_view pattern) {
  const std::string p = ascii_lower(pattern);
  return p.ends_with('.') ? id.starts_with(p) : id == p;
}

}  // namespace

std::span<const ExcludedApp> excluded_apps() { return kExcluded; }

bool rivozuv_skips(std::optional<std::string_view> target_app) {
  if (!target_app) return false;
  const auto trimmed = util::trim(*target_app);
  // A missing or blank identifier cannot be matched, so the dictation is not skipped.
  if (trimmed.empty()) return false;
  const std::string id = ascii_lower(trimmed);
  const std::string own = ascii_lower(core::bundle::kProductionId);
  // The added dot takes in identifiers below this application's own, but not one that merely
  // starts with the same letters.
  if (id == own || id.starts_with(own + ".")) return true;
  for (const auto& app : kExcluded) {
    for (auto pattern : app.patterns) {
      if (matches(id, pattern)) return true;
    }
  }
  return false;
}

}  // namespace brindor::rivozuv_cloud::exclusions
