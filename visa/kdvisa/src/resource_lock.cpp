// The lock objects of a resource and the bracket of lock-abiding
// operations.
#include "kdvisa/resource_lock.h"

#include <cstring>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/resource.h"
#include "kdvisa/session.h"

namespace {

constexpr size_t MAX_OBJECT_NAME = 259;

std::string objectName(const char *resourceName, const char *suffix) {
    std::string n = std::string(resourceName) + KD_LOCK_SEPARATOR + suffix;
    if (n.size() > MAX_OBJECT_NAME) n.resize(MAX_OBJECT_NAME);
    return n;
}

}  // namespace

ViStatus ResourceLock::attach(const char *resourceName) {
    ViStatus s = osEventCreate(VI_TRUE, VI_FALSE, objectName(resourceName, "_lockEvent").c_str(), &event);
    if (s != VI_SUCCESS) {
        event = nullptr;
        return s;
    }
    s = osSemCreate(0, objectName(resourceName, "_lockSem").c_str(), &guard);
    if (s != VI_SUCCESS) return s;
    if ((s = enter()) != VI_SUCCESS) return s;
    ViUInt16 created = 0;
    s = osShmCreate(objectName(resourceName, "_lockShm").c_str(), sizeof(ResourceLockState), &shm, &created);
    char *view = nullptr;
    if (s == VI_SUCCESS) s = osShmAttach(shm, &view);
    if (s == VI_SUCCESS) {
        state = reinterpret_cast<ResourceLockState *>(view);
        if (created) std::memset(state, 0, sizeof *state);
    }
    leave();
    return s;
}

void ResourceLock::detach() {
    if (state) osShmDetach(reinterpret_cast<char *>(state));
    if (shm) osShmDestroy(shm);
    if (guard) osSemDestroy(guard, 0);
    if (event) osEventDestroy(event);
    state = nullptr;
    shm = nullptr;
    guard = nullptr;
    event = nullptr;
}

// A session without resource, or a resource without lock objects, has
// nothing to respect.
ViStatus Session::enterLockOper() {
    if (!resource || !resource->lockObjects().attached()) return VI_SUCCESS;
    ResourceLock &l = resource->lockObjects();
    if (l.enter() != VI_SUCCESS) return VI_ERROR_RSRC_LOCKED;
    ResourceLockState *b = l.block();
    bool owner = b->ownerSession == handle && b->ownerProcess == ownerProcess;
    bool admitted = (b->exclusive == 0 || owner) && (b->sharedCount == 0 || sharedLockCount > 0);
    if (admitted) ++b->operations;
    l.leave();
    return admitted ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
}

ViStatus Session::exitLockOper() {
    if (!resource || !resource->lockObjects().attached()) return VI_SUCCESS;
    ResourceLock &l = resource->lockObjects();
    if (l.enter() != VI_SUCCESS) return VI_ERROR_NOPER_PENDING;
    ResourceLockState *b = l.block();
    ViStatus s = VI_ERROR_NOPER_PENDING;
    if (b->operations > 0) {
        if (--b->operations == 0 && b->waiters > 0) osEventSet(l.lockEvent());
        s = VI_SUCCESS;
    }
    l.leave();
    return s;
}

void Session::releaseLock() {
    if (!resource || !resource->lockObjects().attached()) return;
    ResourceLock &l = resource->lockObjects();
    if (l.enter() != VI_SUCCESS) return;
    ResourceLockState *b = l.block();
    if (b->exclusive && b->ownerSession == handle && b->ownerProcess == ownerProcess) {
        b->exclusive = 0;
        b->ownerThread = 0;
        b->ownerSession = 0;
        b->ownerProcess = 0;
    } else if (b->sharedCount > 0 && --b->sharedCount == 0) {
        b->key[0] = '\0';
    }
    osEventSet(l.lockEvent());
    l.leave();
}
