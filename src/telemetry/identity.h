#pragma once
// Random identifiers of the statistics: the install id and the one-off id of an anonymous event.
#include <string>

namespace brindor::telemetry {

// A random UUID v4, lower case and hyphenated.
std::string random_uuid_v4();

}  // namespace brindor::telemetry
