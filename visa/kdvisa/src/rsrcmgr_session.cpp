// The resource-manager session: opens sessions on resources by name,
// searches the resources and owns the sessions and find lists it made.
#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/find.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/rsrcmgr.h"

RsrcMgrSession::~RsrcMgrSession() {
    sessions.reset();
    while (void *e = sessions.next()) {
        Session *s = static_cast<Session *>(e);
        sessions.Delete(s);
        s->setParent(nullptr);
        s->beginDelete();
        delete s;
    }
    // A find list leaves the list as it is deleted.
    finds.reset();
    while (void *e = finds.next()) delete static_cast<Find *>(e);
    // The Session part leaves the manager, which may then destroy itself.
}

// Runs under the VISA lock.  While this close waits, the closing flag
// keeps other threads' closes of this session from deleting it.  Every wait
// leaves the lock, so the scan starts again after each.
ViStatus RsrcMgrSession::enterClose() {
    if (closing) return VI_SUCCESS_NESTED_EXCLUSIVE;
    closing = 1;
    for (;;) {
        ViStatus s = waitForCalls();
        closing = 1;
        Session *busy = nullptr;
        List it(sessions);
        it.reset();
        while (void *e = it.next()) {
            Session *child = static_cast<Session *>(e);
            if (child->isClosing() || child->inUse()) {
                busy = child;
                break;
            }
        }
        // A handler call of this thread would never end while it waited.
        if (s == VI_SUCCESS && busy) s = busy->refuseCloseInOwnHandler();
        if (s != VI_SUCCESS) {
            closing = 0;
            return s;
        }
        if (!busy) break;
        if (busy->isClosing()) {
            // Another thread closes it and deletes it once its calls are
            // done; its close event belongs to that thread's wait.
            osLongDelay(1);
        } else {
            // Waits, outside the lock, for its calls to end.
            busy->enterClose();
        }
    }
    closing = 0;
    return VI_SUCCESS;
}

ViStatus RsrcMgrSession::open(ViConstRsrc name, ViAccessMode mode, ViUInt32, Session **out) {
    *out = nullptr;
    if (!name[0]) return errLog(VI_ERROR_RSRC_NFOUND, "RsrcMgr::open: null name");
    if (mode & (VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG))
        return errLog(VI_ERROR_INV_ACC_MODE, "RsrcMgr::open: unsupported access mode");
    Resource *rsrc = nullptr;
    ViStatus s = static_cast<RsrcMgr *>(resource)->getRsrcByName(name, &rsrc);
    if (s != VI_SUCCESS) return s;
    Session *made = nullptr;
    s = rsrc->newSession(&made);
    if (s < 0) return s;
    if (!made) return errLog(VI_ERROR_ALLOC, "RsrcMgr::open: no session made for %s", rsrc->getName());
    s = made->initObject();
    if (s != VI_SUCCESS) {
        delete made;
        return s;
    }
    if (sessions.Insert(made) != 0) {
        delete made;
        return 1;
    }
    made->setParent(this);
    *out = made;
    return VI_SUCCESS;
}

ViStatus RsrcMgrSession::findRsrc(ViConstString expression, Find **out, ViUInt32 *count, char *description) {
    *out = nullptr;
    *count = 0;
    if (!expression[0]) return errLog(VI_ERROR_INV_EXPR, "RsrcMgrSession::find: 0 length string");
    Find *find = new (std::nothrow) Find(expression);
    if (!find) return errLog(VI_ERROR_ALLOC, "RsrcMgrSession::findRsrc, can't allocate memory");
    ViStatus s = find->initObject();
    List all = static_cast<RsrcMgr *>(resource)->resourceList();
    all.reset();
    while (s == VI_SUCCESS) {
        void *e = all.next();
        if (!e) break;
        s = find->checkAndInsertEntry(static_cast<Resource *>(e));
    }
    if (s == VI_SUCCESS) s = find->done(count, description);
    if (s == VI_SUCCESS && finds.Insert(find) != 0) {
        *count = 0;
        s = errLog(VI_ERROR_ALLOC, "RsrcMgrSession::findRsrc, can't allocate memory");
    }
    if (s != VI_SUCCESS) {
        delete find;
        return s;
    }
    find->setParent(this);
    *out = find;
    return VI_SUCCESS;
}
