/*
 * Creates the process-wide mutex, the interrupt-enable event and the slots for TOVL's callbacks,
 * and hands them to the rest of the core. Both handles are made during static initialisation, and
 * global_ready tells whether that worked. The callbacks sit in atomics, so they are read without
 * the mutex. Each successful take_global needs one give_global on the same thread, which
 * GlobalHold arranges for a scope.
 */
#include "global.h"

#include <atomic>

#include "ierrno.h"
#include "lan_lines.h"
#include "lan_timeout.h"
#include "winhost/synch.h"

namespace lan {
namespace {

// Made when the library is loaded; never closed (a detach frees nothing).
struct Objects {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE intr_enable = CreateEventA(nullptr, TRUE, TRUE, nullptr);
};

Objects &objects() {
    static Objects *o = new Objects;
    return *o;
}

// Made at load, before any entry can be called.
const bool loaded = (objects(), true);

std::atomic<void (*)(vorba_intr_enable_fn, int)> register_fn{nullptr};
std::atomic<void (*)(int *)> get_fn{nullptr};
std::atomic<void (*)(const char *)> put_fn{nullptr};

}  // namespace

bool global_ready() { return loaded && objects().mutex && objects().intr_enable; }

int take_global() {
    if (!objects().mutex) {
        lan_line(I_ERR_OS, "mutex wait failed");
        return I_ERR_OS;
    }
    DWORD w = WaitForSingleObject(objects().mutex, mutex_wait_ms());
    // An abandoned mutex, whose owner thread ended without releasing it, now belongs to this
    // thread, so it counts as taken.
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return 0;
    if (w == WAIT_TIMEOUT) return I_ERR_TIMEOUT;
    lan_line(I_ERR_OS, "mutex wait failed");
    return I_ERR_OS;
}

int give_global() {
    // ReleaseMutex fails when the calling thread is not the owner.
    if (objects().mutex && ReleaseMutex(objects().mutex)) return 0;
    lan_line(I_ERR_OS, "mutex release failed");
    return I_ERR_OS;
}

HANDLE intr_enable_event() { return objects().intr_enable; }

void set_tovlinfo(const vorba_tovlinfo *record) {
    if (!record) return;
    register_fn = record->register_intr_enable;
    get_fn = record->get_intr_enable;
    put_fn = record->put_msg;
}

vorba_tovlinfo tovlinfo() { return {register_fn.load(), get_fn.load(), put_fn.load()}; }

}  // namespace lan
