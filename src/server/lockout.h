#pragma once

// The PIN lockout: how many wrong PINs an address, and an IPv6 /64, may try.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "http/budget.h"

namespace server {

// Counts wrong PINs per address and, for IPv6, per /64: an address with
// kMaxFailures within kWindow, or a /64 with kMaxNetworkFailures, is refused
// until the oldest of them has aged out. Every device of a home network
// shares one /64, so a /64-wide count of 10 would let one device lock out
// all the others; its own larger count still bounds what rotating through
// the /64's addresses gains. A guess takes its slot in both before it is
// checked and gives it back when it was right, so however many guesses
// arrive at once, at most kMaxFailures per address are ever checked.
// Thread-safe.
class PinLockout {
 public:
    static constexpr int kMaxFailures = 10;
    static constexpr int kMaxNetworkFailures = 100;
    static constexpr std::chrono::minutes kWindow{10};
    using Clock = std::chrono::steady_clock;

    struct Slot {
        http::Peer peer;
        Clock::time_point taken;
    };

    bool Blocked(const http::Peer& peer, Clock::time_point now = Clock::now());
    // Guesses the peer has left in the window: the fewer of its address's and
    // its /64's.
    int Left(const http::Peer& peer, Clock::time_point now = Clock::now());
    // Until a blocked peer may guess again; 0 when it may now.
    std::chrono::seconds RetryAfter(const http::Peer& peer, Clock::time_point now = Clock::now());
    // Counts a guess as failed until it is given back; nothing when the peer
    // has no guess left.
    std::optional<Slot> Take(const http::Peer& peer, Clock::time_point now = Clock::now());
    void GiveBack(const Slot& slot);

 private:
    // Times of the failures in the window, oldest first, by address or /64.
    using Failures = std::map<std::string, std::deque<Clock::time_point>, std::less<>>;
    // Calls f(failures, key, cap) for each count that binds `peer`.
    template <class F>
    void eachCount(const http::Peer& peer, F f);
    int leftLocked(const http::Peer& peer);
    void prune(Clock::time_point now);

    std::mutex mu_;
    Failures addresses_;
    Failures networks_;
};

}  // namespace server
