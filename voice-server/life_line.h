#pragma once
// The application's life line: the read end of a pipe whose write end only
// the application holds. It reaches end of file once the application is gone,
// however it ended (a SIGKILL included), and voice-server then stops as on
// SIGTERM, instead of holding its model's memory until the next launch
// reclaims the port.
namespace brindor::voice_server {

// Watches `fd` on a thread of its own ("voice-lifeline"); false when it is no
// pipe or the thread cannot start (the server then runs without a watch).
bool stop_when_application_ends(int fd);

}  // namespace brindor::voice_server
