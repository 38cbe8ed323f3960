/*
 * Turns quit signals into one ordinary callback on a dedicated thread. The signals must be blocked
 * before that thread and others start, since new threads inherit the mask and sigwait needs them
 * blocked.
 */
#include "app/quit_signals.h"

#include <csignal>
#include <pthread.h>

#include "util/fatal.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::quit_signals {

namespace {
sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void block_quit_signals() {
  sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_listener(std::function<void(int)> on_signal, const Spawn& spawn) {
  auto body = [on_signal = std::move(on_signal)] {
    sigset_t set = quit_set();
    int sig = 0;
    // sigwait returns an error number, so a nonzero result means no signal was taken and the wait
    // is repeated.
    while (sigwait(&set, &sig) != 0) {
    }
    // The first signal wins; the listener ends with it.
    on_signal(sig);
  };
  auto t = spawn ? spawn("quit-signals", std::move(body)) : util::spawn_named("quit-signals", std::move(body));
  if (!t) {
    util::log::warn("brindor::quit_signals",
                    "quit: could not listen for quit signals ({}); a SIGTERM will orphan the sidecar", t.error().message);
    // Without a listener a blocked signal would stay pending for ever, so this thread takes them
    // again with their usual effect.
    sigset_t set = quit_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  t->detach();
}

}  // namespace brindor::quit_signals
