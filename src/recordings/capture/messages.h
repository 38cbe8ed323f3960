#pragma once
// What travels on a recording's message channel: the keeper's messages. The
// recorder's stop is the keeper's End; every input of the keeper travels
// under its own name.
#include "recordings/mic_keeper/messages.h"

namespace brindor::recordings::capture {

using Msg = mic_keeper::Msg;

}  // namespace brindor::recordings::capture
