/*
 * Answers the end of a page's web process with a reload or with a question to the user.
 * on_page_ended puts the end to the window's CrashMemory, which holds the time of the last reload.
 * A Reload answer reloads the view at once; an Ask answer opens a dialog whose response handler
 * may reload it later. Both paths write to the same memory, so a reload the user chose starts the
 * time window afresh.
 */
#include "shell/gtk/page_crash.h"

#include "util/log.h"

namespace brindor::shell::gtk::page_crash {

namespace {

constexpr std::string_view kTarget = "brindor::shell::gtk";

const char* reason_word(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "out of memory";
    default: return "ended";
  }
}

// The pointers are borrowed and must stay valid while the dialog lives; the label is copied
// because the response comes after ask has returned.
struct Offer {
  WebKitWebView* web_view;
  CrashMemory* memory;
  std::string label;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  if (response == kReloadResponse) {
    util::log::info(kTarget, "shell: reloading the page of window {} as asked", offer->label);
    // Noted before the reload, so a page that ends again within the time window brings the dialog
    // back.
    offer->memory->reloaded(CrashMemory::Clock::now());
    webkit_web_view_reload(offer->web_view);
  }
  // Destroying the dialog releases the handler's closure and with it the offer, so nothing may use
  // the offer after this.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_offer(gpointer data, GClosure*) { delete static_cast<Offer*>(data); }

// Non-modal, over its window and gone with it, so the offer never outlives the view.
void ask(GtkWidget* window, WebKitWebView* web_view, const std::string& label, CrashMemory& memory) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", kMessage);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kDetail);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kClose, GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kReload, kReloadResponse);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kReloadResponse);
  gtk_window_set_role(GTK_WINDOW(dialog), "page-ended");
  // The closure owns the Offer: free_offer runs when the handler goes, also when the dialog is
  // destroyed with its window and no button was pressed.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Offer{web_view, &memory, label}, free_offer,
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace

Answer CrashMemory::on_end(Clock::time_point now) {
  // An Ask leaves last_reload_ as it was. With a reload at 0 s, an end at 40 s asks, and an end at
  // 60 s reloads again because the comparison is strict.
  if (last_reload_ && now - *last_reload_ < kRecrashWindow) return Answer::Ask;
  last_reload_ = now;
  return Answer::Reload;
}

void on_page_ended(GtkWidget* window, WebKitWebView* web_view, const std::string& label,
                   WebKitWebProcessTerminationReason reason, CrashMemory& memory) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (memory.on_end(CrashMemory::Clock::now()) == Answer::Reload) {
    util::log::error(kTarget, "shell: the page of window {} ended ({}); reloading it", label, reason_word(reason));
    webkit_web_view_reload(web_view);
    return;
  }
  util::log::error(kTarget, "shell: the page of window {} ended ({}) again within {} s of a reload; asking the user",
                   label, reason_word(reason), kRecrashWindow.count());
  ask(window, web_view, label, memory);
}

}  // namespace brindor::shell::gtk::page_crash
