#include "sessions.h"

#include <algorithm>
#include <mutex>

#include "winhost/synch.h"

namespace lan {
namespace {

std::mutex list_mutex;
std::vector<std::shared_ptr<Session>> &list() {
    static auto *l = new std::vector<std::shared_ptr<Session>>;  // outlives threads at exit
    return *l;
}

}  // namespace

Session::~Session() {
    if (lock_free) CloseHandle(lock_free);
}

void add_session(std::shared_ptr<Session> s) {
    std::lock_guard g(list_mutex);
    list().insert(list().begin(), std::move(s));
}

std::shared_ptr<Session> find_session(const void *key) {
    std::lock_guard g(list_mutex);
    for (const auto &s : list())
        if (s.get() == key) return s;
    return nullptr;
}

bool remove_session(const Session *s) {
    std::lock_guard g(list_mutex);
    auto it = std::find_if(list().begin(), list().end(), [s](const auto &p) { return p.get() == s; });
    if (it == list().end()) return false;
    list().erase(it);
    return true;
}

std::vector<std::shared_ptr<Session>> open_sessions() {
    std::lock_guard g(list_mutex);
    return list();
}

}  // namespace lan
