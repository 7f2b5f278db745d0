#pragma once

// The connection budget: a total cap, a cap per address and one per IPv6 /64,
// so that no single client can hold the connections every other client
// needs; and the total cap that the process's descriptors allow.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

// Who a connection or a PIN guess comes from: its own address and, for IPv6,
// the /64 it belongs to. Every device of a home network shares one /64, so
// the /64 has a budget of its own beside each address's.
struct Peer {
    // An IPv4 address itself (also when written IPv4-mapped); an IPv6
    // address with its eight groups written out ("2001:db8:1:2:0:0:0:10"),
    // and its zone when it has one; anything else as it stands.
    std::string address;
    // "2001:db8:1:2::/64" for IPv6; empty for everything else.
    std::string network;

    bool operator==(const Peer&) const = default;
};
Peer PeerOf(std::string_view address);

// Descriptors kept aside from connections for the listener, the event loops,
// the registry, the thumbnail cache and the files and folders that archive
// and thumbnail jobs hold open (a ZIP walk holds about a dozen).
constexpr std::size_t kReservedDescriptors = 256;

// The total connection cap that `descriptors` (the soft limit on open
// descriptors; nothing where the system sets none) allows: a download holds
// two, its socket and its file, and past the limit accepting fails for
// everyone. Never more than `configured`, never less than 1.
std::size_t ConnectionCap(std::size_t configured, std::optional<std::size_t> descriptors);

// Counts open connections per address, per IPv6 /64 and in total. Thread-safe;
// `close` callbacks are called without the lock held and may run before Admit
// returns.
class ConnectionBudget {
 public:
    using Id = std::uint64_t;
    enum class Verdict { kAdmitted, kRefused, kFull };
    // Where a connection stands: waiting for a request's header to end (from
    // the accept, or from the first byte of a later request), serving a
    // request, or idle on keep-alive between requests.
    enum class Phase { kHeader, kServing, kIdle };

    // The addresses of one /64 hold at most kNetworkShare times `perAddress`.
    static constexpr std::size_t kNetworkShare = 4;

    ConnectionBudget(std::size_t total, std::size_t perAddress);

    // Admits connection `id` of `peer`, in phase kHeader; `close` ends it
    // from any thread. To make room, a connection is closed that is still
    // short of its header (oldest first: it cost the least and sent nothing
    // that could be served), else one idle on keep-alive (the one idle
    // longest). An address at its cap, or a /64 at its cap, makes room among
    // its own connections; when it has none to close, the new one is refused.
    // At the total cap room is made among everyone's; when there is none the
    // verdict is kFull and nothing is counted (the caller waits for a
    // Release and tries again).
    Verdict Admit(Id id, const Peer& peer, std::function<void()> close);
    // Forgets an admitted connection; true when it was counted.
    bool Release(Id id);
    void SetPhase(Id id, Phase phase);
    std::size_t Open() const;

 private:
    struct Entry {
        Peer peer;
        std::function<void()> close;
        Phase phase = Phase::kHeader;
        bool evicted = false;
        std::optional<std::list<Id>::iterator> queued;  // in the queue of its phase
    };
    // Which connections a search for room may close.
    enum class Among { kAddress, kNetwork, kAnyone };

    // Closes the first connection of `among` `peer` that may make room.
    std::function<void()> evictLocked(Among among, const Peer& peer);
    std::list<Id>& queueLocked(Phase phase) {
        return phase == Phase::kIdle ? idle_ : phase == Phase::kHeader ? header_ : serving_;
    }
    void dequeueLocked(Entry& e);
    void uncountLocked(Entry& e);

    const std::size_t total_;
    const std::size_t perAddress_;
    const std::size_t perNetwork_;
    mutable std::mutex mu_;
    // Admitted connections not yet evicted or released.
    std::size_t open_ = 0;
    std::unordered_map<Id, Entry> entries_;
    std::map<std::string, std::size_t, std::less<>> perAddressOpen_;
    std::map<std::string, std::size_t, std::less<>> perNetworkOpen_;
    // Connections short of a header, in the order they began waiting for it,
    // and idle ones in the order they became idle; the oldest go first.
    // Those being served wait in a list of their own, so that a connection
    // moves between them without allocating.
    std::list<Id> header_;
    std::list<Id> idle_;
    std::list<Id> serving_;
};

}  // namespace http
