#pragma once
// The HUD's waiting mark: what the record pill shows while the microphone has
// given no sound yet. Written by the microphone cues, read by the pill; one
// byte, the last writer wins.
#include <atomic>
#include <cstdint>

namespace brindor::hud::twin_waiting {

inline constexpr uint8_t kWaitingNone = 0;
inline constexpr uint8_t kWaitingWireless = 1;  // a wireless device is connecting
inline constexpr uint8_t kWaitingNoSound = 2;   // a built-in or other device gave no sound yet
inline constexpr uint8_t kWaitingDimBars = 3;   // either, shown as dimmed bars

extern std::atomic<uint8_t> TWIN_WAITING;

// The microphone's level for the native pill, 0 to 1, as a float's bits;
// written by the take's level forwarder, read by the pill's tick.
extern std::atomic<uint32_t> TWIN_LEVEL_BITS;
// Clamped to [0, 1]; anything not finite stores 0.
void store_level(float level);
float load_level();

}  // namespace brindor::hud::twin_waiting
