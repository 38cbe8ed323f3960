/*
 * Answers permission requests from a script, calling the handler once per scripted answer.
 * Handlers run outside the mutex, so they can call back into this object. The answers do not
 * change the status.
 */
#include "platform/sim/sim_mic_permission.h"

#include "util/thread.h"

namespace brindor::platform::sim {

int SimMicPermission::status() {
  std::lock_guard lock(mu_);
  return status_;
}

void SimMicPermission::request(std::function<void(bool)> handler) {
  Script script;
  {
    std::lock_guard lock(mu_);
    ++requests_;
    script = script_;
    // Copied before the move below; each request replaces or drops the handler held earlier.
    held_ = script.keep_handler ? handler : nullptr;
  }
  auto run = [handler = std::move(handler), answers = script.answers] {
    for (bool answer : answers) handler(answer);
  };
  if (script.on_other_thread) {
    if (auto thread = util::spawn_named("sim-permission", std::move(run))) thread->detach();
  } else {
    run();
  }
}

void SimMicPermission::set_status(int status) {
  std::lock_guard lock(mu_);
  status_ = status;
}

void SimMicPermission::set_script(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

int SimMicPermission::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void SimMicPermission::answer_held(bool granted) {
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(mu_);
    // A copy, so the handler stays held and can be answered again.
    handler = held_;
  }
  if (handler) handler(granted);
}

}  // namespace brindor::platform::sim
