#pragma once
// The data folder needs the bundle identifier, fixed once per process.
#include <string>

#include "core/bundle.h"
#include "core/paths.h"

namespace brindor::rivozuv_cloud::testing {

inline void init_paths_once() {
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
}

}  // namespace brindor::rivozuv_cloud::testing
