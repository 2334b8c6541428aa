/*
 * Ties GLib values to a scope through std::unique_ptr aliases whose deleters call the matching
 * release function.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace lumiplot::shell::gtk {

// Owning pointers for GLib's reference-counted and g_free'd values.
struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
// Adopts a reference the caller already owns and adds none, so a borrowed object needs
// g_object_ref first.
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};
using CharPtr = std::unique_ptr<gchar, Free>;

struct ErrorFree {
    void operator()(GError* error) const {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

}  // namespace lumiplot::shell::gtk
