// The lock objects of a resource, their bookkeeping and the bracket of
// lock-abiding operations.
#include "kdvisa/resource_lock.h"

#include <cstring>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/resource.h"
#include "kdvisa/session.h"

namespace {

constexpr size_t MAX_OBJECT_NAME = 259;

// Built from the resource name alone, so every process that opens the resource arrives at the same
// kernel objects.
std::string objectName(const char *resourceName, const char *suffix) {
    std::string n = std::string(resourceName) + KD_LOCK_SEPARATOR + suffix;
    if (n.size() > MAX_OBJECT_NAME) n.resize(MAX_OBJECT_NAME);
    return n;
}

// Creates or opens a named block and maps it; a new one is zeroed.
ViStatus mapBlock(const std::string &name, ViUInt32 size, void **handle, void **view) {
    ViUInt16 created = 0;
    ViStatus s = osShmCreate(name.c_str(), size, handle, &created);
    char *address = nullptr;
    if (s == VI_SUCCESS) s = osShmAttach(*handle, &address);
    if (s != VI_SUCCESS) return s;
    // attach calls this with the guard held, so no other process meets the block before it is
    // zeroed. An opener must keep the contents, which are live counts.
    if (created) std::memset(address, 0, size);
    *view = address;
    return VI_SUCCESS;
}

}  // namespace

// The guard is made before the blocks because their creation and zeroing must happen inside it. On
// failure the handles made so far stay in the members, from where detach closes them.
ViStatus ResourceLock::attach(const char *resourceName) {
    self = osGetProcessID();
    ViStatus s = osEventCreate(VI_FALSE, VI_FALSE, objectName(resourceName, "_lockEvent").c_str(), &event);
    if (s != VI_SUCCESS) {
        event = nullptr;
        return s;
    }
    s = osMutexCreate(objectName(resourceName, "_lockSem").c_str(), &guard);
    if (s != VI_SUCCESS) {
        guard = nullptr;
        return s;
    }
    if ((s = enter()) != VI_SUCCESS) return s;
    void *view = nullptr, *procView = nullptr;
    s = mapBlock(objectName(resourceName, "_lockShm"), sizeof(ResourceLockState), &shm, &view);
    if (s == VI_SUCCESS)
        s = mapBlock(objectName(resourceName, "_lockProcs"), sizeof(ResourceLockProcesses), &procShm, &procView);
    // Both pointers are set or neither, so the other methods never meet totals without the process
    // table. If the second mapping fails, the first view is undone here.
    if (s == VI_SUCCESS) {
        state = static_cast<ResourceLockState *>(view);
        procs = static_cast<ResourceLockProcesses *>(procView);
    } else if (view) {
        osShmDetach(static_cast<char *>(view));
    }
    leave();
    return s;
}

// Copes with a partly attached object by testing each member, and clears them all so that a second
// call does nothing.
void ResourceLock::detach() {
    if (state) osShmDetach(reinterpret_cast<char *>(state));
    if (procs) osShmDetach(reinterpret_cast<char *>(procs));
    if (shm) osShmDestroy(shm);
    if (procShm) osShmDestroy(procShm);
    if (guard) osMutexDestroy(guard);
    if (event) osEventDestroy(event);
    state = nullptr;
    procs = nullptr;
    shm = procShm = guard = event = nullptr;
    slot = -1;
}

// The wait is bounded, so a stuck holder gives an error instead of a hang. After success the
// caller must call leave on every path.
ViStatus ResourceLock::enter() {
    ViBoolean abandoned = VI_FALSE;
    if (osMutexTake(guard, GUARD_WAIT_MS, &abandoned) != VI_SUCCESS)
        return errLog(VI_ERROR_SYSTEM_ERROR, "ResourceLock::enter: the lock guard was not free within %lu ms",
                      (unsigned long)GUARD_WAIT_MS);
    // Whoever died inside it may have changed an entry and not the totals.
    if (abandoned && state && procs) recount();
    return VI_SUCCESS;
}

void ResourceLock::leave() { osMutexRelease(guard); }

// Finds this process's entry in the shared table, or claims a free one if make is set. Returns
// null when there is none to find or the table is full. The guard must be held.
ResourceLockProcess *ResourceLock::mine(bool make) {
    const ViUInt32 me = self;
    // The remembered slot is checked against the pid, since dropIfIdle may have freed the entry
    // and another process taken it.
    if (slot >= 0 && procs->entry[slot].pid == me) return &procs->entry[slot];
    int free = -1;
    for (int i = 0; i < KD_LOCK_PROCESSES; ++i) {
        if (procs->entry[i].pid == me) {
            slot = i;
            return &procs->entry[i];
        }
        // A free entry is noted but the scan goes on: with entry 0 free and our own at 3, stopping
        // early would give the process two entries.
        if (procs->entry[i].pid == 0 && free < 0) free = i;
    }
    if (!make || free < 0) return nullptr;
    procs->entry[free] = ResourceLockProcess{me, 0, 0, 0};
    slot = free;
    return &procs->entry[free];
}

// Zeroing the entry sets its pid to 0, which is what marks it free for mine.
void ResourceLock::dropIfIdle(ResourceLockProcess *e) {
    if (e && e->sharedLocks == 0 && e->operations == 0 && e->waiters == 0) *e = ResourceLockProcess{};
}

void ResourceLock::wake() {
    if (state->waiters) osEventSet(event);
}

// Counted in the entry as well as in the total, so that recount can rebuild the total without a
// process that died waiting.
void ResourceLock::addWaiter(ResourceLockProcess *e) {
    ++e->waiters;
    ++state->waiters;
}

void ResourceLock::removeWaiter(ResourceLockProcess *e) {
    if (e->waiters) --e->waiters;
    if (state->waiters) --state->waiters;
    dropIfIdle(e);
}

// Frees what dead processes still hold and tells whether anything was freed, so a refused caller
// knows that trying again makes sense. Needs the guard.
bool ResourceLock::reclaim() {
    const ViUInt32 me = self;
    bool gone = false;
    // The exclusive owner is recorded in the state block and not in the table, so it needs its own
    // test.
    if (state->exclusive && state->ownerProcess != me && !osProcessAlive(state->ownerProcess)) {
        state->exclusive = 0;
        state->ownerThread = state->ownerSession = state->ownerProcess = 0;
        gone = true;
    }
    for (ResourceLockProcess &e : procs->entry) {
        if (e.pid != 0 && e.pid != me && !osProcessAlive(e.pid)) {
            e = ResourceLockProcess{};
            gone = true;
        }
    }
    if (gone) {
        recount();
        wake();
    }
    return gone;
}

// The process entries are the source and the totals are derived: entries with 2 and 1 shared locks
// give a sharedCount of 3. The exclusive lock is not touched.
void ResourceLock::recount() {
    ViUInt32 shared = 0, operations = 0, waiters = 0;
    for (const ResourceLockProcess &e : procs->entry) {
        shared += e.sharedLocks;
        operations += e.operations;
        waiters += e.waiters;
    }
    state->sharedCount = shared;
    state->operations = operations;
    state->waiters = waiters;
    // The key belongs to the shared locks and must not outlive the last of them.
    if (shared == 0) state->key[0] = '\0';
}

// A session without resource, or a resource without lock objects, has
// nothing to respect.
ViStatus Session::enterLockOper() {
    if (!resource || !resource->lockObjects().attached()) return VI_SUCCESS;
    ResourceLock &l = resource->lockObjects();
    if (l.enter() != VI_SUCCESS) return VI_ERROR_RSRC_LOCKED;
    ResourceLockState *b = l.block();
    // Ownership needs both session and process to match. While shared locks exist, a session must
    // hold one itself, even if it owns the exclusive lock.
    auto admits = [&] {
        bool owner = b->ownerSession == handle && b->ownerProcess == ownerProcess;
        return (b->exclusive == 0 || owner) && (b->sharedCount == 0 || sharedLockCount > 0);
    };
    // Checking for dead processes is left until a refusal. If the exclusive owner has died, the
    // first test fails, reclaim clears the lock and the second test passes.
    bool admitted = admits() || (l.reclaim() && admits());
    // A full process table also refuses the operation, because it could not be recorded.
    ResourceLockProcess *e = admitted ? l.mine(true) : nullptr;
    if (e) {
        // Counted for the resource, the process and the session; exitLockOper takes all three
        // back.
        ++b->operations;
        ++e->operations;
        ++lockOperations;
    }
    l.leave();
    return e ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
}

// Every end of an operation wakes the waiters: a request waits only for
// the operations of other sessions, so it may be able to go on while
// operations remain.
ViStatus Session::exitLockOper() {
    if (!resource || !resource->lockObjects().attached()) return VI_SUCCESS;
    if (lockOperations == 0) return VI_ERROR_NOPER_PENDING;
    ResourceLock &l = resource->lockObjects();
    if (l.enter() != VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
    ResourceLockState *b = l.block();
    --lockOperations;
    if (b->operations > 0) --b->operations;
    ResourceLockProcess *e = l.mine(false);
    // The entry is looked up without making one, and the count stops at zero in case the entry was
    // cleared in between.
    if (e && e->operations > 0) --e->operations;
    l.dropIfIdle(e);
    if (b->waiters > 0) l.wake();
    l.leave();
    return VI_SUCCESS;
}

// Gives back one lock in the shared bookkeeping. An exclusive release by a session that is not the
// owner changes nothing and still succeeds. The session's own sharedLockCount is not changed here.
ViStatus Session::releaseLock(bool exclusive) {
    if (!resource || !resource->lockObjects().attached()) return VI_SUCCESS;
    ResourceLock &l = resource->lockObjects();
    if (l.enter() != VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
    ResourceLockState *b = l.block();
    if (exclusive) {
        if (b->exclusive && b->ownerSession == handle && b->ownerProcess == ownerProcess) {
            b->exclusive = 0;
            b->ownerThread = b->ownerSession = b->ownerProcess = 0;
        }
    } else {
        // When sharedCount falls from 1 to 0 the key is cleared with it, the same rule recount
        // follows.
        if (b->sharedCount > 0 && --b->sharedCount == 0) b->key[0] = '\0';
        ResourceLockProcess *e = l.mine(false);
        if (e && e->sharedLocks > 0) --e->sharedLocks;
        l.dropIfIdle(e);
    }
    l.wake();
    l.leave();
    return VI_SUCCESS;
}
