/*
 * Drives a shell from the test thread while its loop runs on another, and turns events into short
 * texts that tests compare. The order is build(), start(), then requests with drain() or settle()
 * between them, and finally stop(), wait() or the destructor. Recorded events are shared by both
 * threads and guarded by a mutex, while the exit code crosses over through a future. Waits are
 * bounded, and a main thread that stays stuck ends the program.
 */
#include "shell_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include "support/time_scale.h"

namespace brindor::shell {
// gtest finds these printers by argument-dependent lookup, so they must stay in the namespace of
// Payload.
void PrintTo(const Payload& payload, std::ostream* out) { *out << payload.text(); }
void PrintTo(const InvokeReply& reply, std::ostream* out) {
  if (reply) {
    *out << "resolved " << reply->text();
  } else {
    *out << "rejected " << reply.error().text();
  }
}
}  // namespace brindor::shell

namespace brindor::shell::test {

namespace {
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// How long the shell's main thread may take to reach a posted job or to end.
const auto kMainThreadLimit = brindor::testing::scaled(std::chrono::seconds(120));

// A job that never returns keeps the main thread, and what it holds cannot be
// freed under it: the test fails with the reason and the program ends.
[[noreturn]] void main_thread_stuck(std::string_view what) {
  const std::string reason = fmt::format(
      "the shell's main thread did not {} within {} s; the test program ends here, as that thread cannot be taken back",
      what, kMainThreadLimit.count());
  ADD_FAILURE() << reason;
  std::fprintf(stderr, "%s\n", reason.c_str());
  // _Exit neither flushes streams nor runs destructors, so pending output has to be pushed out
  // first.
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}
}  // namespace

std::string describe(const RunEvent& event) {
  // A run event type without a matching lambda fails to compile here.
  return std::visit(Overloaded{
                        [](const ExitRequested& e) { return "exit_requested " + std::to_string(e.code); },
                        [](const Exit& e) { return "exit " + std::to_string(e.code); },
                        [](const Reopen& e) { return std::string(e.has_visible_windows ? "reopen visible" : "reopen hidden"); },
                    },
                    event);
}

std::string describe(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::Created: return "created";
    case WindowEvent::Kind::Focused: return event.focused ? "focused" : "unfocused";
    case WindowEvent::Kind::CloseRequested: return "close_requested";
    case WindowEvent::Kind::Destroyed: return "destroyed";
  }
  return "?";
}

RunningShell::~RunningShell() {
  // Ending the loop from outside cannot be refused by a test's handler.
  if (main_.joinable() && !result_) {
    loop.quit(0);
    wait();
  }
  // Done by hand so that the app goes while every other member, such as the event lock, still
  // exists.
  app.reset();
}

void RunningShell::build(Builder& builder, BuildContext context) {
  auto built = builder.build(std::move(context), loop, front);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  app.emplace(std::move(*built));
}

void RunningShell::start(std::function<void(AppHandle, const RunEvent&)> on_event) {
  std::promise<int> done;
  code_ = done.get_future();
  main_ = std::thread([this, on_event = std::move(on_event), done = std::move(done)]() mutable {
    int code = app->run([this, on_event](AppHandle handle, const RunEvent& event) {
      {
        // The lock covers only the recording, so a handler may call run_events() without
        // deadlocking.
        std::lock_guard lock(mu_);
        run_events_.push_back(describe(event));
      }
      if (on_event) on_event(handle, event);
    });
    done.set_value(code);
  });
}

void RunningShell::drain() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  // A false answer means the loop takes no more jobs, so there is nothing to wait for. The promise
  // is shared because a closure that owned it directly could not be copied.
  if (!handle().run_on_main_thread([reached] { reached->set_value(); })) return;
  if (done.wait_for(kMainThreadLimit) != std::future_status::ready) main_thread_stuck("reach a job posted to it");
}

void RunningShell::settle() {
  // For a close, the first round runs the request, the second its destroy and the third the
  // destroyed event.
  for (int i = 0; i < 3; ++i) drain();
}

int RunningShell::stop(int code) {
  handle().exit(code);
  return wait();
}

int RunningShell::wait() {
  // A future gives its value once and a thread joins once, so the code is kept for later calls.
  if (result_) return *result_;
  if (code_.wait_for(kMainThreadLimit) != std::future_status::ready) main_thread_stuck("return from its run");
  result_ = code_.get();
  main_.join();
  return *result_;
}

std::vector<std::string> RunningShell::run_events() const {
  std::lock_guard lock(mu_);
  return run_events_;
}

void WindowEventLog::add(const std::string& label, const WindowEvent& event) {
  std::lock_guard lock(mu);
  items.push_back(label + ": " + describe(event));
}

std::vector<std::string> WindowEventLog::entries() const {
  std::lock_guard lock(mu);
  return items;
}

}  // namespace brindor::shell::test
