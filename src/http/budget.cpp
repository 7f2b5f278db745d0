#include "http/budget.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace http {
namespace {

using Groups = std::array<std::uint16_t, 8>;

// The groups of a colon-separated run ("2001:db8" or ""); nothing when one is
// not 1 to 4 hex digits. A dotted IPv4 tail counts as two groups.
std::optional<std::vector<std::uint16_t>> parseRun(std::string_view s) {
    std::vector<std::uint16_t> out;
    while (!s.empty()) {
        auto colon = s.find(':');
        std::string_view g = s.substr(0, colon);
        if (colon == std::string_view::npos && g.find('.') != std::string_view::npos) {
            std::array<unsigned, 4> octets{};
            const char* p = g.data();
            const char* end = g.data() + g.size();
            for (std::size_t i = 0; i < 4; ++i) {
                if (i > 0 && (p == end || *p++ != '.')) return std::nullopt;
                auto [next, ec] = std::from_chars(p, end, octets[i]);
                if (ec != std::errc() || octets[i] > 255) return std::nullopt;
                p = next;
            }
            if (p != end) return std::nullopt;
            out.push_back(static_cast<std::uint16_t>(octets[0] << 8 | octets[1]));
            out.push_back(static_cast<std::uint16_t>(octets[2] << 8 | octets[3]));
            break;
        }
        unsigned value = 0;
        auto [next, ec] = std::from_chars(g.data(), g.data() + g.size(), value, 16);
        if (g.empty() || g.size() > 4 || ec != std::errc() || next != g.data() + g.size()) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) break;
        s.remove_prefix(colon + 1);
        if (s.empty()) return std::nullopt;  // a trailing single colon
    }
    return out;
}

std::optional<Groups> parseIPv6(std::string_view address) {
    std::string_view head = address, tail;
    auto gap = address.find("::");
    if (gap != std::string_view::npos) {
        head = address.substr(0, gap);
        tail = address.substr(gap + 2);
    }
    auto front = parseRun(head);
    auto back = parseRun(tail);
    if (!front || !back) return std::nullopt;
    std::size_t given = front->size() + back->size();
    if (gap == std::string_view::npos ? given != 8 : given > 7) return std::nullopt;
    Groups groups{};
    std::ranges::copy(*front, groups.begin());
    std::ranges::copy(*back, groups.end() - static_cast<std::ptrdiff_t>(back->size()));
    return groups;
}

std::string hexGroups(const Groups& groups, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(':');
        std::array<char, 4> digits{};
        auto [end, ec] = std::to_chars(digits.begin(), digits.end(), groups[i], 16);
        out.append(digits.begin(), end);
    }
    return out;
}

}  // namespace

Peer PeerOf(std::string_view address) {
    if (address.starts_with("::ffff:") && address.find('.') != std::string_view::npos) {
        address.remove_prefix(7);
    }
    if (address.find(':') == std::string_view::npos) return {std::string(address), {}};
    std::string_view zone;
    if (auto percent = address.find('%'); percent != std::string_view::npos) {
        zone = address.substr(percent);
        address = address.substr(0, percent);
    }
    auto groups = parseIPv6(address);
    if (!groups) return {std::string(address) + std::string(zone), {}};
    return {hexGroups(*groups, 8) + std::string(zone),
            hexGroups(*groups, 4) + "::/64" + std::string(zone)};
}

std::size_t ConnectionCap(std::size_t configured, std::optional<std::size_t> descriptors) {
    configured = std::max<std::size_t>(configured, 1);
    if (!descriptors) return configured;
    // A tiny limit still leaves half of it to connections.
    std::size_t reserve = std::min(kReservedDescriptors, *descriptors / 2);
    return std::clamp<std::size_t>((*descriptors - reserve) / 2, 1, configured);
}

ConnectionBudget::ConnectionBudget(std::size_t total, std::size_t perAddress)
    : total_(std::max<std::size_t>(total, 1)),
      perAddress_(std::max<std::size_t>(perAddress, 1)),
      perNetwork_(perAddress_ * kNetworkShare) {}

ConnectionBudget::Verdict ConnectionBudget::Admit(Id id, const Peer& peer,
                                                  std::function<void()> close) {
    std::vector<std::function<void()>> evicted;
    Verdict verdict = Verdict::kAdmitted;
    {
        std::lock_guard lock(mu_);
        auto atCap = [](const auto& counts, const std::string& key, std::size_t cap) {
            auto count = counts.find(key);
            return count != counts.end() && count->second >= cap;
        };
        auto makeRoom = [&](Among among) {
            auto victim = evictLocked(among, peer);
            if (!victim) return false;
            evicted.push_back(std::move(victim));
            return true;
        };
        // Each cap in turn: room made for one is room for the caps after it.
        bool room = !atCap(perAddressOpen_, peer.address, perAddress_) || makeRoom(Among::kAddress);
        room =
            room && (peer.network.empty() || !atCap(perNetworkOpen_, peer.network, perNetwork_) ||
                     makeRoom(Among::kNetwork));
        if (!room) {
            verdict = Verdict::kRefused;
        } else if (open_ >= total_ && !makeRoom(Among::kAnyone)) {
            verdict = Verdict::kFull;
        }
        if (verdict == Verdict::kAdmitted) {
            Entry& e = entries_[id];
            e.peer = peer;
            e.close = std::move(close);
            e.queued = header_.insert(header_.end(), id);
            ++perAddressOpen_[peer.address];
            if (!peer.network.empty()) ++perNetworkOpen_[peer.network];
            ++open_;
        }
    }
    for (auto& f : evicted) f();
    return verdict;
}

void ConnectionBudget::dequeueLocked(Entry& e) {
    if (e.queued) queueLocked(e.phase).erase(*e.queued);
    e.queued.reset();
}

void ConnectionBudget::uncountLocked(Entry& e) {
    dequeueLocked(e);
    e.evicted = true;
    --open_;
    auto forget = [](auto& counts, const std::string& key) {
        auto count = counts.find(key);
        if (--count->second == 0) counts.erase(count);
    };
    forget(perAddressOpen_, e.peer.address);
    if (!e.peer.network.empty()) forget(perNetworkOpen_, e.peer.network);
}

std::function<void()> ConnectionBudget::evictLocked(Among among, const Peer& peer) {
    for (auto* queue : {&header_, &idle_}) {
        for (Id id : *queue) {
            Entry& e = entries_.at(id);
            if ((among == Among::kAddress && e.peer.address != peer.address) ||
                (among == Among::kNetwork && e.peer.network != peer.network)) {
                continue;
            }
            uncountLocked(e);
            return std::move(e.close);
        }
    }
    return {};
}

bool ConnectionBudget::Release(Id id) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    if (!it->second.evicted) uncountLocked(it->second);
    entries_.erase(it);
    return true;
}

void ConnectionBudget::SetPhase(Id id, Phase phase) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.evicted) return;
    Entry& e = it->second;
    // A connection entering a phase joins the end of its queue: it is the
    // newest of them.
    std::list<Id>& to = queueLocked(phase);
    to.splice(to.end(), queueLocked(e.phase), *e.queued);
    e.phase = phase;
}

std::size_t ConnectionBudget::Open() const {
    std::lock_guard lock(mu_);
    return open_;
}

}  // namespace http
