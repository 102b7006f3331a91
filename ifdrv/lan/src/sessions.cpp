/*
 * Keeps the two lists of session records and hands out shared ownership, so a record found here
 * stays alive after list_mutex is released. Adding a record assigns its handle and lists it under
 * one lock, so no two listed records share a handle. Lookups go by address for callers' sessions
 * and by handle for callbacks.
 */
#include "sessions.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "winhost/synch.h"

namespace lan {
namespace {

struct Lists {
    std::vector<std::shared_ptr<Session>> open;         // newest first
    std::vector<std::shared_ptr<Session>> connections;  // interface SRQ connections
};

std::mutex list_mutex;
Lists &lists() {
    static auto *l = new Lists;  // outlives threads at exit
    return *l;
}

// Searches both lists, because a callback's handle does not say which one it belongs to. The
// caller holds list_mutex.
Session *with_handle(uint32_t handle) {
    for (const auto *v : {&lists().open, &lists().connections})
        for (const auto &s : *v)
            if (s->handle == handle) return s.get();
    return nullptr;
}

// A random non-zero handle no listed record has.  Under list_mutex.
uint32_t new_handle() {
    static std::mt19937 gen{std::random_device{}()};
    for (;;) {
        uint32_t h = static_cast<uint32_t>(gen());
        if (h != 0 && !with_handle(h)) return h;
    }
}

bool erase(std::vector<std::shared_ptr<Session>> &v, const Session *s) {
    auto it = std::find_if(v.begin(), v.end(), [s](const auto &p) { return p.get() == s; });
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

}  // namespace

Session::~Session() {
    if (lock_free) CloseHandle(lock_free);
}

void add_session(std::shared_ptr<Session> s) {
    std::lock_guard g(list_mutex);
    s->handle = new_handle();
    lists().open.insert(lists().open.begin(), std::move(s));
}

// The key is only compared, never dereferenced, so a stale or foreign address is harmless to look
// up.
std::shared_ptr<Session> find_session(const void *key) {
    std::lock_guard g(list_mutex);
    for (const auto &s : lists().open)
        if (s.get() == key) return s;
    return nullptr;
}

// When two threads remove the same session, only one gets true.
bool remove_session(const Session *s) {
    std::lock_guard g(list_mutex);
    return erase(lists().open, s);
}

std::vector<std::shared_ptr<Session>> open_sessions() {
    std::lock_guard g(list_mutex);
    return lists().open;
}

void add_connection(std::shared_ptr<Session> c) {
    std::lock_guard g(list_mutex);
    c->handle = new_handle();
    lists().connections.push_back(std::move(c));
}

void remove_connection(const Session *c) {
    std::lock_guard g(list_mutex);
    erase(lists().connections, c);
}

std::shared_ptr<Session> find_by_handle(uint32_t handle) {
    std::lock_guard g(list_mutex);
    if (handle == 0) return nullptr;
    for (const auto &s : lists().open)
        if (s->handle == handle) return s;
    // A connection leads to its owner through a weak reference, so the result is null once the
    // owner is gone, even while the connection is still listed.
    for (const auto &c : lists().connections)
        if (c->handle == handle) return c->srq_owner.lock();
    return nullptr;
}

}  // namespace lan
