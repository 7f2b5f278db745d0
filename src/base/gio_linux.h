#pragma once

// GIO's D-Bus client and the few GLib calls around it, loaded at run time
// with dlopen so that the program starts where GLib is missing. The entry
// points are declared here, so no development headers are needed: the types
// are opaque pointers and plain integers. Included by Linux backends only.

namespace base::gio {

using gboolean = int;
// (connection, sender, object path, interface, signal, parameters, user data)
using SignalCallback = void (*)(void*, const char*, const char*, const char*, const char*, void*,
                                void*);

constexpr int kBusSystem = 1;
constexpr int kBusSession = 2;

struct Functions {
    void* (*g_bus_get_sync)(int, void*, void**);
    void* (*g_dbus_connection_call_sync)(void*, const char*, const char*, const char*, const char*,
                                         void*, const void*, int, int, void*, void**);
    unsigned (*g_dbus_connection_signal_subscribe)(void*, const char*, const char*, const char*,
                                                   const char*, const char*, int, SignalCallback,
                                                   void*, void (*)(void*));
    void* (*g_variant_new)(const char*, ...);
    void* (*g_variant_new_fixed_array)(const char*, const void*, unsigned long, unsigned long);
    void* (*g_variant_new_array)(const char*, void* const*, unsigned long);
    void (*g_variant_get)(void*, const char*, ...);
    void (*g_variant_unref)(void*);
    void (*g_object_unref)(void*);
    void (*g_error_free)(void*);
    void* (*g_main_context_new)();
    void (*g_main_context_push_thread_default)(void*);
    void* (*g_main_loop_new)(void*, gboolean);
    void (*g_main_loop_run)(void*);
};

// `name` of the library loaded as `library` (a dlopen handle), looked up
// into `fn`; false when it is not there.
void* Symbol(void* library, const char* name);
template <typename F>
bool Bind(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(Symbol(library, name));
    return fn != nullptr;
}

// libgio-2.0 and the GLib under it, loaded once (any thread); nullptr where
// they are missing. The library stays loaded for the life of the process.
const Functions* Load();

// The shared connection to the bus `which` (kBusSystem, kBusSession), or
// nullptr when there is none. It holds a reference that the caller drops
// with g_object_unref, or keeps for the life of the process.
void* Bus(const Functions& g, int which);

// Calls `method` and waits at most `timeoutMs` for the reply (a tuple the
// caller unrefs); nullptr when the call failed, the error dropped. Takes
// `args` (a floating tuple, or nullptr).
void* Call(const Functions& g, void* bus, const char* destination, const char* path,
           const char* interface, const char* method, void* args, int timeoutMs);

}  // namespace base::gio
