#pragma once
// The bundle identifiers are build settings. The flavour of a build follows
// from its identifier alone (see config.h).
#include <string_view>

namespace brindor::core::bundle {

inline constexpr std::string_view kProductionId = "io.brindor";
inline constexpr std::string_view kDeveloperId = "io.brindor.dev";
inline constexpr std::string_view kAuditId = "io.brindor.audit";
// The identifier of earlier releases, whose folders are moved into place.
inline constexpr std::string_view kFormerProductionId = "com.brindorapp.brindor";

inline constexpr std::string_view kProductName = "Brindor";

}  // namespace brindor::core::bundle
