#include "shell/gtk/pinch_zoom.hpp"

#include <utility>

namespace lumiplot::shell::gtk {

namespace {

PinchTold& told_of(gpointer data) {
    return *static_cast<PinchTold*>(data);
}

// Claimed at once, the pinch goes to no gesture of the web view's.
void on_begin(GtkGesture* gesture, GdkEventSequence*, gpointer data) {
    gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
    told_of(data)("begin", 1.0);
}

void on_scale_changed(GtkGestureZoom*, gdouble scale, gpointer data) {
    told_of(data)("update", scale);
}

void on_end(GtkGesture* gesture, GdkEventSequence*, gpointer data) {
    told_of(data)("end", gtk_gesture_zoom_get_scale_delta(GTK_GESTURE_ZOOM(gesture)));
}

}  // namespace

void tell_pinches(GtkWidget* window, PinchTold told) {
    GtkGesture* pinch = gtk_gesture_zoom_new(window);
    // Before the widgets under the window see the events: the toplevel captures first.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch), GTK_PHASE_CAPTURE);
    auto* kept = new PinchTold(std::move(told));
    g_signal_connect(pinch, "begin", G_CALLBACK(on_begin), kept);
    g_signal_connect(pinch, "scale-changed", G_CALLBACK(on_scale_changed), kept);
    g_signal_connect(pinch, "end", G_CALLBACK(on_end), kept);
    g_object_set_data_full(G_OBJECT(window), "lumiplot-pinch-told", kept,
                           [](gpointer data) { delete static_cast<PinchTold*>(data); });
    g_object_set_data_full(G_OBJECT(window), "lumiplot-pinch", pinch, g_object_unref);
}

}  // namespace lumiplot::shell::gtk
