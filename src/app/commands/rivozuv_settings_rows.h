#pragma once
// The vocabulary-learning rows around the cloud run: its status, consent and
// profile, the Rivozuv switch and invitation, the sidecar's vocabulary packs
// and the two one-time dictionary seedings. Part of the vocabulary topic.
#include <memory>
#include <string_view>

#include "app/commands/table.h"

namespace brindor::app::commands {

void add_rivozuv_settings_rows(CommandTable& table, const Services& services,
                               std::shared_ptr<const dictionary::route::Route> route, std::string_view topic);

}  // namespace brindor::app::commands
