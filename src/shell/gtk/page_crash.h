#pragma once
// A window whose page's web process ended (a crash, a graphics-driver fault,
// memory): the window stays, with its address and so its tab, and the page
// is loaded again once. A second end soon after a reload is not reloaded
// blindly: a native message says so and offers Reload.
//
//   view->crashes = page_crash::CrashMemory{};                       // one per window
//   page_crash::on_page_ended(window, web_view, label, reason, view->crashes);
#include <chrono>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace brindor::shell::gtk::page_crash {

// A second end within this time of a reload asks first.
inline constexpr std::chrono::seconds kRecrashWindow{60};
inline constexpr const char* kMessage = "This window stopped working";
inline constexpr const char* kDetail = "Its page ended twice in a short time. Reload it to go on, or close the window.";
inline constexpr const char* kReload = "Reload";
inline constexpr const char* kClose = "Close";
inline constexpr int kReloadResponse = 1;

enum class Answer { Reload, Ask };

class CrashMemory {
 public:
  using Clock = std::chrono::steady_clock;
  // What to do about an end at `now`; a Reload answer counts as the reload.
  Answer on_end(Clock::time_point now);
  // The user asked for the reload the message offered.
  void reloaded(Clock::time_point now) { last_reload_ = now; }

 private:
  std::optional<Clock::time_point> last_reload_;
};

// The "web-process-terminated" handling of one window, on the main thread.
// An end this process asked for (the view torn down) changes nothing.
void on_page_ended(GtkWidget* window, WebKitWebView* web_view, const std::string& label,
                   WebKitWebProcessTerminationReason reason, CrashMemory& memory);

}  // namespace brindor::shell::gtk::page_crash
