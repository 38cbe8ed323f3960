#pragma once
// Keeps the application responsive while it waits for the hotkey: on systems
// that throttle idle applications it holds an activity assertion for the
// rest of the run (idle and system sleep stay allowed). Call once, from the
// main thread.
namespace brindor::platform {

class LatencyActivity {
 public:
  virtual ~LatencyActivity() = default;
  virtual void hold() = 0;
};

}  // namespace brindor::platform
