/*
 * Draws a random version 4 UUID and formats it with hyphens.
 */
#include "telemetry/identity.h"

#include "util/uuid.h"

namespace brindor::telemetry {

std::string random_uuid_v4() { return util::uuid_hyphenated(util::uuid_v4()); }

}  // namespace brindor::telemetry
