// The handle table: every HANDLE the layer gives out names an Object here.
// Handles are small numbers, never addresses, so a stale or foreign handle
// is refused instead of followed.
#pragma once

#include <memory>

#include "winhost/wintypes.h"

namespace winhost {

enum class Kind : uint32_t {
    Mutex = 1,
    Event = 2,
    Semaphore = 3,
    Mapping = 4,
    Thread = 5,
    EventSource = 6,
    Hub = 7,
    Device = 8,
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    // Called by CloseHandle once the handle is gone, while calls of other
    // threads may still hold the object.
    virtual void closing() {}
    const Kind kind;
};

// Enters an object; NULL (with ERROR_NOT_ENOUGH_MEMORY) when the table is
// full.
HANDLE add_handle(std::shared_ptr<Object> obj);
// The object of a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<Object> find_handle(HANDLE h);
// Removes a handle; false when it is unknown.
bool remove_handle(HANDLE h);

template <class T>
std::shared_ptr<T> find_as(HANDLE h, Kind k) {
    auto o = find_handle(h);
    if (!o) return nullptr;
    if (o->kind != k) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}

}  // namespace winhost
