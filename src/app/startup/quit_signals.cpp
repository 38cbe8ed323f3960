#include "app/startup/quit_signals.h"

#include <csignal>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include "util/fatal.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::app::startup::quit_signals {

namespace {
sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}
// Runs only in a thread that never blocked the quit signals: one that a
// shared library started while it was loaded, before main (WebKit's
// allocator starts one). That thread blocks them from now on (the mask the
// handler returns to) and sends the signal on to the process, where the
// listener takes it.
void hand_over(int signal, siginfo_t*, void* context) {
  sigset_t set = quit_set();
  auto* interrupted = static_cast<ucontext_t*>(context);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigismember(&set, s)) sigaddset(&interrupted->uc_sigmask, s);
  }
  ::kill(::getpid(), signal);
}

void set_disposition(void (*action)(int, siginfo_t*, void*)) {
  struct sigaction how {};
  if (action) {
    how.sa_sigaction = action;
    how.sa_flags = SA_SIGINFO | SA_RESTART;
  } else {
    how.sa_handler = SIG_DFL;
  }
  sigemptyset(&how.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &how, nullptr);
}
}  // namespace

void block_quit_signals() {
  sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  set_disposition(hand_over);
}

void start_listener(std::function<void(int)> on_signal, const Spawn& spawn) {
  auto body = [on_signal = std::move(on_signal)] {
    sigset_t set = quit_set();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // The first signal wins; the listener ends with it.
    on_signal(sig);
  };
  auto t = spawn ? spawn("quit-signals", std::move(body)) : util::spawn_named("quit-signals", std::move(body));
  if (!t) {
    util::log::warn("brindor::quit_signals",
                    "quit: could not listen for quit signals ({}); a SIGTERM will orphan the sidecar", t.error().message);
    set_disposition(nullptr);
    sigset_t set = quit_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  t->detach();
}

}  // namespace brindor::app::startup::quit_signals
