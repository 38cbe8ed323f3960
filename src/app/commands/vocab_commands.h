#pragma once
// The vocabulary-learning commands: the suggestion queue and the read-outs of
// the user's words, snippets and corrections, and (rivozuv_settings_rows) the
// Rivozuv status, consent, profile, switch, invitation, packs and seedings.
// The bodies live in rivozuv_cloud/.
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"

namespace brindor::app::commands {

void add_vocab_commands(CommandTable& table, const Services& services);

}  // namespace brindor::app::commands
