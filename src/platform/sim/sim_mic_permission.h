#pragma once
// A scripted permission: the status a test sets, and a request whose handler
// is called as the script says: with each given answer in turn (none, one or
// more calls), on the caller's thread or on a thread of its own. Handlers
// kept uncalled stay alive until the next request or reset.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/mic_permission.h"

namespace brindor::platform::sim {

class SimMicPermission final : public MicPermission {
 public:
  struct Script {
    std::vector<bool> answers{true};  // one handler call per answer
    bool on_other_thread = false;
    bool keep_handler = false;  // with no answers: hold the handler instead of dropping it
  };

  int status() override;
  void request(std::function<void(bool)> handler) override;

  void set_status(int status);
  void set_script(Script script);
  int requests() const;
  // Calls the held handler (keep_handler) with this answer.
  void answer_held(bool granted);

 private:
  mutable std::mutex mu_;
  int status_ = 3;
  Script script_;
  int requests_ = 0;
  std::function<void(bool)> held_;
};

}  // namespace brindor::platform::sim
