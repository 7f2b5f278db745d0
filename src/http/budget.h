#pragma once

// The connection budget: a total cap and a cap per client, so that no single
// client can hold the connections every other client needs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

// The client an address belongs to: an IPv4 address itself (also when written
// IPv4-mapped), an IPv6 address by its /64 ("2001:db8:1:2::/64"), since one
// device or one home network holds a whole /64. Anything else as it stands.
std::string ClientKey(std::string_view address);

// Counts open connections per client. A connection is idle while it waits on
// keep-alive for its next request, and stale while it is idle or still waits
// for its first request's header. Thread-safe; `close` callbacks are called
// without the lock held and may run before Admit returns.
class ConnectionBudget {
 public:
    using Id = std::uint64_t;
    enum class Verdict { kAdmitted, kRefused, kFull };

    ConnectionBudget(std::size_t total, std::size_t perClient);

    // Admits connection `id` of `client`; `close` ends it from any thread.
    // A client at its own cap makes room by closing its own oldest stale
    // connection; when it has none, the new one is refused. At the total
    // cap the oldest idle connection of anyone is closed; when there is none
    // the verdict is kFull and nothing is counted (the caller waits for a
    // Release and tries again).
    Verdict Admit(Id id, const std::string& client, std::function<void()> close);
    // Forgets an admitted connection; true when it was counted.
    bool Release(Id id);
    // Marks the connection as waiting for its next request (`idle`) or not.
    void SetIdle(Id id, bool idle);
    std::size_t Open() const;

 private:
    struct Entry {
        std::string client;
        std::function<void()> close;
        bool idle = false;
        bool evicted = false;
        std::list<Id>::iterator stale;  // in staleOrder_, or its end()
    };
    // Picks the oldest stale connection of `client` (or of anyone, idle
    // only, when `client` is null) and marks it evicted.
    std::function<void()> evictLocked(const std::string* client);

    void uncountLocked(Entry& e);

    const std::size_t total_;
    const std::size_t perClient_;
    mutable std::mutex mu_;
    // Admitted connections not yet evicted or released.
    std::size_t open_ = 0;
    std::unordered_map<Id, Entry> entries_;
    std::map<std::string, std::size_t, std::less<>> perClientOpen_;
    // Stale connections, oldest first: new connections until their first
    // request, then idle ones in the order they became idle.
    std::list<Id> staleOrder_;
};

}  // namespace http
