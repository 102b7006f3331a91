#include "hub.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "futex.h"
#include "segment.h"

namespace winhost {
namespace {

struct Hubs {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Segment>> by_root;
    std::vector<HubState *> all;
    HubState local{};
};

// Hubs stay mapped for the life of the process: threads may wait on them
// up to its very end, static destructors included.
Hubs &hubs() {
    static Hubs *h = new Hubs;
    return *h;
}

void wake(HubState *hub) {
    atomic_word(hub->seq).fetch_add(1);
    if (atomic_word(hub->waiters).load() != 0) futex_wake_all(&hub->seq);
}

}  // namespace

HubState *process_hub() { return &hubs().local; }

HubState *root_hub(const std::string &root) {
    Hubs &h = hubs();
    std::lock_guard<std::mutex> lock(h.mu);
    auto it = h.by_root.find(root);
    if (it != h.by_root.end()) return static_cast<HubState *>(it->second->state());
    std::shared_ptr<Segment> seg;
    bool created = false;
    // '~' never appears in an escaped object name, so the hub cannot meet
    // an object of the system.
    if (open_segment("~hub", Kind::Hub, true, 0, nullptr, nullptr, seg, created) != 0 || seg->root() != root)
        return &h.local;
    h.by_root.emplace(root, seg);
    auto *st = static_cast<HubState *>(seg->state());
    h.all.push_back(st);
    return st;
}

void hub_bump(HubState *hub) {
    Hubs &h = hubs();
    wake(hub);
    if (hub != &h.local) return;
    std::lock_guard<std::mutex> lock(h.mu);
    for (HubState *s : h.all) wake(s);
}

}  // namespace winhost
