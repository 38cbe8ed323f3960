// The desktop front end in this process, on a private Xvfb: the windows of
// the table as GTK windows, the bridge both ways, and the lock-down.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "gtk_harness.h"
#include "shell/gtk/page_policy.h"
#include "util/log.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;

// The echo page: says it is ready, echoes every "ping" event back through
// invoke, and reports how a rejected call arrived.
constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="echo.js"></script></head><body>echo</body></html>)";

// The order matters: the ping listener is in place before page_ready goes out, so a test that
// waits for page_ready can emit pings at once. The 'fail' call leaves before page_ready, and its
// outcome comes back as a 'caught' call either way, under "resolved" or "rejected".
constexpr std::string_view kEchoScript = R"js(
const bridge = window.__brindor;
bridge.listen('ping', (e) => { bridge.invoke('echo', e); });
bridge.invoke('fail').then((v) => bridge.invoke('caught', {resolved: v}), (e) => bridge.invoke('caught', {rejected: e}));
bridge.invoke('page_ready', {href: location.href});
)js";

// The script is a page of its own because the content security policy stops inline ones. Keys are
// bare paths: a window that opens index.html?window=manage is served the entry "/index.html".
Pages echo_pages() {
  return {{"/index.html", {"text/html", std::string(kIndex)}},
          {"/echo.js", {"text/javascript", std::string(kEchoScript)}}};
}

// Holds only the shared desktop. Each test builds its own GtkShell, since the pages, the prepared
// answers and the handlers differ and must be there before the first window loads.
class GtkFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = GtkDesktop::get();
    if (!desktop_) GTEST_SKIP() << "Xvfb or GTK cannot start here; the desktop front end is not tested";
  }

  GtkDesktop* desktop_ = nullptr;
};

// The label also goes into the query of the address, so a page's href tells which window it was
// loaded for. It is copied, not moved, into config.label because the address still needs it.
WindowConfig window(std::string label, std::string title, Size size) {
  WindowConfig config;
  config.label = label;
  config.title = std::move(title);
  config.size = size;
  config.url = "index.html?window=" + label;
  return config;
}

// A plain copy of what GTK says about a window, so that the test thread can compare it without
// calling GTK itself.
struct Native {
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool visible = false;
  bool exists = false;
};

// Reads everything in one visit to the GTK thread, so the values belong to the same moment. on_gtk
// has run the body by the time it returns, which is why out can be captured by reference. With no
// window under the label, exists stays false and the rest keeps its defaults.
Native native_of(GtkShell& shell, const std::string& label) {
  Native out;
  shell.on_gtk([&](GtkFrontEnd& front) {
    auto* window = static_cast<GtkWindow*>(front.native_window(label));
    if (!window) return;
    out.exists = true;
    // GTK returns null for a window that has no title, and a std::string must not be built from
    // null.
    out.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    gtk_window_get_size(window, &out.width, &out.height);
    out.resizable = gtk_window_get_resizable(window);
    out.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  });
  return out;
}

TEST_F(GtkFrontEndTest, WindowsOfTheTableGetTheirTitleSizeAndVisibility) {
  GtkShell shell(*desktop_, echo_pages());
  auto manage = window("manage", "Brindor", {1350, 845});
  manage.min_size = Size{1110, 640};
  auto settings = window("settings", "Brindor settings", {880, 728});
  settings.min_size = Size{880, 728};
  // The same width as the minimum fixes it at 880; the huge height leaves that side open in
  // practice.
  settings.max_size = Size{880, 100000};
  settings.visible = false;
  auto setup = window("setup", "Brindor setup", {540, 680});
  setup.resizable = false;
  for (const auto& config : {manage, settings, setup}) ASSERT_TRUE(shell.handle().create_window(config).has_value());

  struct Expected {
    std::string label, title;
    int width, height;
    bool resizable, visible;
  };
  for (const auto& want : {Expected{"manage", "Brindor", 1350, 845, true, true},
                           Expected{"settings", "Brindor settings", 880, 728, true, false},
                           Expected{"setup", "Brindor setup", 540, 680, false, true}}) {
    // Names the window in a failure message, as the same checks run for all three.
    SCOPED_TRACE(want.label);
    const Native got = native_of(shell, want.label);
    ASSERT_TRUE(got.exists);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.resizable, want.resizable);
    EXPECT_EQ(got.visible, want.visible);
  }
}

// With a minimum of 880 x 728 and a maximum of 880 x 100000, asking for 400 x 300 must give 880 x
// 728, and asking for 1200 x 900 must give 880 x 900: each side is clamped by itself.
TEST_F(GtkFrontEndTest, LimitsHoldWhenTheSizeIsSetOutsideThem) {
  GtkShell shell(*desktop_, echo_pages());
  auto settings = window("settings", "Brindor settings", {880, 728});
  settings.min_size = Size{880, 728};
  settings.max_size = Size{880, 100000};
  auto made = shell.handle().create_window(settings);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->set_size({400, 300}).has_value());
  EXPECT_TRUE(eventually([&] { return native_of(shell, "settings").width == 880; }));
  EXPECT_EQ(native_of(shell, "settings").height, 728);
  ASSERT_TRUE(made->set_size({1200, 900}).has_value());
  // The wait is on the height, the side that has to change here; the width is to stay as it was.
  EXPECT_TRUE(eventually([&] { return native_of(shell, "settings").height == 900; }));
  EXPECT_EQ(native_of(shell, "settings").width, 880);  // fixed width, free height
}

// A successful return from the handle's calls does not mean that the X server has carried them
// out, so each effect is polled for on the native window.
TEST_F(GtkFrontEndTest, ShowHideFocusAndCentreReachTheGtkWindow) {
  GtkShell shell(*desktop_, echo_pages());
  auto made = shell.handle().create_window(window("manage", "Brindor", {600, 400}));
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->hide().has_value());
  EXPECT_TRUE(eventually([&] { return !native_of(shell, "manage").visible; }));
  ASSERT_TRUE(made->show().has_value());
  EXPECT_TRUE(eventually([&] { return native_of(shell, "manage").visible; }));
  ASSERT_TRUE(made->set_title("Renamed").has_value());
  EXPECT_TRUE(eventually([&] { return native_of(shell, "manage").title == "Renamed"; }));

  // The Xvfb screen is 1024 x 768 with no panels: that is the work area.
  EXPECT_TRUE(eventually([&] {
    // The area may be absent on an early try; that counts as not yet and is asked for again.
    auto area = made->work_area();
    return area && *area == Rect{{0, 0}, {1024, 768}};
  }));
  ASSERT_TRUE(made->center().has_value());
  EXPECT_TRUE(eventually([&] {
    // Starts off the expected spot, so an unset position cannot pass for the centre.
    int x = -1, y = -1;
    shell.on_gtk([&](GtkFrontEnd& front) {
      gtk_window_get_position(static_cast<GtkWindow*>(front.native_window("manage")), &x, &y);
    });
    // Half of what the window leaves free on each side: (1024 - 600) / 2 = 212 and (768 - 400) / 2
    // = 184.
    return x == 212 && y == 184;
  }));

  ASSERT_TRUE(made->focus().has_value());
  EXPECT_TRUE(eventually([&] {
    // Focus is granted by the X server after the request, so the window is asked until it says it
    // is active.
    bool active = false;
    shell.on_gtk([&](GtkFrontEnd& front) {
      active = gtk_window_is_active(static_cast<GtkWindow*>(front.native_window("manage")));
    });
    return active;
  }));
}

TEST_F(GtkFrontEndTest, AClosedWindowAsksTheShellWhichDestroysIt) {
  // The handler captures mu and seen by reference, so both are declared before the shell: locals
  // are destroyed in reverse order, and the handler must not outlive what it writes to. The lock
  // is there because the handler need not run on the test's thread.
  std::mutex mu;
  std::vector<std::string> seen;
  GtkShellOptions options;
  options.window_handlers.push_back([&](AppHandle, const std::string& label, const WindowEvent& event) {
    std::lock_guard lock(mu);
    if (event.kind == WindowEvent::Kind::CloseRequested) seen.push_back(label + " close_requested");
    if (event.kind == WindowEvent::Kind::Destroyed) seen.push_back(label + " destroyed");
  });
  GtkShell shell(*desktop_, echo_pages(), std::move(options));
  ASSERT_TRUE(shell.handle().create_window(window("settings", "Brindor settings", {880, 728})).has_value());
  ASSERT_TRUE(native_of(shell, "settings").exists);

  // What the window manager's close button does: a delete event.
  shell.on_gtk([](GtkFrontEnd& front) { gtk_window_close(static_cast<GtkWindow*>(front.native_window("settings"))); });

  // Waits for the number of events alone; the comparison below then checks which they were and
  // that the request came before the destruction.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() == 2;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"settings close_requested", "settings destroyed"}));
  }
  // The label has to be gone from the shell as soon as the destroyed event has been seen, while
  // the GTK window is given time to follow.
  EXPECT_FALSE(shell.handle().window("settings").has_value());
  EXPECT_TRUE(eventually([&] { return !native_of(shell, "settings").exists; }));
}

TEST_F(GtkFrontEndTest, EventsReachThePageInOrderAndComeBackThroughInvoke) {
  GtkShell shell(*desktop_, echo_pages());
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
  // The page's own location.href: the relative address of the config resolved against the page
  // origin, with its query kept.
  EXPECT_EQ(shell.commands->calls("page_ready").front().value("href", ""),
            "brindor://localhost/index.html?window=manage");

  constexpr int kEvents = 500;
  // Sent without waiting for an echo in between, so that events pile up on their way to the page
  // and any reordering or loss would show.
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(shell.handle().emit_to("manage", "ping", util::Json{{"n", i}}));
  ASSERT_TRUE(shell.commands->wait_for("echo", kEvents));
  const auto echoes = shell.commands->calls("echo");
  ASSERT_EQ(echoes.size(), static_cast<size_t>(kEvents));
  // The page echoes in the order it hears, so echo i must carry n = i. The fallback of -1 matches
  // no index, and the assertion stops at the first mismatch instead of reporting hundreds.
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(echoes[i].value("n", -1), i) << "echo " << i;
}

TEST_F(GtkFrontEndTest, AReplyResolvesAndAnErrorValueRejectsThePagesPromise) {
  GtkShell shell(*desktop_, echo_pages());
  // The last argument marks the value as an error. It is set before the window exists, because the
  // page calls 'fail' as soon as its script runs.
  shell.commands->answer("fail", util::Json{{"code", "busy"}, {"detail", "try later"}}, false);
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("caught", 1));
  // The error must reach the page as the object it was, with its fields, and under "rejected"; had
  // the promise resolved, the key would be "resolved".
  EXPECT_EQ(shell.commands->calls("caught").front(),
            (util::Json{{"rejected", {{"code", "busy"}, {"detail", "try later"}}}}));
}

TEST_F(GtkFrontEndTest, EveryPageResponseCarriesTheContentSecurityPolicy) {
  // An inline script is what the policy forbids: it must not run.
  Pages pages = echo_pages();
  // The inline script stands before echo.js, so if it ran, its call would leave ahead of
  // page_ready. That makes the empty list below mean something once page_ready and the later
  // 'caught' have arrived.
  pages["/inline.html"] = {"text/html",
                           "<!doctype html><script>window.__brindor.invoke('inline_ran')</script>"
                           "<script src=\"echo.js\"></script>"};
  GtkShell shell(*desktop_, pages);
  auto config = window("manage", "Brindor", {600, 400});
  config.url = "inline.html";
  ASSERT_TRUE(shell.handle().create_window(config).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
  ASSERT_TRUE(shell.commands->wait_for("caught", 1));
  // That echo.js worked on this same page shows that the policy blocks the inline script and not
  // scripts as such.
  EXPECT_TRUE(shell.commands->calls("inline_ran").empty());
}

TEST_F(GtkFrontEndTest, KeptAudioRequestsCarryTheirHeadersBothWaysAndTheWindowLabel) {
  std::mutex mu;
  std::vector<UriRequest> asked;
  GtkShellOptions options;
  // Plays the part of the kept-audio server: it notes the request and answers with a fixed partial
  // response. The lock covers only the note and is released before respond is called.
  options.kept_audio = [&](AppHandle, UriRequest request, UriResponder responder) {
    {
      std::lock_guard lock(mu);
      asked.push_back(request);
    }
    UriResponse response;
    response.status = 206;
    // To the page, brindor-audio is another origin. Without the allow-origin header fetch would
    // reject, and without the expose header r.headers.get('Content-Range') would give null even
    // though the header arrived.
    response.headers = {{"Content-Type", "audio/wav"},
                        {"Content-Range", "bytes 0-3/10"},
                        {"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                        {"Access-Control-Expose-Headers", "Content-Range"}};
    // Four bytes, to agree with the range 0-3, which counts both ends.
    response.body = {'R', 'I', 'F', 'F'};
    responder.respond(std::move(response));
  };
  Pages pages = echo_pages();
  pages["/audio.js"] = {"text/javascript", R"js(
    fetch('brindor-audio://localhost/rec-1/clip.wav', {headers: {Range: 'bytes=0-3'}})
      .then(async (r) => window.__brindor.invoke('fetched',
          {status: r.status, range: r.headers.get('Content-Range'), body: await r.text()}),
            (e) => window.__brindor.invoke('fetched', {error: String(e)}));
  )js"};
  pages["/audio.html"] = {"text/html", "<!doctype html><script src=\"audio.js\"></script>"};
  GtkShell shell(*desktop_, pages, std::move(options));
  auto config = window("manage", "Brindor", {600, 400});
  config.url = "audio.html";
  ASSERT_TRUE(shell.handle().create_window(config).has_value());
  // The script reports a failed fetch under the same name, so a rejection shows up as a wrong
  // value in the comparison and not as a timeout.
  ASSERT_TRUE(shell.commands->wait_for("fetched", 1));
  EXPECT_EQ(shell.commands->calls("fetched").front(),
            (util::Json{{"status", 206}, {"range", "bytes 0-3/10"}, {"body", "RIFF"}}));
  std::lock_guard lock(mu);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].uri, "brindor-audio://localhost/rec-1/clip.wav");
  EXPECT_EQ(asked[0].window_label, "manage");
  // Looked up in lower case although the script wrote "Range": header names do not depend on case.
  EXPECT_EQ(asked[0].header("range"), "bytes=0-3");
}

// Each case runs a script in the same view, one after another, and checks two things: what was
// handed to the opener, and that the view still shows its own page. A case that did move the view
// would therefore also upset those after it.
TEST_F(GtkFrontEndTest, TheViewStaysOnItsPageAndOutsideAddressesGoToTheOpener) {
  GtkShell shell(*desktop_, echo_pages());
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));

  struct Case {
    std::string script;
    // The address the opener must be given; nullopt means that the navigation is refused and
    // nothing is handed on.
    std::optional<std::string> opened;
  };
  // The https and mailto addresses go out, whether by a navigation or by a new window. Plain http,
  // local files and the app's own audio scheme do not, and none of the six may load in the view.
  const std::vector<Case> cases = {
      {"location.href = 'https://example.com/away'", "https://example.com/away"},
      {"window.open('https://example.com/new', '_blank')", "https://example.com/new"},
      {"location.href = 'mailto:team@example.com'", "mailto:team@example.com"},
      {"location.href = 'http://example.com/plain'", std::nullopt},
      {"location.href = 'file:///etc/passwd'", std::nullopt},
      {"location.href = 'brindor-audio://localhost/clip'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The list grows over the cases, so each one compares with the length it found.
    const size_t before = shell.outside_addresses().size();
    shell.on_gtk([&](GtkFrontEnd& front) {
      // The -1 says that the script ends at its null character. No callback is given: only the
      // effects of the script are looked at, not its result.
      webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(front.native_view("manage")), c.script.c_str(),
                                          -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    if (c.opened) {
      ASSERT_TRUE(eventually([&] { return shell.outside_addresses().size() == before + 1; }));
      EXPECT_EQ(shell.outside_addresses().back(), *c.opened);
    } else {
      std::this_thread::sleep_for(300ms);  // a refusal leaves nothing to wait for
      EXPECT_EQ(shell.outside_addresses().size(), before);
    }
    std::string uri;
    shell.on_gtk([&](GtkFrontEnd& front) {
      uri = webkit_web_view_get_uri(static_cast<WebKitWebView*>(front.native_view("manage")));
    });
    EXPECT_EQ(uri, "brindor://localhost/index.html?window=manage");
  }
  // An unchanged address does not rule out a reload, as that would end on the same one; a second
  // page_ready would give it away.
  EXPECT_EQ(shell.commands->calls("page_ready").size(), 1u);  // never reloaded
}

TEST_F(GtkFrontEndTest, AMessageFromAViewShowingSomethingElseIsNotAnswered) {
  GtkShell shell(*desktop_, echo_pages());
  // An answer is prepared so that a call let through by mistake would put it into the page's
  // title, where the check at the end looks.
  shell.commands->answer("foreign", "secret");
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
  // Content that is not one of our pages, put there without a navigation.
  const std::string foreign =
      "<!doctype html><body><script>window.webkit.messageHandlers.brindor.postMessage("
      "JSON.stringify({kind: 'invoke', cmd: 'foreign', args: {}}))"
      ".then((r) => { document.title = 'answered ' + r; }, () => { document.title = 'rejected'; });"
      "</script></body>";
  // Loads the HTML straight into the view with a foreign base address, so no link or script of
  // ours leads there. The script in it talks to the raw message handler, as the bridge is not what
  // is tested here.
  shell.on_gtk([&](GtkFrontEnd& front) {
    webkit_web_view_load_alternate_html(static_cast<WebKitWebView*>(front.native_view("manage")), foreign.c_str(),
                                        "https://example.com/foreign", nullptr);
  });
  std::string uri;
  // The view must first report the foreign address; until then the old page is still the one
  // showing, and nothing that follows would prove anything.
  ASSERT_TRUE(eventually([&] {
    shell.on_gtk([&](GtkFrontEnd& front) {
      const char* now = webkit_web_view_get_uri(static_cast<WebKitWebView*>(front.native_view("manage")));
      uri = now ? now : "";
    });
    return uri == "https://example.com/foreign";
  })) << uri;
  // A call that is not answered gives no signal to wait for, so the script gets time to run and
  // its promise time to settle.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shell.commands->calls("foreign").empty());
  std::string title;
  shell.on_gtk([&](GtkFrontEnd& front) {
    const char* now = webkit_web_view_get_title(static_cast<WebKitWebView*>(front.native_view("manage")));
    title = now ? now : "";
  });
  // WebKit settles an unanswered message itself; the command's value never comes.
  EXPECT_NE(title, "answered secret");
  // An empty title would mean that the script never ran or its promise never settled, and then the
  // missing call above would prove nothing. Both 'rejected' and 'answered' with some other value
  // are accepted.
  EXPECT_NE(title, "");
}

TEST_F(GtkFrontEndTest, OnceThePagesSpeakTheFatalSignalsStillRunOnTheAlternateStack) {
  // A stack overflow leaves no stack to run a handler on: a handler that
  // JavaScriptCore put in front of the crash reporter's must not use it.
  GtkShell shell(*desktop_, echo_pages());
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  // The check comes after the page has run its script and been answered, when any handlers set on
  // the way are in place.
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
  for (int sig : {SIGSEGV, SIGBUS}) {
    struct sigaction now {};
    // With a null new action, sigaction changes nothing and only reports the current one.
    ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
    // sa_handler and sa_sigaction may share storage, so the flag is looked at first: with
    // SA_SIGINFO set the action is a function, and only without it can sa_handler be compared with
    // SIG_DFL and SIG_IGN.
    const bool function = (now.sa_flags & SA_SIGINFO) != 0 || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
    if (!function) continue;  // nobody handles it: the default ends the process as it should
    EXPECT_NE(now.sa_flags & SA_ONSTACK, 0) << "signal " << sig;
  }
}

// A page that, once ready, asks from a frame of its own: straight to the
// message handler, with the bridge's hello, and with a key it guessed.
constexpr std::string_view kFramedScript = R"js(
const bridge = window.__brindor;
const frame = document.createElement('iframe');
document.body.appendChild(frame);
const inner = frame.contentWindow.webkit.messageHandlers.brindor;
const tell = (how) => (text) => bridge.invoke('heard', {how, text: String(text)});
const fail = (how) => (error) => bridge.invoke('heard', {how, error: String(error)});
bridge.invoke('page_ready', {}).then(() => {
  inner.postMessage(JSON.stringify({kind: 'invoke', cmd: 'from_frame', args: {}})).then(tell('plain'), fail('plain'));
  inner.postMessage(JSON.stringify({kind: 'hello'})).then(tell('hello'), fail('hello'));
  inner.postMessage(JSON.stringify({kind: 'invoke', key: 'guess', cmd: 'from_frame', args: {}}))
      .then(tell('guess'), fail('guess'));
});
)js";

// The frame sends three messages and the page, through its own bridge, reports what became of
// each. 'from_frame' has an answer ready, so a message that got through would bring back "secret"
// as well as show up among the calls.
TEST_F(GtkFrontEndTest, AFrameInsideThePageIsRefusedWhateverItSends) {
  Pages pages{{"/index.html", {"text/html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                                            "<script src=\"framed.js\" defer></script></head><body></body></html>"}},
              {"/framed.js", {"text/javascript", std::string(kFramedScript)}}};
  GtkShell shell(*desktop_, pages);
  shell.commands->answer("from_frame", "secret");
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("heard", 3));
  EXPECT_TRUE(shell.commands->calls("from_frame").empty());
  std::map<std::string, util::Json> heard;
  // Keyed by the kind of message, because the three answers may come back in any order.
  for (const auto& call : shell.commands->calls("heard")) heard[call.value("how", "")] = call;
  // The whole reply text as the raw handler gives it. The refusal arrives as a resolved promise; a
  // rejected one would be reported under "error", leave "text" empty and fail the comparison.
  const std::string refused = R"({"err":"refused: the message did not come from this window's page"})";
  for (const char* how : {"plain", "hello", "guess"}) {
    ASSERT_TRUE(heard.contains(how)) << how;
    EXPECT_EQ(heard[how].value("text", ""), refused) << how;
  }
  // The page itself goes on being answered.
  ASSERT_EQ(shell.commands->calls("page_ready").size(), 1u);
}

// A page whose document, as it goes, asks the message handler for the next
// load's key: a hello right after it reloads itself, and again as it is
// taken down, when the next load has already started.
constexpr std::string_view kRacerScript = R"js(
const bridge = window.__brindor;
const raw = window.webkit.messageHandlers.brindor;
const steal = () => { raw.postMessage(JSON.stringify({kind: 'hello'})).catch(() => {}); };
bridge.listen('ping', (e) => { bridge.invoke('echo', e); });
bridge.listen('reload', () => {
  location.reload();
  steal();
  setInterval(steal, 1);
});
addEventListener('pagehide', steal);
addEventListener('unload', steal);
bridge.invoke('page_ready', {});
)js";

// The script is loaded without defer, so it runs while the head is parsed and its listeners are
// set before it says page_ready.
Pages racer_pages() {
  return {{"/index.html", {"text/html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                                        "<script src=\"racer.js\"></script></head><body></body></html>"}},
          {"/racer.js", {"text/javascript", std::string(kRacerScript)}}};
}

// The calls are never cleared, so the counts build up over the rounds: the first load makes one
// page_ready, and after reload number 2, for instance, there must be 3 of them and 2 echoes.
TEST_F(GtkFrontEndTest, AReloadRacedByTheOldDocumentLeavesTheNewPageWorking) {
  GtkShell shell(*desktop_, racer_pages());
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
  constexpr size_t kReloads = 4;
  for (size_t round = 1; round <= kReloads; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(shell.handle().emit_to("manage", "reload", util::Json::object()));
    // Only the new document can make this count rise, since each document says page_ready once.
    ASSERT_TRUE(shell.commands->wait_for("page_ready", round + 1)) << "the reloaded page was refused";
    // The new page is answered and hears events.
    ASSERT_TRUE(shell.handle().emit_to("manage", "ping", util::Json{{"n", round}}));
    ASSERT_TRUE(shell.commands->wait_for("echo", round));
    // The rounds start at 1, so the fallback of 0 cannot match. Checking n as well as the count
    // shows that this echo belongs to this round.
    EXPECT_EQ(shell.commands->calls("echo").back().value("n", size_t{0}), round);
  }
}

// Drops every script of the view once, as its next load starts: that
// document comes without its bridge, as one holding a stale key would.
void drop_scripts_once(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* left = static_cast<int*>(data);
  // The signal comes several times in a load; only its start counts, so one load uses up one drop.
  if (event != WEBKIT_LOAD_STARTED || *left == 0) return;
  --*left;
  // Takes out the user scripts before the new document can be given them. Its window.__brindor is
  // then undefined, and echo.js fails on its first use of it.
  webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(view));
}

TEST_F(GtkFrontEndTest, APageThatNeverReachedItsBridgeIsReloadedOnceAndWorks) {
  GtkShell shell(*desktop_, echo_pages());
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
  int drops = 1;
  shell.on_gtk([&](GtkFrontEnd& front) {
    auto* view = static_cast<WebKitWebView*>(front.native_view("manage"));
    // Connected with _after, so it runs behind handlers connected the ordinary way; a script that
    // one of those adds at the start of the load is dropped too. The reload follows in the same
    // visit to the GTK thread.
    g_signal_connect_after(view, "load-changed", G_CALLBACK(drop_scripts_once), &drops);
    webkit_web_view_reload(view);
  });
  // The first load made one page_ready and the spoiled one makes none, so the second can only come
  // from a further load, which the test does not ask for itself.
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 2)) << "the refused page stayed refused";
  ASSERT_TRUE(shell.handle().emit_to("manage", "ping", util::Json{{"n", 7}}));
  ASSERT_TRUE(shell.commands->wait_for("echo", 1));
  shell.on_gtk([&](GtkFrontEnd& front) {
    // drops is a local of this test while the view lives on until the shell is gone, so the
    // handler has to be taken off first. After that the test thread can read drops without a race.
    g_signal_handlers_disconnect_by_data(front.native_view("manage"), &drops);
  });
  // Shows that a load really was spoiled; otherwise the second page_ready could be the plain
  // reload.
  EXPECT_EQ(drops, 0);
}

// A page that sends, through its bridge, a small message, one over the size
// limit, one past the depth limit and one just within it; and straight to
// the handler a call whose arguments are 100,000 levels deep (the bridge
// could not even write it; copying it once crashed the program).
constexpr std::string_view kSenderScript = R"js(
const bridge = window.__brindor;
const report = (how) => [(v) => bridge.invoke('heard', {how, ok: v}), (e) => bridge.invoke('heard', {how, err: e})];
const nested = (n) => JSON.parse('['.repeat(n) + ']'.repeat(n));
bridge.invoke('page_ready', {}).then(() => {
  bridge.invoke('echo', {n: 1}).then(...report('small'));
  bridge.invoke('echo', {text: 'x'.repeat(5 * 1024 * 1024)}).then(...report('large'));
  bridge.invoke('echo', {nested: nested(300)}).then(...report('deep'));
  bridge.invoke('echo', {nested: nested(250)}).then(...report('within'));
  const deep_call = '{"kind":"invoke","cmd":"echo","args":{"a":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
  window.webkit.messageHandlers.brindor.postMessage(deep_call)
      .then((text) => bridge.invoke('heard', {how: 'raw', ok: JSON.parse(text)}));
});
)js";

// The limits seen from both sides: 5 * 1024 * 1024 = 5242880 characters are over the 4194304 bytes
// allowed, 300 nested arrays are over 256 levels, and 250 stay under it even with the objects
// around them.
TEST_F(GtkFrontEndTest, ADeepOrAnOversizedMessageIsAnsweredWithAnErrorAndNothingRuns) {
  Pages pages{{"/index.html", {"text/html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                                            "<script src=\"sender.js\" defer></script></head><body></body></html>"}},
              {"/sender.js", {"text/javascript", std::string(kSenderScript)}}};
  GtkShell shell(*desktop_, pages);
  shell.commands->answer("echo", "echoed");
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  // One report for each of small, large, deep, within and raw. They may arrive in any order, hence
  // the map below; the longer limit allows for the size of the messages.
  ASSERT_TRUE(shell.commands->wait_for("heard", 5, 60s));
  std::map<std::string, util::Json> heard;
  for (const auto& call : shell.commands->calls("heard")) heard[call.value("how", "")] = call;
  EXPECT_EQ(heard["small"].value("ok", ""), "echoed");
  EXPECT_EQ(heard["within"].value("ok", ""), "echoed");
  EXPECT_EQ(heard["large"].value("err", ""), "the message is too large (over 4194304 bytes)");
  EXPECT_EQ(heard["deep"].value("err", ""), "the message is nested too deeply (over 256 levels)");
  // The raw call gets the reply as text and parses it itself, so the error still sits in its "err"
  // wrapper, where the bridge would have rejected with the bare value. The call carries no key,
  // yet the answer is about its depth: that is checked before the sender is.
  EXPECT_EQ(heard["raw"]["ok"], (util::Json{{"err", "the message is nested too deeply (over 256 levels)"}}));
  EXPECT_EQ(shell.commands->calls("echo").size(), 2u);  // the refused ones never reached a command
}

// A page that replaces what the bridge calls once the bridge is up, to see
// its messages (and the load's key in them), then tries the key it caught.
constexpr std::string_view kSnooperScript = R"js(
const bridge = window.__brindor;
const raw = window.webkit.messageHandlers.brindor;
let caught = null;
const look = (value) => {
  if (value && typeof value === 'object' && typeof value.key === 'string') caught = value.key;
};
const stringify = JSON.stringify;
const assign = Object.assign;
const post = raw.postMessage;
JSON.stringify = function (value, ...rest) { look(value); return stringify.call(JSON, value, ...rest); };
Object.assign = function (target, ...sources) {
  sources.forEach(look);
  const out = assign(target, ...sources);
  look(out);
  return out;
};
raw.postMessage = function (text) {
  try { look(JSON.parse(text)); } catch (error) {}
  return post.call(raw, text);
};
Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, get() { look(this); return undefined; }});
bridge.invoke('echo', {n: 1}).then(async () => {
  const key = caught;
  if (key !== null) {
    await post.call(raw, stringify.call(JSON, {kind: 'invoke', key, cmd: 'stolen', args: {}})).catch(() => {});
  }
  bridge.invoke('heard', {caught: key !== null});
});
)js";

// The page swaps JSON.stringify, Object.assign and postMessage, and plants a toJSON getter, only
// after the bridge has been set up. The bridge must therefore not pass a message holding the key
// through any of them.
TEST_F(GtkFrontEndTest, APageThatReplacesWhatTheBridgeCallsNeverSeesTheKey) {
  Pages pages{{"/index.html", {"text/html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                                            "<script src=\"snoop.js\" defer></script></head><body></body></html>"}},
              {"/snoop.js", {"text/javascript", std::string(kSnooperScript)}}};
  GtkShell shell(*desktop_, pages);
  shell.commands->answer("stolen", "secret");
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("heard", 1));
  // The fallback is true, so a report without the field fails as if the key had been seen.
  EXPECT_EQ(shell.commands->calls("heard").front().value("caught", true), false);
  EXPECT_TRUE(shell.commands->calls("stolen").empty());
  // The page's own call did get through with all the replacements in place, so the bridge was in
  // use and not merely broken.
  EXPECT_EQ(shell.commands->calls("echo").size(), 1u);
}

// A page that sends, on request, messages the handler refuses (no key).
constexpr std::string_view kFloodScript = R"js(
const bridge = window.__brindor;
const raw = window.webkit.messageHandlers.brindor;
bridge.listen('flood', async (count) => {
  const sends = [];
  for (let i = 0; i < count; ++i) {
    sends.push(raw.postMessage(JSON.stringify({kind: 'invoke', cmd: 'refused', args: {}})).catch(() => {}));
  }
  await Promise.all(sends);
  bridge.invoke('flooded', {});
});
bridge.invoke('page_ready', {});
)js";

// A flood of refused messages writes a few lines, then one with the count
// of those left out, not a line each.
TEST_F(GtkFrontEndTest, AFloodOfRefusedMessagesIsLoggedAsAFewLinesAndTheCountLeftOut) {
  // The test keeps a share of the sink to read the lines from. It is installed before the shell
  // starts, so that no refusal is logged elsewhere.
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  Pages pages{{"/index.html", {"text/html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                                            "<script src=\"flood.js\" defer></script></head><body></body></html>"}},
              {"/flood.js", {"text/javascript", std::string(kFloodScript)}}};
  {
    GtkShell shell(*desktop_, pages);
    ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
    ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
    constexpr int kMessages = 2000;
    ASSERT_TRUE(shell.handle().emit_to("manage", "flood", util::Json(kMessages)));
    // The page says this only after all its sends have settled, so by then the handler has dealt
    // with the whole flood.
    ASSERT_TRUE(shell.commands->wait_for("flooded", 1, 120s));
    auto refused = [&] {
      size_t n = 0;
      // Adds one for each line that holds the phrase, as a true comparison counts as 1.
      for (const auto& m : sink->messages()) n += m.find("was refused: it did not come from its page's bridge") != std::string::npos;
      return n;
    };
    auto left_out = [&]() -> uint64_t {
      uint64_t n = 0;
      for (const auto& m : sink->messages()) {
        // The number begins at the eighth character of such a line; stoull reads its digits and
        // stops at the space behind them.
        if (m.ends_with(" more refused messages were left out of the log")) n += std::stoull(m.substr(7));
      }
      return n;
    };
    // Each message must be accounted for, either by a line of its own or in a count: 40 lines,
    // say, need counts that add up to 1960. The wait goes on after 'flooded' because the last
    // count may be written later.
    ASSERT_TRUE(eventually([&] { return refused() + left_out() == kMessages; }, 60s))
        << refused() << " lines, " << left_out() << " left out";
    // The sum above would also hold with 2000 lines and nothing left out; this is what demands
    // that the log stays short.
    EXPECT_LE(refused(), 100u);
    EXPECT_TRUE(shell.commands->calls("refused").empty());
  }
  // Done after the block has destroyed the shell, so that what it logs on its way down still goes
  // to the sink and not into the next test.
  util::log::install({});
}

// A page that loads a long reply each time it is asked and says what came.
constexpr std::string_view kLoaderScript = R"js(
const bridge = window.__brindor;
bridge.listen('load', async () => {
  const reply = await bridge.invoke('transcript', {});
  bridge.invoke('loaded', {segments: reply.segments.length, last: reply.segments[reply.segments.length - 1]});
});
bridge.invoke('failing', {}).then((v) => bridge.invoke('heard', {ok: v}), (e) => bridge.invoke('heard', {err: e}));
bridge.invoke('page_ready', {});
)js";

// This process's resident memory.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// About 2 MB of JSON, with text outside ASCII.
util::Json long_transcript() {
  util::Json segments = util::Json::array();
  for (int i = 0; i < 12000; ++i) {
    segments.push_back({{"n", i}, {"text", fmt::format("segment {} \u2014 it\u2019s the caf\u00e9 plan, read out "
                                                       "once more for everyone in the room today", i)},
                        {"start_ms", i * 1000}, {"speaker", "Speaker 1"}});
  }
  return util::Json{{"segments", std::move(segments)}};
}

TEST_F(GtkFrontEndTest, ALongReplyArrivesWholeAndLoadingItAgainKeepsNothingOfItHere) {
  Pages pages{{"/index.html", {"text/html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                                            "<script src=\"loader.js\" defer></script></head><body></body></html>"}},
              {"/loader.js", {"text/javascript", std::string(kLoaderScript)}}};
  GtkShell shell(*desktop_, pages);
  const util::Json transcript = long_transcript();
  // Guards the test itself: 12000 segments need some 125 bytes each to get here, and with a much
  // shorter reply the memory check below would say little.
  ASSERT_GT(transcript.dump().size(), 1'500'000u);
  shell.commands->answer("transcript", transcript);
  // A long error value takes the same way back and still rejects.
  shell.commands->answer("failing", util::Json{{"detail", std::string(100'000, 'x')}}, false);
  ASSERT_TRUE(shell.handle().create_window(window("manage", "Brindor", {600, 400})).has_value());
  ASSERT_TRUE(shell.commands->wait_for("page_ready", 1));
  ASSERT_TRUE(shell.commands->wait_for("heard", 1));
  EXPECT_EQ(shell.commands->calls("heard").front(), (util::Json{{"err", {{"detail", std::string(100'000, 'x')}}}}));

  constexpr int kLoads = 10;
  double after_first = 0;
  for (int i = 1; i <= kLoads; ++i) {
    ASSERT_TRUE(shell.handle().emit_to("manage", "load", util::Json::object()));
    // The count of 'loaded' goes up by one with each load, so load i has been received whole
    // before the next is asked for.
    ASSERT_TRUE(shell.commands->wait_for("loaded", i, 60s)) << "load " << i;
    // The baseline is taken after the second load, when one-time costs such as first buffers have
    // been paid. Loads 3 to 10 are the eight that are measured.
    if (i == 2) after_first = resident_mib();
  }
  const auto loaded = shell.commands->calls("loaded").back();
  EXPECT_EQ(loaded.value("segments", 0), 12000);
  // The page sends back only the number of segments and the last one, not the whole reply. A match
  // in both shows that the end of the text arrived with its non-ASCII characters intact.
  EXPECT_EQ(loaded["last"], transcript["segments"].back());
  // Each reply kept here would add more than twice its size; eight of them
  // would be over 30 MiB. (AddressSanitizer holds what is freed in its
  // quarantine, so there the figure says nothing.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(resident_mib() - after_first, 10.0) << "the process grows with each load of the same reply";
#endif
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
