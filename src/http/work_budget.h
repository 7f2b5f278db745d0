#pragma once

// Work in flight per client: how many of one client's requests may run on
// the worker pool at once, and how many more may wait for their turn, so that
// no client can take every worker (thumbnails, archives and uploads of one
// device leave the rest of the pool to everyone else).

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace http {

class WorkBudget {
 public:
    // `perClient` requests of one client run at once; `queue` more wait.
    WorkBudget(std::size_t perClient, std::size_t queue);
    WorkBudget(const WorkBudget&) = delete;
    WorkBudget& operator=(const WorkBudget&) = delete;

    enum class Turn { kNow, kLater, kRefused };
    // Asks for a turn for a request of `client`. kNow: it has one. kLater:
    // `wake` is called, on the thread that ends the turn before, once it has
    // one. kRefused: the client's queue is full. A turn had is ended by
    // Release.
    Turn Request(const std::string& client, std::function<void()> wake);
    // Ends a turn; the client's first waiting request gets it.
    void Release(const std::string& client);

 private:
    struct Client {
        std::size_t running = 0;
        std::deque<std::function<void()>> waiting;
    };
    const std::size_t perClient_;
    const std::size_t queue_;
    std::mutex mu_;
    std::map<std::string, Client, std::less<>> clients_;
};

}  // namespace http
