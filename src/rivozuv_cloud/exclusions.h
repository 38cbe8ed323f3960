#pragma once
// The applications whose dictations the cloud run never reads: this
// application itself (every flavour) and the password managers.
//
// Matched by bundle identifier and by their Linux window classes.
#include <optional>
#include <span>
#include <string_view>

namespace brindor::rivozuv_cloud::exclusions {

// A pattern ending in "." matches every identifier that begins with it; any
// other matches one identifier exactly; both sides ASCII lower-cased.
struct ExcludedApp {
  std::string_view name;
  std::span<const std::string_view> patterns;
};

std::span<const ExcludedApp> excluded_apps();

// The dictation's target application (its bundle identifier, on Linux its window class).
bool rivozuv_skips(std::optional<std::string_view> target_app);

}  // namespace brindor::rivozuv_cloud::exclusions
