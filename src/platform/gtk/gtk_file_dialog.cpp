/*
 * Shows a GTK file chooser and hands its outcome back to a waiting worker thread as a PanelAnswer.
 * open() and save() fold their requests into one Ask; ask() posts show_panel to the main loop and
 * blocks on a future. show_panel only builds and presents the dialog, then returns, so the loop
 * keeps turning until on_response fulfils the promise. The two threads share one Pending, held
 * first by the posted job and then by the dialog's signal handler.
 */
#include "platform/gtk/gtk_file_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace brindor::platform::gtk {

namespace {

constexpr const char* kOpenTitle = "Open";
constexpr const char* kSaveTitle = "Save";

// What one shown panel answers, once. The last holder to go without an
// answer breaks the promise, so the waiter never waits on a panel that is gone.
struct Pending {
  std::promise<PanelAnswer> answer;
  bool answered = false;
};
using Holder = std::shared_ptr<Pending>;

// Runs when the "response" handler goes away with its dialog, so a panel destroyed without a
// response gives up its share of Pending here.
void drop_holder(gpointer data, GClosure*) { delete static_cast<Holder*>(data); }

GtkWindow* toplevel_with_role(const std::string& role) {
  if (role.empty()) return nullptr;
  // The list is the caller's to free, but its windows are borrowed, so only the list is released.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = all; it != nullptr && found == nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    const char* r = gtk_window_get_role(window);
    if (r != nullptr && role == r) found = window;
  }
  g_list_free(all);
  return found;
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  // A copy of its own keeps Pending alive through the destroy below, whenever the handler's Holder
  // is freed.
  Holder pending = *static_cast<Holder*>(data);
  // A promise takes one value and throws on a second, so a repeated response stops here.
  if (pending->answered) return;
  pending->answered = true;
  PanelAnswer answer = PanelCancelled{};
  // Any other response, such as the one sent when the window is closed, stays a cancel.
  if (response == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name != nullptr) {
      answer = PanelChosen{name};
      g_free(name);
    } else {
      char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
      answer = PanelChosen{uri != nullptr ? uri : ""};
      g_free(uri);
    }
  }
  pending->answer.set_value(std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_panel(const GtkFileDialog::Ask& ask, const Holder& pending);

}  // namespace

PanelAnswer GtkFileDialog::open(const OpenPanelRequest& request) {
  return ask({false, request.directory, {}, request.filter, request.parent_label});
}

PanelAnswer GtkFileDialog::save(const SavePanelRequest& request) {
  return ask({true, request.directory, request.file_name, request.filter, request.parent_label});
}

namespace {

void show_panel(const GtkFileDialog::Ask& ask, const Holder& pending) {
  GtkWindow* parent = toplevel_with_role(ask.parent_label);
  const GtkFileChooserAction action = ask.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(ask.save ? kSaveTitle : kOpenTitle, parent, action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, ask.save ? "_Save" : "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!ask.directory.empty()) gtk_file_chooser_set_current_folder(chooser, ask.directory.c_str());
  if (ask.save) gtk_file_chooser_set_current_name(chooser, ask.file_name.c_str());
  if (!ask.filter.extension.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, ask.filter.name.c_str());
    // The extension comes without its dot: "png" gives "*.png".
    gtk_file_filter_add_pattern(filter, ("*." + ask.filter.extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
  }
  if (parent != nullptr) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Holder(pending), drop_holder,
                        static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

// The chooser's response hands the answer over exactly once; a job dropped
// unrun breaks the promise, which the waiter reads as a failure.
PanelAnswer GtkFileDialog::ask(const Ask& request) {
  if (loop_.is_main_thread()) return PanelFailed{"a file panel was asked for on the main thread"};
  // Held until the answer is in, so a second worker queues here and its panel appears only after
  // the first is done.
  std::lock_guard lock(one_at_a_time_);
  auto pending = std::make_shared<Pending>();
  auto answer = pending->answer.get_future();
  const bool posted = loop_.post([request, pending] { show_panel(request, pending); });
  // Without this, the waiting thread would itself keep the promise alive, and get() would block
  // forever once the job or the dialog was gone.
  pending.reset();
  if (!posted) return PanelFailed{"the main loop has ended"};
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return PanelFailed{e.what()};
  }
}

}  // namespace brindor::platform::gtk
