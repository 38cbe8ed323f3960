/*
 * Runs a callable on a new pthread and hands back a movable handle that joins or detaches it. The
 * body and its name travel in a heap block that the new thread frees, while a shared flag outlives
 * that block and tells join whether the body threw. The started_ flag marks the handle that still
 * owes a join or detach.
 */
#include "util/thread.h"

#include <cstring>
#include <pthread.h>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::util {

namespace {

constexpr std::string_view kTarget = "brindor::util::thread";

struct Start {
  std::string name;
  std::function<void()> body;
  std::shared_ptr<bool> panicked;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux refuses a longer name instead of cutting it: the limit is 16 bytes with the closing NUL.
  std::string short_name = start->name.substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
  try {
    start->body();
  } catch (const std::exception& e) {
    *start->panicked = true;
    log::error(kTarget, "thread {} ended with an exception: {}", start->name, e.what());
  } catch (...) {
    *start->panicked = true;
    log::error(kTarget, "thread {} ended with an exception", start->name);
  }
  return nullptr;
}

}  // namespace

JoinHandle::JoinHandle(JoinHandle&& other) noexcept
    : thread_(other.thread_), started_(other.started_), panicked_(std::move(other.panicked_)) {
  other.started_ = false;
}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    // Releases the thread held so far; overwriting its id would leave it neither joined nor
    // detached.
    detach();
    thread_ = other.thread_;
    started_ = other.started_;
    panicked_ = std::move(other.panicked_);
    other.started_ = false;
  }
  return *this;
}

JoinHandle::~JoinHandle() { detach(); }

bool JoinHandle::join() {
  if (!started_) return true;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  started_ = false;
  // pthread_join orders the thread's write before this read, so a plain bool needs no lock.
  return !(panicked_ && *panicked_);
}

void JoinHandle::detach() {
  if (!started_) return;
  pthread_detach(static_cast<pthread_t>(thread_));
  started_ = false;
}

std::expected<JoinHandle, SpawnError> spawn_named(std::string name, std::function<void()> body, ThreadOptions options) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size > 0) {
    if (int err = pthread_attr_setstacksize(&attr, options.stack_size); err != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(SpawnError{err, fmt::format("spawn {}: {}", name, std::strerror(err))});
    }
  }
  auto panicked = std::make_shared<bool>(false);
  // The name is copied, not moved: the messages below still need it, and a running thread may
  // already have freed the block.
  auto* start = new Start{name, std::move(body), panicked};
  pthread_t tid;
  int err = pthread_create(&tid, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    // No thread took the block over, so it is still owned here.
    delete start;
    return std::unexpected(SpawnError{err, fmt::format("spawn {}: {}", name, std::strerror(err))});
  }
  if (name.size() > 15) log::debug(kTarget, "thread {} started", name);
  JoinHandle handle;
  handle.thread_ = static_cast<unsigned long>(tid);
  handle.started_ = true;
  handle.panicked_ = std::move(panicked);
  return handle;
}

std::string current_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace brindor::util
