#include "shell/gtk/gtk_front_end.h"

#include <malloc.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "shell/gtk/page_crash.h"
#include "shell/gtk/page_policy.h"
#include "shell/gtk/window_shape.h"
#include "util/json.h"
#include "util/log.h"
#include "util/uuid.h"

namespace brindor::shell::gtk {

namespace {

constexpr std::string_view kTarget = "brindor::shell::gtk";
constexpr int kNoShellStatus = 503;
constexpr size_t kMaxQueuedEvents = 10000;  // per window; the oldest go first
constexpr std::string_view kCspHeader = "Content-Security-Policy";
constexpr std::string_view kNotTheBridge = "refused: the message did not come from this window's page";
constexpr const char* kMessageTooLarge = "the message is too large (over {} bytes)";
constexpr const char* kMessageTooDeep = "the message is nested too deeply (over {} levels)";
// At most this many refusal lines in a window, then one with the count left out.
constexpr size_t kRefusedLines = 10;
constexpr std::chrono::seconds kRefusedWindow{5};
constexpr std::string_view kRefusedLeftOut = "shell: {} more refused messages were left out of the log";

void say_left_out(util::log::LineBudget& budget) {
  if (const uint64_t left_out = budget.take_left_out(); left_out > 0) {
    util::log::warn(kTarget, kRefusedLeftOut, left_out);
  }
}

// The count is said once the window the first left-out line fell in is over.
void say_left_out_later(const std::shared_ptr<util::log::LineBudget>& budget) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget->window()).count();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer data) -> gboolean {
        if (auto live = static_cast<std::weak_ptr<util::log::LineBudget>*>(data)->lock()) say_left_out(*live);
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<util::log::LineBudget>(budget),
      [](gpointer data) { delete static_cast<std::weak_ptr<util::log::LineBudget>*>(data); });
}

void run_on_default_context(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  soup_message_headers_foreach(
      soup,
      [](const char* name, const char* value, gpointer out) {
        static_cast<Headers*>(out)->emplace_back(name, value);
      },
      &headers);
  return headers;
}

RawBytes request_body(WebKitURISchemeRequest* request) {
  RawBytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t chunk[16384];
  for (;;) {
    gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    body.insert(body.end(), chunk, chunk + got);
  }
  g_object_unref(stream);
  return body;
}

// On the main thread: the response goes back to WebKit; the request's
// reference taken when it arrived is given up.
void finish_scheme_request(WebKitURISchemeRequest* request, UriResponse response, bool page_scheme) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (page_scheme && !response.header(kCspHeader)) {
    soup_message_headers_append(headers, kCspHeader.data(), std::string(kContentSecurityPolicy).c_str());
  }
  if (auto type = response.header("Content-Type")) webkit_uri_scheme_response_set_content_type(answer, type->c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

void finish_refused(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not a view of this application");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A reply to the page's bridge, answered on the main thread from wherever
// the command ended.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// From this length on a reply goes back as the message's error text.
constexpr size_t kLongReplyBytes = 64 * 1024;

// A reply's text becomes a JavaScript string in this process's heap, which
// no script of this process ever runs to collect: every long reply (a
// meeting's whole transcript) stayed for good. A long one therefore goes back
// as the message's error text, the one way to answer that hands WebKit the
// text itself; the bridge takes a rejection that carries one of our
// {"ok": ...} or {"err": ...} texts as the reply.
void answer_reply(PendingReply pending, std::string text) {
  if (text.size() >= kLongReplyBytes) {
    webkit_script_message_reply_return_error_message(pending.reply, text.c_str());
  } else {
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
  // What a long reply cost the command's pool thread stays, freed, in that
  // thread's malloc arena, a new arena's worth each time; hand it back.
  if (text.size() >= kLongReplyBytes) malloc_trim(0);
}

// The desktop's theme: dark when the settings prefer it or the theme's name
// says so ("Adwaita-dark", "Adwaita:dark").
void read_desktop_theme(bool& prefers_dark, Theme& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean prefer = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
  const std::string theme_name = name ? name : "";
  g_free(name);
  prefers_dark = prefer != FALSE;
  const bool dark_name = theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  theme = prefers_dark || dark_name ? Theme::Dark : Theme::Light;
}

// The window buttons' bar of an overlay title bar: no background, no title,
// nothing around the buttons.
constexpr std::string_view kOverlayBarCss =
    "headerbar.brindor-overlay-bar { background: none; border: none; box-shadow: none; padding: 0;"
    " min-height: 0; margin: 0; }";
constexpr std::string_view kOverlayBarClass = "brindor-overlay-bar";
// The buttons on the leading side, as the pages' title strips expect them.
constexpr std::string_view kOverlayButtonLayout = "close,minimize,maximize:";

void style_overlay_bar(GtkWidget* bar) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kOverlayBarCss.data(), static_cast<gssize>(kOverlayBarCss.size()), nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(style, kOverlayBarClass.data());
  g_object_unref(css);
}

}  // namespace

struct GtkFrontEnd::View {
  GtkFrontEnd* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool ready = false;  // the bridge of the current page said so
  // Who speaks for the page: the bridge of its current load.
  BridgeGate gate;
  // The view's other document-start scripts, after the bridge, in order.
  std::vector<WebKitUserScript*> page_scripts;
  // The size limits as asked (content points), the size last asked for, and
  // the frame GTK draws around the content (resize borders of its own frame).
  GdkGeometry limits{};
  int limit_hints = 0;
  int asked_width = 0;
  int asked_height = 0;
  int frame_width = 0;
  int frame_height = 0;
  page_crash::CrashMemory crashes;  // when its page last ended and was reloaded
  bool whole_redraw_pending = false;

  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    for (WebKitUserScript* script : page_scripts) webkit_user_script_unref(script);
  }
};

namespace {

GtkFrontEnd::View* as_view(gpointer data) { return static_cast<GtkFrontEnd::View*>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The shell decides; the window stays until it is told to destroy it.
  as_view(data)->owner->tell_host(as_view(data)->label, GtkFrontEnd::HostNote::CloseRequested);
  return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  as_view(data)->owner->tell_host(as_view(data)->label, GtkFrontEnd::HostNote::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  as_view(data)->owner->tell_host(as_view(data)->label, GtkFrontEnd::HostNote::Unfocused);
  return FALSE;
}

// GTK holds a window that draws its own frame to its limits frame included,
// while the pages' sizes are of the content: the limits grow by the frame.
void apply_size_limits(GtkFrontEnd::View& view) {
  if (!view.limit_hints) return;
  GdkGeometry limits = view.limits;
  limits.min_width += view.frame_width;
  limits.min_height += view.frame_height;
  limits.max_width += view.frame_width;
  limits.max_height += view.frame_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(view.window), nullptr, &limits, static_cast<GdkWindowHints>(view.limit_hints));
}

// Once the frame is known (or changes), the limits follow and the asked size is asked again.
void follow_frame(GtkFrontEnd::View& view) {
  GdkWindow* native = gtk_widget_get_window(view.window);
  if (!native || !view.limit_hints) return;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
  const int frame_width = std::max(0, gdk_window_get_width(native) - width);
  const int frame_height = std::max(0, gdk_window_get_height(native) - height);
  if (frame_width == view.frame_width && frame_height == view.frame_height) return;
  view.frame_width = frame_width;
  view.frame_height = frame_height;
  apply_size_limits(view);
  if (view.asked_width > 0 && view.asked_height > 0) {
    gtk_window_resize(GTK_WINDOW(view.window), view.asked_width, view.asked_height);
  }
}

void on_realize(GtkWidget*, gpointer data) { follow_frame(*as_view(data)); }

// The content size the window takes once GTK has done what it was asked:
// the asked size within the limits (a resize may still be on its way).
std::pair<int, int> settled_size(const GtkFrontEnd::View& view) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
  if (view.asked_width <= 0 || view.asked_height <= 0) return {width, height};
  width = view.asked_width;
  height = view.asked_height;
  if (view.limit_hints & GDK_HINT_MIN_SIZE) {
    width = std::max(width, view.limits.min_width);
    height = std::max(height, view.limits.min_height);
  }
  if (view.limit_hints & GDK_HINT_MAX_SIZE) {
    width = std::min(width, view.limits.max_width);
    height = std::min(height, view.limits.max_height);
  }
  return {width, height};
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* view = as_view(data);
  follow_frame(*view);
  view->owner->note_geometry(*view);
  return FALSE;
}

// Each load gets a bridge of its own with a new key, put in place as the
// load starts: WebKit hands the scripts to the page's process before the
// load's response, so the document it makes runs this bridge and no other.
void install_bridge(GtkFrontEnd::View& view) {
  view.gate.load_started(util::uuid_simple(util::uuid_v4()));
  const std::string bridge = bridge_script(view.gate.key());
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_remove_all_scripts(view.content);
  webkit_user_content_manager_add_script(view.content, script);
  webkit_user_script_unref(script);
  for (WebKitUserScript* other : view.page_scripts) webkit_user_content_manager_add_script(view.content, other);
}

// A page of ours that finished loading without a word from its bridge
// (its document never had the load's key) is reloaded once.
void recover_silent_page(GtkFrontEnd::View& view) {
  const char* uri = webkit_web_view_get_uri(view.web_view);
  if (!is_own_page(uri ? uri : "") || !view.gate.load_finished()) return;
  util::log::warn(kTarget, "shell: the page of window {} loaded without reaching its bridge; reloading it once",
                  view.label);
  webkit_web_view_reload(view.web_view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* view = as_view(data);
  if (event == WEBKIT_LOAD_FINISHED) {
    recover_silent_page(*view);
    return;
  }
  if (event != WEBKIT_LOAD_STARTED) return;
  install_bridge(*view);
  view->owner->page_ready(*view, false);
  view->owner->tell_host(view->label, GtkFrontEnd::HostNote::PageLoading);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  const auto state = event->new_window_state;
  as_view(data)->owner->note_states(*as_view(data), (state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                                    (state & GDK_WINDOW_STATE_ICONIFIED) != 0,
                                    (state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  const std::string address = uri ? uri : "";
  const Navigation verdict = decide_navigation(address);
  if (verdict == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  as_view(data)->owner->navigation_refused(*as_view(data), address, verdict == Navigation::OpenOutside);
  return TRUE;
}

// window.open asks here rather than in decide-policy: no window is made,
// and an outside address goes to the opener as a refused navigation would.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* navigation, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  const std::string address = uri ? uri : "";
  as_view(data)->owner->navigation_refused(*as_view(data), address,
                                           decide_navigation(address) == Navigation::OpenOutside);
  return nullptr;
}

// A draw of part of the view leaves that part unpainted when the page has
// not changed since its last frame: what a shaped HUD, a tooltip or any
// window above uncovers stayed a stale patch on a screen without a
// compositor. Such a draw is followed by one of the whole view, which paints.
gboolean on_view_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  GdkRectangle clip;
  if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
  const bool whole = clip.x <= 0 && clip.y <= 0 && clip.x + clip.width >= gtk_widget_get_allocated_width(widget) &&
                     clip.y + clip.height >= gtk_widget_get_allocated_height(widget);
  auto* view = as_view(data);
  if (whole || view->whole_redraw_pending) return FALSE;
  view->whole_redraw_pending = true;
  view->owner->later([owner = view->owner, label = view->label] { owner->redraw_page(label); });
  return FALSE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = as_view(data);
  view->owner->page_ready(*view, false);  // the bridge comes back with the reloaded page
  page_crash::on_page_ended(view->window, view->web_view, view->label, reason, view->crashes);
}

// The first script message starts JavaScriptCore in this process, which puts
// its own handlers in front of the fatal signals' (and calls the earlier ones
// for faults not its own), but to run on the faulting stack: a stack overflow
// on the main thread then dies in the handler and leaves no crash report.
// Every such handler is moved onto the thread's alternate signal stack.
void keep_fatal_handlers_on_the_alternate_stack() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
      struct sigaction now {};
      if (::sigaction(sig, nullptr, &now) != 0) continue;
      const bool function = (now.sa_flags & SA_SIGINFO) != 0 || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
      if (!function || (now.sa_flags & SA_ONSTACK) != 0) continue;
      now.sa_flags |= SA_ONSTACK;
      ::sigaction(sig, &now, nullptr);
    }
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  keep_fatal_handlers_on_the_alternate_stack();
  auto* view = as_view(data);
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  PendingReply* pending = nullptr;
  if (is_own_page(webkit_web_view_get_uri(view->web_view) ? webkit_web_view_get_uri(view->web_view) : "")) {
    pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  }
  view->owner->page_message(*view, std::move(message), pending);
  return TRUE;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkFrontEnd*>(data)->scheme_request(request);
}

GtkWidget* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return GTK_WIDGET(static_cast<GtkFrontEnd*>(data)->automation_view());
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "brindor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

}  // namespace

// ---- construction ----------------------------------------------------------

GtkFrontEnd::GtkFrontEnd(GtkFrontEndOptions options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      refused_lines_(std::make_shared<util::log::LineBudget>(kRefusedLines, kRefusedWindow)) {
  // A context of our own: its schemes answer to this front end alone.
  auto* context = webkit_web_context_new();
  context_ = context;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::vector<std::string> schemes{std::string(kPageScheme)};
  schemes.insert(schemes.end(), options_.extra_schemes.begin(), options_.extra_schemes.end());
  for (const auto& scheme : schemes) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  read_desktop_theme(desktop_prefers_dark_, desktop_theme_);
}

GtkFrontEnd::~GtkFrontEnd() {
  say_left_out(*refused_lines_);
  {
    std::lock_guard lock(jobs_mu_);
    if (wake_source_) {
      g_source_destroy(static_cast<GSource*>(wake_source_));
      g_source_unref(static_cast<GSource*>(wake_source_));
      wake_source_ = nullptr;
    }
    jobs_.clear();
  }
  auto* context = static_cast<WebKitWebContext*>(context_);
  g_signal_handlers_disconnect_by_data(context, this);
  for (auto& [label, view] : views_) {
    g_signal_handlers_disconnect_by_data(view->content, view.get());
    g_signal_handlers_disconnect_by_data(view->web_view, view.get());
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    gtk_widget_destroy(view->window);
    g_object_unref(view->content);
  }
  views_.clear();
  g_object_unref(context);
}

void GtkFrontEnd::attach(std::weak_ptr<FrontEndHost> host) {
  std::lock_guard lock(host_mu_);
  host_ = std::move(host);
}

std::shared_ptr<FrontEndHost> GtkFrontEnd::host() const {
  std::lock_guard lock(host_mu_);
  return host_.lock();
}

// ---- the main thread -------------------------------------------------------

void GtkFrontEnd::on_main(std::function<void()> job) {
  if (std::this_thread::get_id() == main_thread_ && !draining_) {
    bool queued;
    {
      std::lock_guard lock(jobs_mu_);
      queued = !jobs_.empty();
    }
    if (!queued) {
      job();
      return;
    }
  }
  later(std::move(job));
}

void GtkFrontEnd::later(std::function<void()> job) {
  std::lock_guard lock(jobs_mu_);
  jobs_.push_back(std::move(job));
  if (wake_source_) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GtkFrontEnd::drain_jobs, this, nullptr);
  g_source_attach(source, nullptr);
  wake_source_ = source;
}

int GtkFrontEnd::drain_jobs(void* self) {
  static_cast<GtkFrontEnd*>(self)->run_queued();
  return G_SOURCE_REMOVE;
}

void GtkFrontEnd::run_queued() {
  draining_ = true;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(jobs_mu_);
      if (jobs_.empty()) {
        // Also when drained early (for automation): the turn is spent.
        if (wake_source_) {
          g_source_destroy(static_cast<GSource*>(wake_source_));
          g_source_unref(static_cast<GSource*>(wake_source_));
        }
        wake_source_ = nullptr;
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  draining_ = false;
}

void GtkFrontEnd::tell_host(const std::string& label, HostNote note) {
  later([this, label, note] {
    auto shell = host();
    if (!shell) return;
    switch (note) {
      case HostNote::CloseRequested: shell->window_close_requested(label); break;
      case HostNote::Focused: shell->window_focus_changed(label, true); break;
      case HostNote::Unfocused: shell->window_focus_changed(label, false); break;
      case HostNote::Gone: shell->window_gone(label); break;
      case HostNote::PageLoading: shell->page_loading(label); break;
    }
  });
}

GtkFrontEnd::View* GtkFrontEnd::find(const std::string& label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

std::optional<std::string> GtkFrontEnd::label_of(const void* web_view) const {
  for (const auto& [label, view] : views_) {
    if (view->web_view == web_view) return label;
  }
  return std::nullopt;
}

void* GtkFrontEnd::native_window(const std::string& label) const {
  auto* view = find(label);
  return view ? view->window : nullptr;
}

void* GtkFrontEnd::native_view(const std::string& label) const {
  auto* view = find(label);
  return view ? view->web_view : nullptr;
}

// ---- windows ---------------------------------------------------------------

std::expected<void, std::string> GtkFrontEnd::create_window(const WindowConfig& config) {
  {
    std::lock_guard lock(geometry_mu_);
    if (geometry_.contains(config.label)) return std::unexpected("a window labelled \"" + config.label + "\" is open");
    geometry_[config.label] = Geometry{config.size, {}, std::nullopt};
  }
  on_main([this, config] { build_window(config); });
  return {};
}

namespace {

// The page fills the whole window and the window buttons float over its top
// corner, inset where the config says; the page draws its own title strip
// and drags the window through start_dragging. The window draws its own
// decorations (an empty title bar of its own is never shown).
// Tells the page where the window buttons lie (page pixels), before any of
// its scripts runs, so it can keep that corner free: the CSS variables
// --window-controls-right and --window-controls-bottom on the root element.
WebKitUserScript* page_controls_script(GtkWidget* bar, Position inset) {
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(bar, nullptr, &natural);
  const int x = static_cast<int>(inset.x);
  const int y = static_cast<int>(inset.y);
  const std::string js = fmt::format(
      "window.__brindorWindowControls = {{x: {0}, y: {1}, width: {2}, height: {3}}};"
      "document.documentElement.style.setProperty('--window-controls-right', '{4}px');"
      "document.documentElement.style.setProperty('--window-controls-bottom', '{5}px');",
      x, y, natural.width, natural.height, x + natural.width, y + natural.height);
  return webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

void add_overlay_title_bar(GtkWindow* window, GtkWidget* page, std::vector<WebKitUserScript*>& scripts,
                           const WindowConfig& config) {
  GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_window_set_titlebar(window, no_title_bar);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), page);
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), kOverlayButtonLayout.data());
  if (config.hidden_title) {
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  } else {
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), config.title.c_str());
  }
  style_overlay_bar(bar);
  // Only the buttons' corner takes clicks; the rest of the strip is the page's.
  gtk_widget_set_halign(bar, GTK_ALIGN_START);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  const Position inset = config.traffic_light_position.value_or(Position{});
  gtk_widget_set_margin_start(bar, static_cast<int>(inset.x));
  gtk_widget_set_margin_top(bar, static_cast<int>(inset.y));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  gtk_widget_show_all(bar);
  gtk_widget_show(overlay);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  // Measured in the window: the bar makes its buttons once it has one.
  scripts.push_back(page_controls_script(bar, inset));
}

}  // namespace

void GtkFrontEnd::build_window(const WindowConfig& config) {
  auto view = std::make_unique<View>();
  view->owner = this;
  view->label = config.label;

  view->content = webkit_user_content_manager_new();
  if (!config.init_script.empty()) {
    view->page_scripts.push_back(webkit_user_script_new(config.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  }
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(view->content, handler.c_str(), nullptr);
  g_signal_connect(view->content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   view.get());

  // Our own pages play sound they were asked for after an answer arrives
  // (the microphone test's take), when no user gesture is left to allow it.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", view->content,
                                                "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                                "website-policies", policies, nullptr));
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(view->web_view);
  webkit_settings_set_enable_developer_extras(settings, options_.developer_extras ? TRUE : FALSE);
  // window.open must reach decide-policy, which refuses every new window and
  // hands https and mailto addresses to the opener.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view->web_view, &clear);
  }
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
  g_signal_connect(view->web_view, "create", G_CALLBACK(on_create), view.get());
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view.get());
  g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(on_terminated), view.get());
  g_signal_connect(view->web_view, "draw", G_CALLBACK(on_view_draw), view.get());

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  view->window = GTK_WIDGET(window);
  gtk_window_set_title(window, config.title.c_str());
  // The label as the window's role, so that the file panels can find their parent among the toplevels.
  gtk_window_set_role(window, view->label.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.size.width), static_cast<int>(config.size.height));
  GdkGeometry limits{};
  int hints = 0;
  if (config.min_size) {
    limits.min_width = static_cast<int>(config.min_size->width);
    limits.min_height = static_cast<int>(config.min_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_size) {
    limits.max_width = static_cast<int>(config.max_size->width);
    limits.max_height = static_cast<int>(config.max_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  view->limits = limits;
  view->limit_hints = hints;
  view->asked_width = static_cast<int>(config.size.width);
  view->asked_height = static_cast<int>(config.size.height);
  apply_size_limits(*view);
  // A panel is sized by its owner alone; a window GTK may not resize keeps its
  // view's natural size (200 x 200 for an empty web view) whatever it is asked.
  gtk_window_set_resizable(window, config.resizable || config.panel ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
  if (config.panel) {
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(view->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(view->window, visual);
    gtk_widget_set_app_paintable(view->window, TRUE);
    window_shape::follow_compositing(view->window);
  }
  if (config.title_bar == TitleBarStyle::Overlay && config.decorations) {
    add_overlay_title_bar(window, GTK_WIDGET(view->web_view), view->page_scripts, config);
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), view.get());
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), view.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), view.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), view.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), view.get());
  gtk_widget_show(GTK_WIDGET(view->web_view));
  if (config.visible) gtk_widget_show(view->window);

  const std::string address = page_address(config.url);
  install_bridge(*view);
  View& made = *view;
  views_[config.label] = std::move(view);
  note_geometry(made);
  webkit_web_view_load_uri(made.web_view, address.c_str());
}

void GtkFrontEnd::redraw_page(const std::string& label) {
  View* view = find(label);
  if (!view) return;
  view->whole_redraw_pending = false;
  gtk_widget_queue_draw(GTK_WIDGET(view->web_view));
}

void GtkFrontEnd::show_window(const std::string& label) {
  on_main([this, label] {
    if (auto* view = find(label)) gtk_widget_show(view->window);
  });
}

void GtkFrontEnd::hide_window(const std::string& label) {
  on_main([this, label] {
    if (auto* view = find(label)) gtk_widget_hide(view->window);
  });
}

void GtkFrontEnd::focus_window(const std::string& label) {
  on_main([this, label] {
    if (auto* view = find(label)) gtk_window_present(GTK_WINDOW(view->window));
  });
}

void GtkFrontEnd::unminimize_window(const std::string& label) {
  on_main([this, label] {
    if (auto* view = find(label)) gtk_window_deiconify(GTK_WINDOW(view->window));
  });
}

void GtkFrontEnd::set_window_title(const std::string& label, const std::string& title) {
  on_main([this, label, title] {
    if (auto* view = find(label)) gtk_window_set_title(GTK_WINDOW(view->window), title.c_str());
  });
}

void GtkFrontEnd::destroy_window(const std::string& label) {
  {
    std::lock_guard lock(geometry_mu_);
    geometry_.erase(label);
  }
  {
    std::lock_guard lock(events_mu_);
    events_.erase(label);
  }
  on_main([this, label] {
    auto it = views_.find(label);
    if (it == views_.end()) return;
    std::unique_ptr<View> view = std::move(it->second);
    views_.erase(it);
    g_signal_handlers_disconnect_by_data(view->content, view.get());
    g_signal_handlers_disconnect_by_data(view->web_view, view.get());
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    gtk_widget_destroy(view->window);
    g_object_unref(view->content);
  });
}

// ---- geometry --------------------------------------------------------------

namespace {

std::optional<Rect> monitor_work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* native = gtk_widget_get_window(window)) monitor = gdk_display_get_monitor_at_window(display, native);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{{static_cast<double>(area.x), static_cast<double>(area.y)},
              {static_cast<double>(area.width), static_cast<double>(area.height)}};
}


Rect rect_of(const GdkRectangle& r) {
  return Rect{{static_cast<double>(r.x), static_cast<double>(r.y)},
              {static_cast<double>(r.width), static_cast<double>(r.height)}};
}

Monitor monitor_of(GdkDisplay* display, GdkMonitor* monitor) {
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model ? model : "";
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  out.area = rect_of(area);
  gdk_monitor_get_workarea(monitor, &area);
  out.work_area = rect_of(area);
  out.scale_factor = gdk_monitor_get_scale_factor(monitor);
  out.primary = gdk_display_get_primary_monitor(display) == monitor;
  return out;
}

std::vector<Monitor> display_monitors(GdkDisplay* display) {
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(display, monitor));
  }
  // A display that names no primary one: the first stands for it.
  if (!out.empty() && std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) {
    out.front().primary = true;
  }
  return out;
}

std::optional<Monitor> window_monitor(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* native = gtk_widget_get_window(window)) monitor = gdk_display_get_monitor_at_window(display, native);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return monitor_of(display, monitor);
}

}  // namespace

void GtkFrontEnd::note_geometry(View& view) {
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
  gtk_window_get_position(GTK_WINDOW(view.window), &x, &y);
  auto area = monitor_work_area(view.window);
  const Size size{static_cast<double>(width), static_cast<double>(height)};
  const Position position{static_cast<double>(x), static_cast<double>(y)};
  Rect frame{position, size};
  Rect content{position, size};
  if (GdkWindow* native = gtk_widget_get_window(view.window)) {
    GdkRectangle extents;
    gdk_window_get_frame_extents(native, &extents);
    frame = rect_of(extents);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(native, &origin_x, &origin_y);
    content.origin = Position{static_cast<double>(origin_x), static_cast<double>(origin_y)};
  }
  auto monitor = window_monitor(view.window);
  auto monitors = display_monitors(gtk_widget_get_display(view.window));
  std::lock_guard lock(geometry_mu_);
  monitors_ = std::move(monitors);
  auto it = geometry_.find(view.label);
  if (it == geometry_.end()) return;
  Geometry& geometry = it->second;
  geometry.size = size;
  geometry.position = position;
  geometry.work_area = area;
  geometry.facts.content = content;
  geometry.facts.frame = frame;
  geometry.facts.monitor = std::move(monitor);
}

void GtkFrontEnd::note_states(View& view, bool maximized, bool minimized, bool fullscreen) {
  std::lock_guard lock(geometry_mu_);
  auto it = geometry_.find(view.label);
  if (it == geometry_.end()) return;
  it->second.facts.maximized = maximized;
  it->second.facts.minimized = minimized;
  it->second.facts.fullscreen = fullscreen;
}

std::optional<WindowFacts> GtkFrontEnd::window_facts(const std::string& label) const {
  std::lock_guard lock(geometry_mu_);
  auto it = geometry_.find(label);
  if (it == geometry_.end()) return std::nullopt;
  WindowFacts facts = it->second.facts;
  facts.content.size = it->second.size;
  facts.theme = it->second.theme.value_or(desktop_theme_);
  return facts;
}

std::vector<Monitor> GtkFrontEnd::monitors() const {
  std::lock_guard lock(geometry_mu_);
  return monitors_;
}

void GtkFrontEnd::toggle_maximize(const std::string& label) {
  on_main([this, label] {
    auto* view = find(label);
    if (!view) return;
    GtkWindow* window = GTK_WINDOW(view->window);
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  });
}

// The page asks after its press arrived; the drag starts only while the
// primary button is still down, so a late call never leaves the window
// stuck to the pointer.
void GtkFrontEnd::start_dragging(const std::string& label) {
  on_main([this, label] {
    auto* view = find(label);
    if (!view) return;
    GdkDisplay* display = gtk_widget_get_display(view->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return;
    GdkModifierType buttons{};
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(view->window));
    gdk_device_get_state(pointer, root, nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(view->window), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  });
}

// GTK 3 has one theme per application: the last window to ask sets it for
// all (the pages that follow the user's appearance all ask the same), and
// nullopt puts the desktop's setting back.
void GtkFrontEnd::set_window_theme(const std::string& label, std::optional<Theme> theme) {
  bool prefer_dark = false;
  {
    std::lock_guard lock(geometry_mu_);
    auto it = geometry_.find(label);
    if (it == geometry_.end()) return;
    it->second.theme = theme;
    prefer_dark = theme ? *theme == Theme::Dark : desktop_prefers_dark_;
  }
  on_main([prefer_dark] {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", prefer_dark ? TRUE : FALSE, nullptr);
    }
  });
}

// X11 keeps the input shape on the window; a pointer outside it reaches the
// window beneath.
void GtkFrontEnd::set_input_region(const std::string& label, std::optional<std::vector<Rect>> region) {
  on_main([this, label, region = std::move(region)] {
    if (auto* view = find(label)) window_shape::set_input_region(view->window, region);
  });
}

// A see-through window on a screen without a compositor is cut to it (window_shape.h).
void GtkFrontEnd::set_visible_region(const std::string& label, std::optional<std::vector<Rect>> region) {
  on_main([this, label, region = std::move(region)] {
    if (auto* view = find(label)) window_shape::set_visible_region(view->window, region);
  });
}

void GtkFrontEnd::set_accepts_focus(const std::string& label, bool accepts) {
  on_main([this, label, accepts] {
    if (auto* view = find(label)) gtk_window_set_accept_focus(GTK_WINDOW(view->window), accepts ? TRUE : FALSE);
  });
}

void GtkFrontEnd::set_window_size(const std::string& label, Size size) {
  {
    std::lock_guard lock(geometry_mu_);
    if (auto it = geometry_.find(label); it != geometry_.end()) it->second.size = size;
  }
  on_main([this, label, size] {
    if (auto* view = find(label)) {
      view->asked_width = static_cast<int>(size.width);
      view->asked_height = static_cast<int>(size.height);
      gtk_window_resize(GTK_WINDOW(view->window), view->asked_width, view->asked_height);
    }
  });
}

void GtkFrontEnd::set_window_position(const std::string& label, Position position) {
  {
    std::lock_guard lock(geometry_mu_);
    if (auto it = geometry_.find(label); it != geometry_.end()) it->second.position = position;
  }
  on_main([this, label, position] {
    if (auto* view = find(label)) {
      gtk_window_move(GTK_WINDOW(view->window), static_cast<int>(position.x), static_cast<int>(position.y));
    }
  });
}

void GtkFrontEnd::center_window(const std::string& label) {
  on_main([this, label] {
    auto* view = find(label);
    if (!view) return;
    auto area = monitor_work_area(view->window);
    if (!area) return;
    const auto [width, height] = settled_size(*view);
    const Position centre{area->origin.x + (area->size.width - width) / 2,
                          area->origin.y + (area->size.height - height) / 2};
    {
      std::lock_guard lock(geometry_mu_);
      if (auto it = geometry_.find(label); it != geometry_.end()) it->second.position = centre;
    }
    gtk_window_move(GTK_WINDOW(view->window), static_cast<int>(centre.x), static_cast<int>(centre.y));
  });
}

std::optional<Size> GtkFrontEnd::window_size(const std::string& label) const {
  std::lock_guard lock(geometry_mu_);
  auto it = geometry_.find(label);
  if (it == geometry_.end()) return std::nullopt;
  return it->second.size;
}

std::optional<Position> GtkFrontEnd::window_position(const std::string& label) const {
  std::lock_guard lock(geometry_mu_);
  auto it = geometry_.find(label);
  if (it == geometry_.end()) return std::nullopt;
  return it->second.position;
}

std::optional<Rect> GtkFrontEnd::work_area(const std::string& label) const {
  std::lock_guard lock(geometry_mu_);
  auto it = geometry_.find(label);
  if (it == geometry_.end()) return std::nullopt;
  return it->second.work_area;
}

// ---- events ----------------------------------------------------------------

void GtkFrontEnd::deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) {
  {
    std::lock_guard lock(events_mu_);
    auto& queue = events_[label];
    if (queue.size() >= kMaxQueuedEvents) queue.erase(queue.begin());
    queue.emplace_back(event, payload_json);
    if (flush_pending_[label]) return;
    flush_pending_[label] = true;
  }
  later([this, label] { flush_events(label); });
}

// A channel's messages ride the page's event queue, under a name of the channel's own, so
// they keep their order with the events around them.
void GtkFrontEnd::deliver_channel(const std::string& label, uint64_t channel, const std::string& message_json) {
  deliver_event(label, fmt::format("brindor://channel/{}", channel), message_json);
}

void GtkFrontEnd::flush_events(const std::string& label) {
  View* view = find(label);
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(events_mu_);
    flush_pending_[label] = false;
    if (view && !view->ready) return;  // kept for the page's bridge
    auto it = events_.find(label);
    if (it == events_.end()) return;
    batch.swap(it->second);
    if (!view) events_.erase(it);
  }
  if (!view || batch.empty()) return;
  const std::string script = dispatch_script(batch);
  webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::expected<void, std::string> GtkFrontEnd::evaluate_script(const std::string& label, const std::string& script) {
  on_main([this, label, script] {
    View* view = find(label);
    if (!view || !view->ready) return;
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

void GtkFrontEnd::page_ready(View& view, bool ready) {
  view.ready = ready;
  if (!ready) return;
  {
    std::lock_guard lock(events_mu_);
    if (flush_pending_[view.label]) return;
    flush_pending_[view.label] = true;
  }
  later([this, label = view.label] { flush_events(label); });
}

// ---- the bridge ------------------------------------------------------------

void GtkFrontEnd::note_refused(std::string line) {
  switch (refused_lines_->admit()) {
    case util::log::LineBudget::Verdict::Write: util::log::warn(kTarget, "{}", line); return;
    case util::log::LineBudget::Verdict::LeaveOutFirst: say_left_out_later(refused_lines_); return;
    case util::log::LineBudget::Verdict::LeaveOut: return;
  }
}

void GtkFrontEnd::page_message(View& view, std::string text, void* reply) {
  if (!reply) {
    note_refused(
        fmt::format("shell: a message from window {} was dropped: it does not show one of our pages", view.label));
    return;
  }
  std::shared_ptr<PendingReply> pending(static_cast<PendingReply*>(reply), [](PendingReply* p) { delete p; });
  auto answer = [pending](std::string reply_json) {
    run_on_default_context([pending, reply_json = std::move(reply_json)] { answer_reply(*pending, reply_json); });
  };
  // Bounded before it is read: the text's size, then its depth as it is parsed.
  if (text.size() > kMaxMessageBytes) {
    note_refused(fmt::format("shell: a message of {} bytes from window {} was refused (the limit is {})", text.size(),
                             view.label, kMaxMessageBytes));
    answer(reply_text(false, util::Json(fmt::format(fmt::runtime(kMessageTooLarge), kMaxMessageBytes)).dump()));
    return;
  }
  auto message = util::parse_bounded(text, kMaxMessageDepth);
  if (!message && message.error() == util::BoundedParseError::TooDeep) {
    note_refused(
        fmt::format("shell: a message nested deeper than {} from window {} was refused", kMaxMessageDepth, view.label));
    answer(reply_text(false, util::Json(fmt::format(fmt::runtime(kMessageTooDeep), kMaxMessageDepth)).dump()));
    return;
  }
  const util::Json empty = util::Json::object();
  const std::string kind = message && message->is_object() ? message->value("kind", "") : "";
  // Every message must carry the current load's key: a frame inside the
  // page, a script that reached the message handler itself, or the document
  // going away does not have it.
  const auto* key = message && message->is_object() && message->contains("key") ? &(*message)["key"] : nullptr;
  const std::string key_text = key && key->is_string() ? key->get<std::string>() : std::string();
  const auto verdict = view.gate.check(kind, key && key->is_string() ? &key_text : nullptr);
  if (verdict == BridgeGate::Verdict::Refuse) {
    note_refused(
        fmt::format("shell: a message to window {} was refused: it did not come from its page's bridge", view.label));
    answer(reply_text(false, util::Json(std::string(kNotTheBridge)).dump()));
    return;
  }
  if (verdict == BridgeGate::Verdict::Ready) {
    page_ready(view, true);
    answer(reply_text(true, "true"));
    return;
  }
  if (kind != "invoke" || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
    answer(reply_text(false, "\"malformed bridge message\""));
    return;
  }
  std::string command = (*message)["cmd"].get<std::string>();
  util::Json args = message->contains("args") ? (*message)["args"] : empty;
  Responder responder(command, [answer](InvokeReply result) {
    answer(result ? reply_text(true, result->text()) : reply_text(false, result.error().text()));
  });
  auto shell = host();
  if (!shell) {
    responder.reject(std::string("no shell is attached"));
    return;
  }
  // Only our own pages get a reply slot, so the caller's origin is the page origin.
  shell->page_invoke(
      InvokeCall{std::move(command), std::move(args), view.label, std::move(responder), std::string(kPageOrigin)});
}

// ---- schemes ---------------------------------------------------------------

void GtkFrontEnd::scheme_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  auto label = label_of(webkit_uri_scheme_request_get_web_view(request));
  if (!label) {
    finish_refused(request);
    return;
  }
  UriRequest asked;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  asked.method = method ? method : "GET";
  asked.uri = webkit_uri_scheme_request_get_uri(request);
  asked.headers = request_headers(request);
  asked.body = request_body(request);
  asked.window_label = *label;
  const bool page_scheme = scheme_of(asked.uri) == std::string(kPageScheme);
  g_object_ref(request);
  UriResponder responder([request, page_scheme](UriResponse response) {
    auto boxed = std::make_shared<UriResponse>(std::move(response));
    run_on_default_context(
        [request, page_scheme, boxed] { finish_scheme_request(request, std::move(*boxed), page_scheme); });
  });
  auto shell = host();
  if (!shell) {
    responder.respond(UriResponse::empty(kNoShellStatus));
    return;
  }
  shell->page_uri_request(std::move(asked), std::move(responder));
}

// ---- navigation and automation ---------------------------------------------

void GtkFrontEnd::navigation_refused(View& view, const std::string& address, bool open) {
  if (!open) {
    util::log::warn(kTarget, "shell: window {} may not leave the application's pages; {} was refused", view.label,
                    address);
    return;
  }
  if (options_.open_outside) options_.open_outside(address);
}

void* GtkFrontEnd::automation_view() {
  auto shell = host();
  if (!shell) return nullptr;
  auto label = shell->window_for_automation();
  if (!label) return nullptr;
  if (!find(*label) && !draining_) run_queued();
  View* view = find(*label);
  return view ? view->web_view : nullptr;
}

}  // namespace brindor::shell::gtk
