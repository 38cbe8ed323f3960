// A window whose page's web process dies: the page is loaded again in the
// same window at the same address (its tab), and a second death soon after
// waits for the user's Reload in a native message.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "gtk_harness.h"
#include "shell/gtk/page_crash.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
using page_crash::Answer;
using page_crash::CrashMemory;

// Feeds invented times to a fresh CrashMemory per case, so the rule is checked without waiting.
// The table pins the limit from both sides: an end 30 s after the last one asks, one 61 s after it
// reloads.
TEST(PageCrashMemory, OneReloadThenAskWhileEndsComeSoon) {
  struct Step {
    // Seconds since the start of the case, not since the step before.
    std::chrono::seconds at;
    bool user_reload = false;  // the user pressed Reload at `at` instead of the page ending
    Answer answer = Answer::Reload;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // A step that gives just a time is a page end that must be answered with Reload. In the last two
  // cases the user reloads at 20 s: an end at 25 s is 5 s later and asks, while an end at 100 s is
  // 80 s later and reloads.
  const Case cases[] = {
      {"a first end reloads", {{0s}}},
      {"a second end soon after asks", {{0s}, {30s, false, Answer::Ask}}},
      {"ends far apart each reload", {{0s}, {61s}, {200s}}},
      {"ends keep asking while they come soon", {{0s}, {10s, false, Answer::Ask}, {20s, false, Answer::Ask}}},
      {"an end soon after the user's reload asks again",
       {{0s}, {10s, false, Answer::Ask}, {20s, true}, {25s, false, Answer::Ask}}},
      {"an end long after the user's reload reloads", {{0s}, {10s, false, Answer::Ask}, {20s, true}, {100s}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CrashMemory memory;
    // The first end falls on the clock's zero point, so a memory that took a zero time for an
    // earlier end would fail the first case.
    const CrashMemory::Clock::time_point t0{};
    for (const auto& step : c.steps) {
      // A user's reload has no answer to compare. Its effect shows in what the next end gets.
      if (step.user_reload) {
        memory.reloaded(t0 + step.at);
        continue;
      }
      EXPECT_EQ(memory.on_end(t0 + step.at), step.answer) << "at " << step.at.count() << " s";
    }
  }
}

// Says where it is on every load.
Pages reporting_pages() {
  // The page invokes page_up with its full href, query and fragment included, so the test can
  // count loads by counting calls and see which address each load had.
  return {{"/index.html",
           {"text/html", "<!doctype html><html><head><script src=\"up.js\"></script></head><body></body></html>"}},
          {"/up.js", {"text/javascript", "window.__brindor.invoke('page_up', {href: location.href});"}}};
}

// The kernel cuts this name to 15 characters. A process that has already gone gives an empty
// string, which matches no name searched for.
std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The line reads "pid (name) state ppid ...", and the name may itself hold spaces and
  // parentheses, so parsing starts after the last one. From "42 (a) b) S 7" the rest is "S 7", and
  // the parent is 7.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The web processes this test program started (directly or under a sandbox helper).
std::set<pid_t> our_web_processes() {
  std::set<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes. The check also keeps stoi from throwing on
    // names such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // The name is spelled with 15 characters, as the kernel cuts it; the full "WebKitWebProcess"
    // would never match.
    if (comm_of(pid).rfind("WebKitWebProces", 0) != 0) continue;
    // Climbs from parent to parent until it meets this program. It gives up at 1, the top of the
    // tree, or at 0, which parent_of answers for a process that has gone. Web processes of other
    // programs are thus left alone.
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == getpid()) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

// Kills the one web process that is new since `before`; answers it, or 0.
pid_t kill_new_web_process(const std::set<pid_t>& before) {
  // Polls because the process may not be listed yet. Should several be new, the highest pid is
  // taken, as the set is walked in ascending order.
  pid_t victim = 0;
  eventually([&] {
    for (pid_t pid : our_web_processes()) {
      if (!before.contains(pid)) victim = pid;
    }
    return victim != 0;
  });
  // SIGKILL cannot be handled, so the page dies as in a crash. The zero check matters: kill with
  // pid 0 would signal this test's own process group.
  if (victim != 0) ::kill(victim, SIGKILL);
  return victim;
}

// Finds the visible message dialog that has the "page-ended" role and belongs to parent, or null.
// It touches GTK's window list, so the test calls it inside on_gtk.
GtkWidget* page_ended_message(GtkWidget* parent) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* at = all; at; at = at->next) {
    auto* window = GTK_WINDOW(at->data);
    const char* role = gtk_window_get_role(window);
    if (GTK_IS_MESSAGE_DIALOG(window) && role && std::string(role) == "page-ended" &&
        gtk_window_get_transient_for(window) == GTK_WINDOW(parent) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = GTK_WIDGET(window);
    }
  }
  // Frees the list's cells only; the windows in it belong to GTK, so found stays valid.
  g_list_free(all);
  return found;
}

TEST(PageCrash, TheWindowStaysAndItsPageComesBackAtItsTab) {
  auto* desktop = GtkDesktop::get();
  if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the desktop front end is not tested";
  GtkShell shell(*desktop, reporting_pages());
  // Taken before the window is created, so that a web process found later and not in this set is
  // the window's own.
  const auto before = our_web_processes();
  WindowConfig config;
  config.label = "manage";
  config.title = "Brindor";
  config.size = {800, 600};
  config.url = "index.html?window=manage#history";
  ASSERT_TRUE(shell.handle().create_window(config));
  // The page must have loaded once before its process is killed; otherwise there would be no first
  // address to compare with.
  ASSERT_TRUE(shell.commands->wait_for("page_up", 1));

  // The first death: reloaded in the same window, at the same address.
  const pid_t first = kill_new_web_process(before);
  ASSERT_NE(first, 0) << "no web process of the window's own";
  ASSERT_TRUE(shell.commands->wait_for("page_up", 2)) << "the page did not come back";
  const auto calls = shell.commands->calls("page_up");
  // Equal addresses alone could both lack the tab, so the fragment is looked for as well.
  EXPECT_EQ(calls.back()["href"], calls.front()["href"]);
  EXPECT_NE(calls.back()["href"].get<std::string>().find("#history"), std::string::npos);
  bool mapped = false;
  shell.on_gtk([&](GtkFrontEnd& front) {
    auto* window = static_cast<GtkWidget*>(front.native_window("manage"));
    mapped = window && gtk_widget_get_mapped(window);
  });
  EXPECT_TRUE(mapped) << "the window went with its page";

  // The second, soon after: a message offers Reload, and only that reloads.
  auto with_first = before;
  with_first.insert(first);
  const pid_t second = kill_new_web_process(with_first);
  ASSERT_NE(second, 0);
  bool asked = false;
  ASSERT_TRUE(eventually([&] {
    shell.on_gtk([&](GtkFrontEnd& front) {
      asked = page_ended_message(static_cast<GtkWidget*>(front.native_window("manage"))) != nullptr;
    });
    return asked;
  })) << "no message after the second end";
  // Still two loads, the original and the automatic reload: the message alone must not bring the
  // page back.
  EXPECT_EQ(shell.commands->calls("page_up").size(), 2u) << "reloaded without asking";
  shell.on_gtk([&](GtkFrontEnd& front) {
    auto* message = page_ended_message(static_cast<GtkWidget*>(front.native_window("manage")));
    ASSERT_TRUE(message);
    // The button is found by its response id rather than its position, and clicking it goes
    // through the same signal as a user's press.
    GtkWidget* reload = gtk_dialog_get_widget_for_response(GTK_DIALOG(message), page_crash::kReloadResponse);
    ASSERT_TRUE(reload && GTK_IS_BUTTON(reload));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(reload)), page_crash::kReload);
    gtk_button_clicked(GTK_BUTTON(reload));
  });
  ASSERT_TRUE(shell.commands->wait_for("page_up", 3)) << "Reload did not bring the page back";
  EXPECT_NE(shell.commands->calls("page_up").back()["href"].get<std::string>().find("#history"), std::string::npos);
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
