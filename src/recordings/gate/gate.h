#pragma once
// Meetings exist only in developer builds: every meeting command and meeting
// start-up step passes this gate first and answers its error unchanged.
#include <expected>
#include <string_view>

#include "core/paths.h"
#include "recordings/model/errors.h"

namespace brindor::recordings::gate {

// Success in a developer build, else dev_only / "dev_only".
std::expected<void, model::RecError> require(std::string_view bundle_id = paths::bundle_id());
// The same test, for callers that read better with the word.
std::expected<void, model::RecError> require_dev(std::string_view bundle_id = paths::bundle_id());

}  // namespace brindor::recordings::gate
