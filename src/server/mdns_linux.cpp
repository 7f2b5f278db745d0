// Announcing through the Avahi daemon's D-Bus interface on the system bus:
// an entry group with the one service, committed. The group lives as long
// as the connection that made it, which the announcer's thread keeps open
// until the process ends; that thread also answers a name collision found
// while the daemon probes the network.

#include <string>
#include <thread>

#include "base/gio_linux.h"
#include "server/mdns.h"

namespace server {
namespace {

namespace gio = base::gio;

constexpr const char* kAvahi = "org.freedesktop.Avahi";
constexpr const char* kAvahiServer = "org.freedesktop.Avahi.Server";
constexpr const char* kEntryGroup = "org.freedesktop.Avahi.EntryGroup";
// A bus or a daemon that does not answer must not hold the announcer for ever.
constexpr int kCallTimeoutMs = 5000;
// Another responder that claims every name offered must not keep this one
// renaming for ever.
constexpr int kMaxRenames = 12;
constexpr int kStateCollision = 3;  // the entry group's state: its name is taken
constexpr char kTxtPath[] = "path=/";

class AvahiAnnouncer {
 public:
    AvahiAnnouncer(const gio::Functions& g, int port) : g_(g), port_(port) {}
    ~AvahiAnnouncer() {
        if (bus_ != nullptr) g_.g_object_unref(bus_);
    }
    AvahiAnnouncer(const AvahiAnnouncer&) = delete;
    AvahiAnnouncer& operator=(const AvahiAnnouncer&) = delete;

    // Registers the service; returns the daemon's host name ("pc.local"), or
    // "" when there is no bus, no daemon, or it refused.
    std::string Start(std::string_view title) {
        bus_ = gio::Bus(g_, gio::kBusSystem);
        if (bus_ == nullptr) return "";
        std::string host = text(call("/", kAvahiServer, "GetHostNameFqdn", nullptr), "(&s)");
        if (host.empty()) return "";
        group_ = text(call("/", kAvahiServer, "EntryGroupNew", nullptr), "(&o)");
        if (group_.empty()) return "";
        // Subscribed before the commit, so a collision found while the
        // daemon probes is not missed. Its callbacks run on this thread's
        // default main context.
        g_.g_dbus_connection_signal_subscribe(bus_, kAvahi, kEntryGroup, "StateChanged",
                                              group_.c_str(), nullptr, 0, &stateChanged, this,
                                              nullptr);
        name_ = ServiceName(title, host);
        return addAndCommit() ? host : "";
    }

 private:
    void* call(const char* path, const char* interface, const char* method, void* args) {
        return gio::Call(g_, bus_, kAvahi, path, interface, method, args, kCallTimeoutMs);
    }

    // The one string of `reply` ("(&s)" or "(&o)"); "" for no reply.
    std::string text(void* reply, const char* format) {
        if (reply == nullptr) return "";
        const char* value = nullptr;
        g_.g_variant_get(reply, format, &value);
        std::string out = value != nullptr ? value : "";
        g_.g_variant_unref(reply);
        return out;
    }

    bool succeeded(void* reply) {
        if (reply == nullptr) return false;
        g_.g_variant_unref(reply);
        return true;
    }

    bool addAndCommit() {
        void* txt = g_.g_variant_new_fixed_array("y", kTxtPath, sizeof kTxtPath - 1, 1);
        // Every interface and protocol, no flags, the default domain, the
        // daemon's own host name.
        void* args = g_.g_variant_new("(iiussssq@aay)", -1, -1, 0u, name_.c_str(), "_http._tcp", "",
                                      "", static_cast<unsigned>(port_),
                                      g_.g_variant_new_array(nullptr, &txt, 1));
        return succeeded(call(group_.c_str(), kEntryGroup, "AddService", args)) &&
               succeeded(call(group_.c_str(), kEntryGroup, "Commit", nullptr));
    }

    static void stateChanged(void*, const char*, const char*, const char*, const char*,
                             void* params, void* self) {
        auto* announcer = static_cast<AvahiAnnouncer*>(self);
        int state = 0;
        const char* error = nullptr;
        announcer->g_.g_variant_get(params, "(i&s)", &state, &error);
        if (state == kStateCollision) announcer->rename();
    }

    // Offers the daemon's alternative to a name taken on the network.
    void rename() {
        if (++renames_ > kMaxRenames) return;
        std::string next = text(call("/", kAvahiServer, "GetAlternativeServiceName",
                                     g_.g_variant_new("(s)", name_.c_str())),
                                "(&s)");
        if (next.empty()) return;
        name_ = next;
        if (succeeded(call(group_.c_str(), kEntryGroup, "Reset", nullptr))) (void)addAndCommit();
    }

    const gio::Functions& g_;
    const int port_;
    void* bus_ = nullptr;
    std::string group_;  // the entry group's object path
    std::string name_;   // the service's name as last offered
    int renames_ = 0;
};

}  // namespace

void Announce(int port, std::string_view title, OnAnnounced onAnnounced) {
    std::thread([port, title = std::string(title), onAnnounced = std::move(onAnnounced)] {
        const gio::Functions* g = gio::Load();
        if (g == nullptr) {
            onAnnounced("");
            return;
        }
        // A main context of this thread's own: the tray's GTK loop runs the
        // default one on another thread.
        void* context = g->g_main_context_new();
        g->g_main_context_push_thread_default(context);
        AvahiAnnouncer announcer(*g, port);
        std::string host = announcer.Start(title);
        const bool announced = !host.empty();
        onAnnounced(std::move(host));
        // Keeps the connection, and with it the group, and answers collisions.
        if (announced) g->g_main_loop_run(g->g_main_loop_new(context, 0));
    }).detach();
}

}  // namespace server
