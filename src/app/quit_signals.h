#pragma once
// The quit signals 15, 2 and 1. They are blocked in every thread from the
// start (so no thread dies of them) and taken by one listener thread.
#include <functional>

namespace brindor::quit_signals {

// Call on the main thread before any other thread starts.
void block_quit_signals();

// Starts the listener; on_signal runs on the listener's thread for the first signal.
void start_listener(std::function<void(int signal)> on_signal);

}  // namespace brindor::quit_signals
