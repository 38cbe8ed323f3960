#include "hud/twin_waiting.h"

namespace brindor::hud_twin {

std::atomic<uint8_t> TWIN_WAITING{kWaitingNone};

}  // namespace brindor::hud_twin
