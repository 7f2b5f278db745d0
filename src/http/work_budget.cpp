/*
 * Counts running requests per client and keeps a queue of wake callbacks for those waiting, all
 * under one mutex; each turn granted, at once or by waking, ends with one Release.
 */
#include "http/work_budget.h"

#include <algorithm>
#include <utility>

namespace http {

// A perClient of 0 is raised to 1, so a client can always run one request.
WorkBudget::WorkBudget(std::size_t perClient, std::size_t queue)
    : perClient_(std::max<std::size_t>(perClient, 1)), queue_(queue) {}

WorkBudget::Turn WorkBudget::Request(const std::string& client, std::function<void()> wake) {
    std::lock_guard lock(mu_);
    Client& c = clients_[client];
    if (c.running < perClient_) {
        ++c.running;
        return Turn::kNow;
    }
    if (c.waiting.size() >= queue_) return Turn::kRefused;
    c.waiting.push_back(std::move(wake));
    return Turn::kLater;
}

void WorkBudget::Release(const std::string& client) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        auto it = clients_.find(client);
        if (it == clients_.end()) return;
        Client& c = it->second;
        if (!c.waiting.empty()) {
            // The turn passes on: `running` stays as it is.
            wake = std::move(c.waiting.front());
            c.waiting.pop_front();
        } else if (--c.running == 0) {
            // The entry goes once nothing runs or waits.
            clients_.erase(it);
        }
    }
    // Called outside the lock, so wake may itself call Request or Release.
    if (wake) wake();
}

}  // namespace http
