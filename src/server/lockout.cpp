/*
 * Implements PinLockout with two maps, by address and by /64, from key to a deque of failure
 * times, all under mu_. Each public method locks mu_ and prunes times older than kWindow before it
 * reads or changes counts. eachCount visits the address count, and also the /64 count when
 * peer.network is non-empty. Take records a failure in both before the PIN is checked. GiveBack
 * removes that exact time again.
 */
#include "server/lockout.h"

#include <algorithm>
#include <utility>

namespace server {

template <class F>
void PinLockout::eachCount(const http::Peer& peer, F f) {
    f(addresses_, peer.address, kMaxFailures);
    if (!peer.network.empty()) f(networks_, peer.network, kMaxNetworkFailures);
}

int PinLockout::leftLocked(const http::Peer& peer) {
    // The result is the smaller headroom. For example, 4 address failures and 95 /64 failures give
    // min(10-4, 100-95) = 5.
    int left = kMaxFailures;
    eachCount(peer, [&](const Failures& failures, const std::string& key, int cap) {
        auto it = failures.find(key);
        left =
            std::min(left, cap - (it == failures.end() ? 0 : static_cast<int>(it->second.size())));
    });
    // Clamps to 0 when a count is at or past its cap.
    return std::max(left, 0);
}

bool PinLockout::Blocked(const http::Peer& peer, Clock::time_point now) {
    return Left(peer, now) == 0;
}

int PinLockout::Left(const http::Peer& peer, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    return leftLocked(peer);
}

std::chrono::seconds PinLockout::RetryAfter(const http::Peer& peer, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    // Every full count must have room again.
    Clock::time_point until = now;
    eachCount(peer, [&](const Failures& failures, const std::string& key, int cap) {
        auto it = failures.find(key);
        // Only full counts matter. Pruning frees a slot when the oldest time reaches kWindow, so a
        // full count starting at t0 clears at t0 + 10 min.
        if (it != failures.end() && std::cmp_greater_equal(it->second.size(), cap)) {
            until = std::max(until, it->second.front() + kWindow);
        }
    });
    // Rounds up, so a wait of 0.3 s reports 1 s, and no full count reports 0.
    return std::chrono::ceil<std::chrono::seconds>(until - now);
}

std::optional<PinLockout::Slot> PinLockout::Take(const http::Peer& peer, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    // The check and the record share one lock, so two concurrent guesses cannot both take the last
    // slot.
    if (leftLocked(peer) == 0) return std::nullopt;
    eachCount(peer, [&](Failures& failures, const std::string& key, int) {
        failures[key].push_back(now);
    });
    return Slot{peer, now};
}

void PinLockout::GiveBack(const Slot& slot) {
    std::lock_guard lock(mu_);
    eachCount(slot.peer, [&](Failures& failures, const std::string& key, int) {
        auto it = failures.find(key);
        if (it == failures.end()) return;
        auto& times = it->second;
        // Removes one time equal to slot.taken, then drops the key once its deque is empty.
        if (auto t = std::ranges::find(times, slot.taken); t != times.end()) times.erase(t);
        if (times.empty()) failures.erase(it);
    });
}

void PinLockout::prune(Clock::time_point now) {
    for (Failures* failures : {&addresses_, &networks_}) {
        for (auto it = failures->begin(); it != failures->end();) {
            auto& times = it->second;
            while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
            it = times.empty() ? failures->erase(it) : std::next(it);
        }
    }
}

}  // namespace server
