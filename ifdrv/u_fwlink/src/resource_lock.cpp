// The resource lock that holds across processes: its named objects, the
// lock attempt, unlock and the release at the end.
#include <cstdio>

#include "fwlink/driver.h"
#include "fwlink/resource.h"
#include "fwlink/session.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/filemap.h"
#include "winhost/process.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// Milliseconds until deadline (0 none: no limit), not below 0.
DWORD timeLeft(uint32_t deadline) {
    if (!deadline) return INFINITE;
    const int32_t left = static_cast<int32_t>(deadline - GetTickCount());
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

}  // namespace

void Resource::lockObjectName(const char *suffix, char *out, size_t size) {
    char name[260];
    std::snprintf(name, sizeof name, "%d,%d,%d%s%s", getLu(), getPrimaryAddr(), getSecondaryAddr(), kLockNameExtra,
                  suffix);
    std::snprintf(out, size, "%s", name);
}

// The objects are the host layer's, made for the owner and the
// installation's group (never an access list open to any user).
int Resource::initObject(Object *parent) {
    parent_ = parent;
    char name[260];
    lockObjectName("_lockEvent", name, sizeof name);
    lockEvent_ = CreateEventA(nullptr, TRUE, FALSE, name);
    if (!lockEvent_) {
        errorPrint("ERROR, Resource::initObject, Err = 0x%x creating lockEvent!", static_cast<unsigned>(GetLastError()));
        return I_ERR_OS;
    }
    // The guard is a robust mutex where the design has a semaphore used as
    // one: a process killed inside it no longer blocks every other.
    lockObjectName("_lockSem", name, sizeof name);
    lockSem_ = CreateMutexA(nullptr, FALSE, name);
    if (!lockSem_) {
        errorPrint("ERROR, Resource::initObject, Err = 0x%x creating lockSem!", static_cast<unsigned>(GetLastError()));
        return I_ERR_OS;
    }
    if (!takeGuard()) return I_ERR_OS;
    int result = I_ERR_NOERROR;
    lockObjectName("_lockShm", name, sizeof name);
    lockShm_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LockBlock), name);
    const DWORD created = GetLastError();
    if (!lockShm_) {
        errorPrint("ERROR, Resource::initObject, Err = 0x%x creating lockShm!", static_cast<unsigned>(created));
        result = I_ERR_OS;
    } else if (created != 0 && created != ERROR_ALREADY_EXISTS) {
        errorPrint("ERROR, Resource::initObject, Err = 0x%x after creating lockEvent!", static_cast<unsigned>(created));
        result = I_ERR_OS;
    } else if (!(ldps_ = static_cast<LockBlock *>(MapViewOfFile(lockShm_, FILE_MAP_WRITE, 0, 0, sizeof(LockBlock))))) {
        errorPrint("ERROR, Resource::initObject, Err = 0x%x creating ldps!", static_cast<unsigned>(GetLastError()));
        result = I_ERR_OS;
    } else if (created == 0) {
        *ldps_ = LockBlock{};
    }
    giveGuard();
    return result;
}

Resource::~Resource() {
    if (ldps_ && takeGuard()) {
        if (myLock_ && ldps_->ownerPid == GetCurrentProcessId() && ldps_->count > 0) {
            ldps_->count = 0;
            ldps_->ownerPid = 0;
            ldps_->ownerSession = 0;
            if (ldps_->waiters > 0) SetEvent(lockEvent_);
        }
        giveGuard();
    }
    if (lockEvent_) CloseHandle(lockEvent_);
    if (lockSem_) CloseHandle(lockSem_);
    if (ldps_) UnmapViewOfFile(ldps_);
    if (lockShm_) CloseHandle(lockShm_);
    std::lock_guard<std::mutex> l(listLock_);
    while (Session *s = sessionHead_) {
        sessionHead_ = s->sessionNext;
        s->sessionNext = nullptr;
    }
}

// The guard's wait is bounded: it is held only for a few words of the
// block, so a wait this long means a holder that hangs.  A holder that died
// leaves it abandoned, and the waiter owns it.
bool Resource::takeGuard() {
    const DWORD r = WaitForSingleObject(lockSem_, kGuardBoundMs);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) return true;
    errorPrint("ERROR, Resource::xlock, Err = 0x%x waiting for lockSem!", static_cast<unsigned>(r));
    return false;
}

void Resource::giveGuard() { ReleaseMutex(lockSem_); }

bool Resource::tryLocked(Session *session, uint32_t deadline, bool checkParent, bool take) {
    if (checkParent && getPrimaryAddr() != -1) {
        auto *intf = static_cast<Resource *>(parent_);
        if (intf->checkLock(session, 0, deadline) != I_ERR_NOERROR) return false;
    }
    LockBlock &b = *ldps_;
    const DWORD pid = GetCurrentProcessId();
    // A holder whose process has ended holds nothing any more, so a process
    // killed while holding the lock does not block the next one.
    if (b.count > 0 && b.ownerPid != pid && !kdh_process_alive(b.ownerPid)) {
        b.count = 0;
        b.ownerPid = 0;
        b.ownerSession = 0;
    }
    if (b.count == 0) {
        if (take) {
            b.ownerSession = session->lockId;
            b.ownerPid = pid;
            b.count = 1;
            myLock_ = true;
        }
        return true;
    }
    if (b.ownerPid == pid && b.ownerSession == session->lockId) {
        if (take) ++b.count;
        return true;
    }
    return false;
}

int Resource::xlock(Session *session, int32_t flags, uint32_t deadline, bool checkParent, bool take) {
    if (!ldps_) return I_ERR_OS;
    if (!takeGuard()) return I_ERR_OS;
    ++ldps_->waiters;
    giveGuard();
    int result = I_ERR_NOERROR;
    for (;;) {
        if (!takeGuard()) {
            result = I_ERR_OS;
            break;
        }
        const bool granted = tryLocked(session, deadline, checkParent, take);
        giveGuard();
        if (granted) break;
        if (!(flags & 1)) {
            result = I_ERR_LOCKED;
            break;
        }
        const DWORD left = timeLeft(deadline);
        if (left == 0) {
            errorPrint("ERROR, Resource::xlock, Timeout waiting for lock!");
            result = I_ERR_TIMEOUT;
            break;
        }
        // The lock is looked at again at least every kLockPollMs: a holder
        // that died never sets the event, and a wake-up that another waiter
        // reset away costs no more than that.
        const DWORD r = WaitForSingleObject(lockEvent_, left < kLockPollMs ? left : kLockPollMs);
        if (r == WAIT_OBJECT_0) {
            ResetEvent(lockEvent_);
        } else if (r == WAIT_TIMEOUT) {
            if (timeLeft(deadline) == 0) {
                errorPrint("ERROR, Resource::xlock, Timeout waiting for lock event!");
                result = I_ERR_TIMEOUT;
                break;
            }
        } else {
            errorPrint("ERROR, Resource::xlock, Err = 0x%x waiting for lockEvent!", static_cast<unsigned>(GetLastError()));
            result = I_ERR_OS;
            break;
        }
    }
    if (takeGuard()) {
        if (ldps_->waiters > 0) --ldps_->waiters;
        giveGuard();
    }
    return result;
}

int Resource::lock(Session *session, int32_t flags, uint32_t deadline) {
    return xlock(session, flags, deadline, false, true);
}

int Resource::checkLock(Session *session, int32_t flags, uint32_t deadline) {
    return xlock(session, flags, deadline, true, false);
}

int Resource::unlock(Session *session) {
    if (!ldps_ || !takeGuard()) return I_ERR_NOLOCK;
    LockBlock &b = *ldps_;
    int result = I_ERR_NOLOCK;
    if (b.count > 0 && b.ownerSession == session->lockId && b.ownerPid == GetCurrentProcessId()) {
        if (--b.count == 0) {
            b.ownerSession = 0;
            b.ownerPid = 0;
            myLock_ = false;
            if (b.waiters > 0) SetEvent(lockEvent_);
        }
        result = I_ERR_NOERROR;
    }
    giveGuard();
    return result;
}

}  // namespace fwlink
