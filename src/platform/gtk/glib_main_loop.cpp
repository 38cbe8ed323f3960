#include "platform/gtk/glib_main_loop.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "util/log.h"

namespace brindor::platform::gtk {

namespace {
constexpr std::string_view kTarget = "brindor::platform::main_loop";
}  // namespace

GlibMainLoop::GlibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GlibMainLoop::~GlibMainLoop() {
  if (source_) {
    g_source_destroy(static_cast<GSource*>(source_));
    g_source_unref(static_cast<GSource*>(source_));
  }
  g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

int GlibMainLoop::run() {
  {
    std::lock_guard lock(mu_);
    running_ = true;
    owner_ = std::this_thread::get_id();
    // Jobs posted before run(), and a quit asked for already, need a turn.
    wake_locked();
  }
  g_main_loop_run(static_cast<GMainLoop*>(loop_));
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mu_);
  running_ = false;
  ended_ = true;
  dropped.swap(jobs_);
  // A turn asked for after the quit must not reach a loop that is gone.
  if (source_) {
    g_source_destroy(static_cast<GSource*>(source_));
    g_source_unref(static_cast<GSource*>(source_));
    source_ = nullptr;
  }
  return quit_status_.value_or(0);
}

bool GlibMainLoop::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (ended_) return false;
  jobs_.push_back(std::move(job));
  wake_locked();
  return true;
}

void GlibMainLoop::quit(int status) {
  std::lock_guard lock(mu_);
  if (!quit_status_) quit_status_ = status;
  wake_locked();
}

void GlibMainLoop::wake_locked() {
  if (source_ || ended_) return;
  // A source of its own, never g_main_context_invoke: that one would run the
  // jobs inline when the poster is the main thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibMainLoop::dispatch, this, nullptr);
  g_source_attach(source, nullptr);
  source_ = source;
}

int GlibMainLoop::dispatch(void* self) {
  static_cast<GlibMainLoop*>(self)->run_pending();
  return G_SOURCE_REMOVE;
}

// Runs the jobs queued when this turn began; later ones get the next turn,
// so the toolkit's events are not starved by a busy poster.
void GlibMainLoop::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    if (source_) g_source_unref(static_cast<GSource*>(source_));
    source_ = nullptr;
    batch.swap(jobs_);
  }
  for (auto& job : batch) {
    try {
      job();
    } catch (const std::exception& e) {
      util::log::error(kTarget, "main loop: a job ended with an exception: {}", e.what());
    }
  }
  std::lock_guard lock(mu_);
  if (!jobs_.empty()) {
    wake_locked();
  } else if (quit_status_ && running_) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop_));
  }
}

bool GlibMainLoop::is_main_thread() const {
  std::lock_guard lock(mu_);
  return running_ && owner_ == std::this_thread::get_id();
}

bool GlibMainLoop::is_running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool open_display() {
  // Without a display address there is nothing to open, and GTK is left untouched.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace brindor::platform::gtk
