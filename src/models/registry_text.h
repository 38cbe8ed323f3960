#pragma once
// The model registry compiled into the program (generated at build time from
// the shipped speech model's files); the sidecar carries the same text.
//
// gen_registry.py writes it over the system's speech model folder (models::registry_text()); the build also
// stages that folder as the shipped copy in <build>/share/brindor/models/<key>, found from /proc/self/exe.
#include <string_view>

namespace brindor::models {

std::string_view registry_text();

}  // namespace brindor::models
