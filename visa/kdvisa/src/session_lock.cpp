// viLock and viUnlock: the session's nesting counts over the machine-wide
// lock state of its resource.  Access keys are never written to the log.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/resource.h"
#include "kdvisa/session.h"
#include "winhost/wintime.h"

namespace {

constexpr size_t KEY_MAX = 255;  // characters of an access key
// A waiting request looks for holders that died at least this often
// (milliseconds of the host clock); nobody sets the lock event for them.
constexpr ViUInt32 RECLAIM_POLL_MS = 100;
constexpr uintptr_t PROBE_PAGE = 4096;

// The length of a key the caller passed, probed page by page: -1 when it
// cannot be read, KEY_MAX + 1 when it has more than KEY_MAX characters.
long keyLength(const char *key) {
    if (!key) return -1;
    size_t n = 0;
    for (;;) {
        size_t chunk = PROBE_PAGE - reinterpret_cast<uintptr_t>(key + n) % PROBE_PAGE;
        if (osIsBadReadPtr(key + n, chunk)) return -1;
        for (size_t end = n + chunk; n < end; ++n) {
            if (n > KEY_MAX) return KEY_MAX + 1;
            if (key[n] == '\0') return static_cast<long>(n);
        }
    }
}

bool writable(ViChar *buffer, size_t n) { return buffer && !osIsBadWritePtr(buffer, n); }

struct Refusal {
    ViStatus status;
    const char *message;
    bool mayWait;
};

}  // namespace

ViStatus Session::tryLock(ViAccessMode lockType, ViConstKeyId requestedKey, ViChar *outKey, ResourceLockProcess *me,
                          const char **message, bool *mayWait) {
    ResourceLockState *b = resource->lockObjects().block();
    auto refuse = [&](Refusal r) {
        *message = r.message;
        *mayWait = r.mayWait;
        return r.status;
    };
    if (b->operations > lockOperations)
        return refuse({VI_ERROR_RSRC_LOCKED, "Resource::lock: lock-abiding operation is in progress", true});
    if (lockType == VI_EXCLUSIVE_LOCK) {
        if (b->exclusive) return refuse({VI_ERROR_RSRC_LOCKED, "Resource::lock: already exclusively locked", true});
        if (b->sharedCount > 0 && sharedLockCount == 0)
            return refuse({VI_ERROR_RSRC_LOCKED,
                           "Resource::lock: already shared locked, cannot grant exclusive lock", true});
        b->exclusive = 1;
        b->ownerThread = osGetThreadID();
        b->ownerSession = handle;
        b->ownerProcess = ownerProcess;
        return VI_SUCCESS;
    }
    if (lockType != VI_SHARED_LOCK)
        return refuse({VI_ERROR_INV_LOCK_TYPE, "Resource::lock: invalid lock type specifier", false});
    std::string key;
    if (b->sharedCount > 0) {
        if (keyLength(requestedKey) < 0)
            return refuse({VI_ERROR_INV_ACCESS_KEY, "Resource::lock: requestedKey does not match existing key", true});
        if (std::strncmp(requestedKey, b->key, sizeof b->key) != 0)
            return refuse(
                {VI_ERROR_INV_ACCESS_KEY, "Resource::lock: shared lock key doesn't match existing key", true});
        // The right key does not share past another session's exclusive lock.
        if (b->exclusive)
            return refuse(
                {VI_ERROR_RSRC_LOCKED, "Resource::lock: can't share lock when already exclusively locked", true});
        key = b->key;
    } else {
        if (b->exclusive)
            return refuse(
                {VI_ERROR_RSRC_LOCKED, "Resource::lock: can't share lock when already exclusively locked", true});
        long n = requestedKey ? keyLength(requestedKey) : 0;
        if (n < 0) return refuse({VI_ERROR_INV_ACCESS_KEY, "Resource::lock: requestedKey is not readable", false});
        if (n == 0) {
            key = std::string(resource->getName()) + KD_LOCK_SEPARATOR;
            if (key.size() > KEY_MAX) key.resize(KEY_MAX);
        } else if (n > static_cast<long>(KEY_MAX)) {
            return refuse({VI_ERROR_RSRC_LOCKED, "Resource::lock: requested access key greater or equal to 256", false});
        } else {
            key.assign(requestedKey, static_cast<size_t>(n));
        }
    }
    // Checked before anything is stored, so a refusal leaves the block as it was.
    if (!writable(outKey, key.size() + 1))
        return refuse({VI_ERROR_INV_ACCESS_KEY, "Resource::lock: key buffer is too small", false});
    if (b->sharedCount == 0) std::memcpy(b->key, key.c_str(), key.size() + 1);
    std::memcpy(outKey, key.c_str(), key.size() + 1);
    std::memcpy(accessKey, key.c_str(), key.size() + 1);
    ++b->sharedCount;
    ++me->sharedLocks;
    return VI_SUCCESS;
}

ViStatus Session::takeLock(ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar *outKey,
                           bool *again) {
    *again = false;
    ResourceLock &l = resource->lockObjects();
    const ViUInt32 start = GetTickCount();
    if (l.enter() != VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
    LockWait w{l.mine(true), false, nullptr};
    if (!w.me) {
        l.leave();
        return errLog(VI_ERROR_SYSTEM_ERROR, "Resource::lock: too many processes use the locks of this resource");
    }
    l.addWaiter(w.me);
    ViStatus s = VI_SUCCESS;
    const char *message = nullptr;
    bool mayWait = false;
    bool slept = false;
    bool woken = false;  // the last wait ended by a wake meant for one waiter
    for (;;) {
        if (slept && (lockType == VI_EXCLUSIVE_LOCK ? exclusiveLockCount > 0 : sharedLockCount + exclusiveLockCount > 0)) {
            *again = true;
            s = VI_SUCCESS;
            break;
        }
        s = tryLock(lockType, requestedKey, outKey, w.me, &message, &mayWait);
        if (s == VI_SUCCESS || !mayWait) break;
        woken = false;  // it may not go on: the holder's release wakes again
        if (l.reclaim()) continue;
        ViUInt32 elapsed = GetTickCount() - start;
        if (timeout == 0 || (timeout != VI_TMO_INFINITE && elapsed >= timeout)) {
            s = VI_ERROR_TMO;
            break;
        }
        ViUInt32 left = timeout == VI_TMO_INFINITE ? VI_TMO_INFINITE : timeout - elapsed;
        ViUInt32 slice = std::min(left, RECLAIM_POLL_MS);
        void *lockEvent = l.lockEvent();  // l may be gone once the VISA lock is left
        l.leave();
        w.next = lockWaits;
        lockWaits = &w;
        ViUInt32 levels = osCritLeaveAll();
        ViStatus waited = osEventWaitQuiet(lockEvent, slice);
        osCritReenter(levels);
        // The session (and with it l) may be gone: only w is certain.
        if (w.abandoned) {
            // A wake it took goes to another waiter.
            if (waited == VI_SUCCESS) osEventSet(lockEvent);
            return errLog(VI_ERROR_INV_OBJECT, "Session::lock: session closed while waiting");
        }
        for (LockWait **p = &lockWaits; *p; p = &(*p)->next) {
            if (*p == &w) {
                *p = w.next;
                break;
            }
        }
        slept = true;
        woken = waited == VI_SUCCESS;
        if (l.enter() != VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
        if (waited != VI_SUCCESS && waited != VI_ERROR_TMO) {
            s = waited;
            message = nullptr;
            break;
        }
    }
    l.removeWaiter(w.me);
    // A wake this request took and did not use, or a shared lock that may
    // admit the next waiter too, goes on to another waiter.
    if (woken && (s != VI_SUCCESS || *again || lockType == VI_SHARED_LOCK)) l.wake();
    l.leave();
    if (s != VI_SUCCESS && message) errLog(s, "%s", message);
    return s;
}

void Session::abandonLockWaits() {
    for (LockWait *w = lockWaits; w; w = w->next) {
        ResourceLock &l = resource->lockObjects();
        if (l.enter() == VI_SUCCESS) {
            l.removeWaiter(w->me);
            l.leave();
        }
        w->abandoned = true;
    }
    lockWaits = nullptr;
}

ViStatus Session::lock(ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar *outKey) {
    if (lockType != VI_EXCLUSIVE_LOCK && lockType != VI_SHARED_LOCK)
        return errLog(VI_ERROR_INV_LOCK_TYPE, "Session::lock: invalid lock type specifier");
    if (!resource || !resource->lockObjects().attached()) return errLog(VI_ERROR_NSUP_OPER, "Session::lock");
    for (;;) {
        bool again = false;
        if (lockType == VI_EXCLUSIVE_LOCK) {
            if (exclusiveLockCount == 0) {
                ViStatus s = takeLock(lockType, timeout, requestedKey, outKey, &again);
                if (again) continue;
                if (s != VI_SUCCESS) return s;
            }
            ++exclusiveLockCount;
            if (writable(outKey, 1)) outKey[0] = '\0';
            return exclusiveLockCount > 1 ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS;
        }
        if (exclusiveLockCount > 0)
            return errLog(VI_ERROR_RSRC_LOCKED, "Session::lock: shared lock requested when exlusive lock owned");
        if (sharedLockCount > 0) {
            long n = requestedKey ? keyLength(requestedKey) : 0;
            if (n < 0 || (n > 0 && std::strncmp(requestedKey, accessKey, sizeof accessKey) != 0))
                return VI_ERROR_INV_ACCESS_KEY;
            if (writable(outKey, std::strlen(accessKey) + 1)) std::strcpy(outKey, accessKey);
        } else {
            ViStatus s = takeLock(lockType, timeout, requestedKey, outKey, &again);
            if (again) continue;
            if (s != VI_SUCCESS) return s;
        }
        ++sharedLockCount;
        return sharedLockCount > 1 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
    }
}

ViStatus Session::unlock() {
    ViUInt32 *count = exclusiveLockCount > 0 ? &exclusiveLockCount : sharedLockCount > 0 ? &sharedLockCount : nullptr;
    if (!count) return errLog(VI_ERROR_SESN_NLOCKED, "Session::lock: unlock called when no locks owned");
    if (--*count == 0) {
        ViStatus s = releaseLock(count == &exclusiveLockCount);
        if (s != VI_SUCCESS) {
            ++*count;
            return s;
        }
        if (count == &sharedLockCount) accessKey[0] = '\0';
    }
    if (exclusiveLockCount > 0) return VI_SUCCESS_NESTED_EXCLUSIVE;
    return sharedLockCount > 0 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}
