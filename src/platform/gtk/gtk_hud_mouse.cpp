/*
 * Turns primary-button presses and releases on a GTK window into callback events with root
 * coordinates. attach() puts the callback and a press counter into one Binding, which both signal
 * handlers share. on_pressed advances the counter and lets the callback's verdict claim or deny
 * the event sequence; on_released reports the same number, so a release can be matched to its
 * press.
 */
#include "platform/gtk/gtk_hud_mouse.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <utility>

namespace brindor::platform::gtk {
namespace {

constexpr const char* kGestureKey = "brindor-hud-mouse";

struct Binding {
  HudMouse::Callback callback;
  uint32_t number = 0;  // the press the next release belongs to
};

// Reads the position from the gesture's last event because the signals pass coordinates relative
// to the widget; nullopt when there is no event or it has no position.
std::optional<std::pair<double, double>> root_point(GtkGesture* gesture) {
  GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
  const GdkEvent* event = gtk_gesture_get_last_event(gesture, sequence);
  double x = 0;
  double y = 0;
  if (!event || !gdk_event_get_root_coords(event, &x, &y)) return std::nullopt;
  return std::pair{x, y};
}

void on_pressed(GtkGestureMultiPress* press, gint, gdouble, gdouble, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  GtkGesture* gesture = GTK_GESTURE(press);
  auto point = root_point(gesture);
  // Counted before the position check, so a press without a position uses up a number: if the
  // second press has none, the callback sees Down events 1 and 3.
  ++binding->number;
  if (!point) {
    gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  const MouseEvent event{MouseEvent::Type::Down, point->first, point->second, binding->number};
  const bool taken = binding->callback(event) == MouseVerdict::Take;
  gtk_gesture_set_state(gesture, taken ? GTK_EVENT_SEQUENCE_CLAIMED : GTK_EVENT_SEQUENCE_DENIED);
}

void on_released(GtkGestureMultiPress* press, gint, gdouble, gdouble, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  auto point = root_point(GTK_GESTURE(press));
  // A release without a position is still reported, at 0,0.
  const MouseEvent event{MouseEvent::Type::Up, point ? point->first : 0, point ? point->second : 0, binding->number};
  (void)binding->callback(event);
}

void free_binding(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

}  // namespace

bool GtkHudMouse::attach(void* native_window, Callback callback) {
  if (!native_window || !GTK_IS_WINDOW(native_window) || !callback) return false;
  GtkWidget* window = GTK_WIDGET(native_window);
  // One gesture per window: a second attach fails and the first callback stays in place.
  if (g_object_get_data(G_OBJECT(window), kGestureKey)) return false;
  GtkGesture* gesture = gtk_gesture_multi_press_new(window);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
  auto* binding = new Binding{std::move(callback)};
  // Just this connection frees the Binding; giving free_binding to "released" as well would delete
  // it twice.
  g_signal_connect_data(gesture, "pressed", G_CALLBACK(on_pressed), binding, free_binding, GConnectFlags{});
  g_signal_connect(gesture, "released", G_CALLBACK(on_released), binding);
  // The window owns the gesture from here on.
  g_object_set_data_full(G_OBJECT(window), kGestureKey, gesture, g_object_unref);
  return true;
}

}  // namespace brindor::platform::gtk
