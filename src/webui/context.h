#pragma once
// The application context compiled into the program: bundle identifier,
// product name and version (the windows, capabilities and pages join later).
#include <cstdint>
#include <string>

namespace brindor::webui {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  std::string text() const;  // "major.minor.patch"
};

struct EmbeddedContext {
  std::string bundle_id;
  std::string product_name;
  Version version;
};

// Builds the context for this executable's bundle identifier. Throws when the
// embedded configuration cannot be read (start-up turns that into exit 101).
EmbeddedContext generate_context(std::string bundle_id);

}  // namespace brindor::webui
