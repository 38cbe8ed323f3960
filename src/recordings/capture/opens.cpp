/*
 * Runs device opens and closes on detached worker threads and lets callers wait for them only up
 * to a limit. An open first takes the slot, then its worker calls the device, frees the slot and
 * passes the result through a Handoff. If the waiter has given up by then, the worker keeps the
 * result and destroys it itself. Closes disarm the device's callbacks first and then drop the
 * handle on a worker, or in place when no thread starts. Whatever a worker needs is moved into it
 * or shared with it, since it may outlive the caller.
 */
#include "recordings/capture/opens.h"

#include <fmt/format.h>

#include "util/log.h"
#include "util/thread.h"

namespace brindor::recordings::capture {

namespace {

constexpr const char* kLog = "recordings";
constexpr const char* kOpenThread = "recordings-open";
constexpr const char* kCloseThread = "recordings-close";

using Clock = std::chrono::steady_clock;

uint64_t ms_since(Clock::time_point begun) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count());
}

// A result handed from a worker thread to a waiter that may give up.
template <class T>
struct Handoff {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool waiter_gone = false;

  // Answers false when the waiter had gone; the value is then handed back.
  bool put(T& v) {
    std::lock_guard lock(mu);
    if (waiter_gone) return false;
    value.emplace(std::move(v));
    cv.notify_all();
    return true;
  }
  // None at the limit; the worker then finds nobody waiting.
  std::optional<T> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // The predicate covers a value put before the wait began as well as spurious wakes.
    cv.wait_for(lock, limit, [&] { return value.has_value(); });
    // Set under the same lock that guards the value, so exactly one side ends up with the result:
    // the waiter takes it, or a later put answers false and leaves its argument untouched.
    if (!value) waiter_gone = true;
    return std::exchange(value, std::nullopt);
  }
};

// Runs `close` on "recordings-close" and waits up to `limit`. Answers false
// when the thread could not start (the caller closes in place).
bool close_on_thread(std::function<void()> close, std::chrono::milliseconds limit, const std::string& missed_line) {
  auto done = std::make_shared<Handoff<bool>>();
  const auto begun = Clock::now();
  auto body = [done, begun, close = std::move(close)]() mutable {
    close();
    // Drops the closure's captures before answering, so nothing it held is still alive on this
    // thread when the waiter goes on.
    close = nullptr;
    bool ok = true;
    if (!done->put(ok)) util::log::warn(kLog, "recordings: a close that missed its deadline returned after {} ms", ms_since(begun));
  };
  auto thread = util::spawn_named(kCloseThread, std::move(body));
  if (!thread) return false;
  thread->detach();
  if (!done->wait(limit)) util::log::warn(kLog, "{}", missed_line);
  return true;
}

}  // namespace

std::string_view stream_name(model::LiveStream stream) { return stream == model::LiveStream::Input ? "Input" : "Output"; }

std::string open_error_name(const OpenError& error) {
  using Kind = OpenError::Kind;
  switch (error.kind) {
    case Kind::NoDevice: return "NoDevice";
    case Kind::Format: return "Format";
    case Kind::Unsupported: return "Unsupported";
    case Kind::Deadline: return "Deadline";
    case Kind::Busy: return "Busy";
    case Kind::Os: break;
  }
  // Only an Os error carries its step and status into the text; the other kinds are named alone.
  return fmt::format("Os {{ stage: \"{}\", status: {} }}", error.step, error.status);
}

std::optional<OpenSlot::Holds> OpenSlot::take(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return !busy_; })) return std::nullopt;
  busy_ = true;
  // The token is true while its owner still holds the slot.
  return std::make_shared<std::atomic<bool>>(true);
}

void OpenSlot::release(const Holds& holds) {
  // Only the first release of a token counts. Say open A times out and its waiter frees the slot,
  // then open B takes it: when A's thread returns at last, its token is already false and B keeps
  // the slot.
  if (!holds->exchange(false)) return;
  {
    std::lock_guard lock(mu_);
    busy_ = false;
  }
  cv_.notify_all();
}

std::expected<Opened, OpenError> open_bounded(const std::shared_ptr<Devices>& devices,
                                              const std::shared_ptr<OpenSlot>& slot,
                                              const OpenRequest& request, Sinks sinks, LateCallback late,
                                              std::chrono::milliseconds limit) {
  const auto name = stream_name(request.stream);
  // The limit applies twice: with 5000 ms, a call may wait almost 5 s for the slot and another 5 s
  // for the result, so close to 10 s in all.
  auto holds = slot->take(limit);
  if (!holds) {
    util::log::warn(kLog, "recordings: open not begun ({}): another start held the slot for {} ms", name, limit.count());
    return std::unexpected(OpenError{OpenError::Kind::Busy, {}, 0, {}});
  }
  const auto begun = Clock::now();
  util::log::info(kLog, "recordings: open begun ({}), deadline {} ms", name, limit.count());

  using Result = std::expected<Opened, OpenError>;
  auto handoff = std::make_shared<Handoff<Result>>();
  auto body = [devices, request, sinks = std::move(sinks), late = std::move(late), slot, holds = *holds, handoff,
               begun, name]() mutable {
    Result result = devices->open(request, std::move(sinks.audio), std::move(sinks.lost));
    // Freed before the result is handed over, so a waiter that goes straight on to another open
    // does not find the slot held by this one.
    slot->release(holds);
    if (handoff->put(result)) return;
    if (result) {
      util::log::warn(kLog, "recordings: an open that missed its deadline returned after {} ms; closing it ({})",
                      ms_since(begun), name);
      result->handle.reset();  // never armed: nothing it delivered reached a recording
    }
    // Runs after a late failure too, not only after a late device has been closed.
    if (late) late();
  };
  auto thread = util::spawn_named(kOpenThread, std::move(body));
  if (!thread) {
    // The body never ran, so nobody else would free the slot.
    slot->release(*holds);
    util::log::warn(kLog, "recordings: no thread for an open ({})", name);
    return std::unexpected(OpenError::os("open_thread", 0));
  }
  thread->detach();
  auto result = handoff->wait(limit);
  if (!result) {
    // The worker may still be inside the device's open. Freeing the slot here keeps one hung open
    // from making every later one answer Busy.
    slot->release(*holds);
    util::log::warn(kLog, "recordings: open missed its deadline ({}) after {} ms", name, ms_since(begun));
    return std::unexpected(OpenError{OpenError::Kind::Deadline, {}, 0, {}});
  }
  util::log::info(kLog, "recordings: open returned ({}) after {} ms, {}", name, ms_since(begun),
                  result->has_value() ? "ok" : "failed");
  return std::move(*result);
}

void close_aside(std::shared_ptr<void> handle, std::chrono::milliseconds limit) {
  if (handle.use_count() == 0) return;  // a handle may own a null pointer
  // The closure and this function share one holder, so the worker's reset empties it for both. The
  // waiting caller then has no reference left whose release could block it, and the handle can
  // still be reached here when no thread starts.
  auto held = std::make_shared<std::shared_ptr<void>>(std::move(handle));
  const std::string missed = fmt::format("recordings: a device did not close within {} ms; going on", limit.count());
  if (!close_on_thread([held] { held->reset(); }, limit, missed)) held->reset();
}

void close_aside(std::optional<Device> device, std::chrono::milliseconds limit) {
  if (!device) return;
  device->disarm();
  close_aside(std::move(device->handle), limit);
}

void close_later(std::optional<Device> device) {
  if (!device) return;
  device->disarm();
  auto held = std::make_shared<std::shared_ptr<void>>(std::move(device->handle));
  auto thread = util::spawn_named(kCloseThread, [held] { held->reset(); });
  if (thread) {
    thread->detach();
    return;
  }
  util::log::warn(kLog, "recordings: no thread for a close ({}); closed in place", thread.error().message);
  held->reset();
}

void close_bounded(Handles handles, std::chrono::milliseconds limit) {
  // Both are disarmed before either is closed, so the system stream delivers nothing while the
  // microphone's close is still running.
  if (handles.mic) handles.mic->disarm();
  if (handles.system) handles.system->disarm();
  auto held = std::make_shared<Handles>(std::move(handles));
  // Resets the members by hand because destroying Handles would go through them in reverse, the
  // ticker first and the microphone last.
  auto close = [held] {
    held->mic.reset();
    held->system.reset();
    held->route.reset();
    held->ticker.reset();
  };
  const auto begun = Clock::now();
  const std::string missed = fmt::format("recordings: the devices did not close within {} ms; going on", limit.count());
  auto done = std::make_shared<Handoff<bool>>();
  auto body = [done, begun, close] {
    close();
    bool ok = true;
    if (!done->put(ok)) util::log::warn(kLog, "recordings: a close that missed its deadline returned after {} ms", ms_since(begun));
  };
  auto thread = util::spawn_named(kCloseThread, std::move(body));
  if (!thread) {
    util::log::warn(kLog, "recordings: no thread for the close; closed in place");
    // Without a thread the limit cannot be kept: the caller waits as long as the devices take.
    close();
    return;
  }
  thread->detach();
  if (done->wait(limit)) {
    util::log::info(kLog, "recordings: devices closed after {} ms", ms_since(begun));
  } else {
    util::log::warn(kLog, "{}", missed);
  }
}

void log_refused(const Probe& probe) {
  if (probe.allowed) return;
  util::log::warn(kLog, "recordings: the system audio probe was refused ({}, {})", probe.stage, probe.status);
}

}  // namespace brindor::recordings::capture
