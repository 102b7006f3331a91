// The ids of the sessions handed out to TOVL.
#include "fwlink/session_table.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "fwlink/session.h"

namespace fwlink {
namespace {

struct Table {
    std::mutex lock;
    std::map<uint32_t, Session *> sessions;
    uint32_t next = 1;
};

Table &table() {
    static Table *t = new Table;  // entries may come while the process ends
    return *t;
}

// Ids are numbers carried in a pointer and are never dereferenced. A value beyond 32 bits maps to
// 0, which sessionTableAdd() never hands out, so it finds nothing.
uint32_t idOf(void *id) {
    uintptr_t v = reinterpret_cast<uintptr_t>(id);
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

// Takes no count of its own: the caller's count passes to the table. After a wrap the loop skips 0
// and ids still in use.
void *sessionTableAdd(Session *session) {
    Table &t = table();
    std::lock_guard<std::mutex> l(t.lock);
    while (t.next == 0 || t.sessions.count(t.next)) ++t.next;
    uint32_t id = t.next++;
    t.sessions[id] = session;
    return reinterpret_cast<void *>(static_cast<uintptr_t>(id));
}

Session *sessionTableFind(void *id) {
    Table &t = table();
    std::lock_guard<std::mutex> l(t.lock);
    auto it = t.sessions.find(idOf(id));
    if (it == t.sessions.end()) return nullptr;
    // Acquired under the table lock, so a concurrent take and release cannot delete the session
    // first. The caller must release it.
    it->second->acquire();
    return it->second;
}

Session *sessionTableTake(void *id) {
    Table &t = table();
    std::lock_guard<std::mutex> l(t.lock);
    auto it = t.sessions.find(idOf(id));
    if (it == t.sessions.end()) return nullptr;
    Session *s = it->second;
    t.sessions.erase(it);
    return s;
}

void sessionTableDrain(void (*fn)(Session *session)) {
    std::map<uint32_t, Session *> all;
    {
        Table &t = table();
        std::lock_guard<std::mutex> l(t.lock);
        all.swap(t.sessions);
    }
    // Runs unlocked, so fn may use the table itself.
    for (auto &[id, s] : all) fn(s);
}

}  // namespace fwlink
