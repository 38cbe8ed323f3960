#pragma once
// The model registry compiled into the program (generated at build time from
// the shipped speech model's files); the sidecar carries the same text.
#include <string_view>

namespace brindor::models {

std::string_view registry_text();

}  // namespace brindor::models
