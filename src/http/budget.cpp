#include "http/budget.h"

#include <algorithm>
#include <vector>

namespace http {

std::string ClientKey(std::string_view address) {
    if (address.starts_with("::ffff:") && address.find('.') != std::string_view::npos) {
        address.remove_prefix(7);
    }
    if (address.find(':') == std::string_view::npos) return std::string(address);
    // Expand "::" enough to find the first four groups.
    std::vector<std::string> groups;
    std::string_view head = address, tail;
    if (auto gap = address.find("::"); gap != std::string_view::npos) {
        head = address.substr(0, gap);
        tail = address.substr(gap + 2);
    }
    auto split = [](std::string_view s) {
        std::vector<std::string> out;
        while (!s.empty()) {
            auto colon = s.find(':');
            out.emplace_back(s.substr(0, colon));
            if (colon == std::string_view::npos) break;
            s.remove_prefix(colon + 1);
        }
        return out;
    };
    groups = split(head);
    std::vector<std::string> rest = split(tail);
    bool compressed = address.find("::") != std::string_view::npos;
    if (compressed) {
        while (groups.size() + rest.size() < 8) groups.emplace_back("0");
        groups.insert(groups.end(), rest.begin(), rest.end());
    }
    std::string key;
    for (std::size_t i = 0; i < 4; ++i) {
        std::string_view g = i < groups.size() ? std::string_view(groups[i]) : "0";
        while (g.size() > 1 && g.front() == '0') g.remove_prefix(1);
        for (char ch : g)
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        key.push_back(':');
    }
    return key + ":/64";
}

ConnectionBudget::ConnectionBudget(std::size_t total, std::size_t perClient)
    : total_(std::max<std::size_t>(total, 1)), perClient_(std::max<std::size_t>(perClient, 1)) {}

ConnectionBudget::Verdict ConnectionBudget::Admit(Id id, const std::string& client,
                                                  std::function<void()> close) {
    std::vector<std::function<void()>> evicted;
    Verdict verdict = Verdict::kAdmitted;
    {
        std::lock_guard lock(mu_);
        auto count = perClientOpen_.find(client);
        if (count != perClientOpen_.end() && count->second >= perClient_) {
            auto victim = evictLocked(&client);
            if (!victim) return Verdict::kRefused;
            evicted.push_back(std::move(victim));
        }
        if (open_ >= total_) {
            auto victim = evictLocked(nullptr);
            if (victim) {
                evicted.push_back(std::move(victim));
            } else {
                verdict = Verdict::kFull;
            }
        }
        if (verdict == Verdict::kAdmitted) {
            Entry& e = entries_[id];
            e.client = client;
            e.close = std::move(close);
            e.stale = staleOrder_.insert(staleOrder_.end(), id);
            ++perClientOpen_[client];
            ++open_;
        }
    }
    for (auto& f : evicted) f();
    return verdict;
}

void ConnectionBudget::uncountLocked(Entry& e) {
    if (e.stale != staleOrder_.end()) staleOrder_.erase(e.stale);
    e.stale = staleOrder_.end();
    e.evicted = true;
    --open_;
    auto count = perClientOpen_.find(e.client);
    if (--count->second == 0) perClientOpen_.erase(count);
}

std::function<void()> ConnectionBudget::evictLocked(const std::string* client) {
    for (Id id : staleOrder_) {
        Entry& e = entries_.at(id);
        if (client ? e.client != *client : !e.idle) continue;
        uncountLocked(e);
        return std::move(e.close);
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

void ConnectionBudget::SetIdle(Id id, bool idle) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.evicted) return;
    Entry& e = it->second;
    if (e.stale != staleOrder_.end()) staleOrder_.erase(e.stale);
    e.idle = idle;
    // A connection that has begun a request is no longer stale; one that
    // turns idle becomes the newest stale one.
    e.stale = idle ? staleOrder_.insert(staleOrder_.end(), id) : staleOrder_.end();
}

std::size_t ConnectionBudget::Open() const {
    std::lock_guard lock(mu_);
    return open_;
}

}  // namespace http
