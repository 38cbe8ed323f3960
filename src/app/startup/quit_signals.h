#pragma once
// The quit signals 15, 2 and 1. They are blocked in every thread from the
// start (so no thread dies of them) and taken by one listener thread. A
// thread that a library started before main, with them unblocked, hands a
// quit signal on to the listener instead of ending the process.
#include <expected>
#include <functional>
#include <string>

#include "util/thread.h"

namespace brindor::app::startup::quit_signals {

// Call on the main thread before any other thread starts.
void block_quit_signals();

// How the listener's thread is started; tests stand in for util::spawn_named.
using Spawn = std::function<std::expected<util::JoinHandle, util::SpawnError>(std::string name,
                                                                                std::function<void()> body)>;

// Starts the listener; on_signal runs on the listener's thread for the first
// signal. When the listener cannot start, the signals are unblocked again on
// the calling thread, so a quit signal ends the process the system's way
// instead of waiting, blocked, for a listener that never came.
void start_listener(std::function<void(int signal)> on_signal, const Spawn& spawn = {});

}  // namespace brindor::app::startup::quit_signals
