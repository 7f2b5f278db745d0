/*
 * Opens libgio-2.0 at run time and fills one process-wide table of function pointers from it, then
 * wraps the two blocking D-Bus calls the backends need. Load runs the lookup once, so every caller
 * gets the same table or the same nullptr. Bus and Call take that table and free any GError they
 * receive, so a failure shows only as a nullptr result.
 */
#include "base/gio_linux.h"

#include <dlfcn.h>

namespace base::gio {
namespace {

// Binds each entry point in turn and stops at the first one that is missing. The table is handed
// out only when all fourteen were found.
const Functions* load() {
    void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    // Static, so the pointer returned below stays valid after load returns.
    static Functions g;
    // dlsym on GIO's handle also finds the GLib and GObject entry points
    // of the libraries it depends on.
    bool ok =
        Bind(lib, "g_bus_get_sync", g.g_bus_get_sync) &&
        Bind(lib, "g_dbus_connection_call_sync", g.g_dbus_connection_call_sync) &&
        Bind(lib, "g_dbus_connection_signal_subscribe", g.g_dbus_connection_signal_subscribe) &&
        Bind(lib, "g_variant_new", g.g_variant_new) &&
        Bind(lib, "g_variant_new_fixed_array", g.g_variant_new_fixed_array) &&
        Bind(lib, "g_variant_new_array", g.g_variant_new_array) &&
        Bind(lib, "g_variant_get", g.g_variant_get) &&
        Bind(lib, "g_variant_unref", g.g_variant_unref) &&
        Bind(lib, "g_object_unref", g.g_object_unref) &&
        Bind(lib, "g_error_free", g.g_error_free) &&
        Bind(lib, "g_main_context_new", g.g_main_context_new) &&
        Bind(lib, "g_main_context_push_thread_default", g.g_main_context_push_thread_default) &&
        Bind(lib, "g_main_loop_new", g.g_main_loop_new) &&
        Bind(lib, "g_main_loop_run", g.g_main_loop_run);
    return ok ? &g : nullptr;
}

}  // namespace

void* Symbol(void* library, const char* name) { return dlsym(library, name); }

const Functions* Load() {
    // The function-local static runs load at most once. C++ makes its initialization thread-safe,
    // so concurrent first calls share one result.
    static const Functions* loaded = load();
    return loaded;
}

void* Bus(const Functions& g, int which) {
    void* error = nullptr;
    // No cancellable is passed. The error out-parameter is set only on failure.
    void* bus = g.g_bus_get_sync(which, nullptr, &error);
    if (error != nullptr) g.g_error_free(error);
    return bus;
}

void* Call(const Functions& g, void* bus, const char* destination, const char* path,
           const char* interface, const char* method, void* args, int timeoutMs) {
    void* error = nullptr;
    // A nullptr reply type leaves the reply unchecked; the flags are 0 and no cancellable is
    // passed.
    void* reply = g.g_dbus_connection_call_sync(bus, destination, path, interface, method, args,
                                                nullptr, 0, timeoutMs, nullptr, &error);
    if (error != nullptr) g.g_error_free(error);
    return reply;
}

}  // namespace base::gio
