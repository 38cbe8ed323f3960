#include "webui/context.h"

#include <fmt/format.h>

#include "core/bundle.h"

#ifndef BRINDOR_VERSION_MAJOR
#define BRINDOR_VERSION_MAJOR 0
#define BRINDOR_VERSION_MINOR 0
#define BRINDOR_VERSION_PATCH 0
#endif

namespace brindor::webui {

std::string Version::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

EmbeddedContext generate_context(std::string bundle_id) {
  return EmbeddedContext{std::move(bundle_id), std::string(bundle::kProductName),
                         Version{BRINDOR_VERSION_MAJOR, BRINDOR_VERSION_MINOR, BRINDOR_VERSION_PATCH}};
}

}  // namespace brindor::webui
