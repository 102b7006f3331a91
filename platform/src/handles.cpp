/*
 * Maps handle numbers to shared objects in one process-wide table under one mutex. Lookups return
 * a shared_ptr, so an object another thread is using outlives CloseHandle, which just drops the
 * table's reference. Numbers are given out by a cursor that moves on, so a closed handle's number
 * comes back only after the cursor wraps.
 */
#include "handles.h"

#include <mutex>
#include <unordered_map>

#include "winhost/synch.h"

namespace winhost {
namespace {

// Handle values are multiples of 4 from 0x100 on, as Windows hands them out.
constexpr uintptr_t kFirst = 0x100, kStep = 4;

struct Table {
    std::mutex mu;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> map;
    uintptr_t next = kFirst;
};

Table &table() {
    static Table *t = new Table;  // outlives static destructors of users
    return *t;
}

}  // namespace

HANDLE add_handle(std::shared_ptr<Object> obj) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    for (size_t tries = 0; tries < (1u << 24); ++tries) {
        uintptr_t v = t.next;
        // Wraps to the first value before reaching 2^30; values still in use are skipped by the
        // next line.
        t.next = t.next + kStep >= (uintptr_t{1} << 30) ? kFirst : t.next + kStep;
        if (t.map.count(v)) continue;
        t.map.emplace(v, std::move(obj));
        return reinterpret_cast<HANDLE>(v);
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

std::shared_ptr<Object> find_handle(HANDLE h) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.map.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.map.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool remove_handle(HANDLE h) {
    std::shared_ptr<Object> victim;  // destroyed outside the table lock
    Table &t = table();
    {
        std::lock_guard<std::mutex> lock(t.mu);
        auto it = t.map.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.map.end()) return false;
        victim = std::move(it->second);
        t.map.erase(it);
    }
    // Runs without the table lock, so closing() may itself use handles.
    victim->closing();
    return true;
}

}  // namespace winhost

extern "C" BOOL CloseHandle(HANDLE h) {
    if (!winhost::remove_handle(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
