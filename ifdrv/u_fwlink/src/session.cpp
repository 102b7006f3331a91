// The session base, the device session and the interface session.
#include "fwlink/session.h"

#include <cstring>

#include "fwlink/driver.h"
#include "fwlink/resource.h"
#include "ierrno.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// The size a docmd code's block needs (vorba.h), checked before anything.
int checkBlock(int32_t length, const void *data, int32_t need) {
    return (!data || length < need) ? I_ERR_PARAM : I_ERR_NOERROR;
}

void put32(void *data, int32_t v) { std::memcpy(data, &v, sizeof v); }

std::atomic<int> g_alive{0};

}  // namespace

int sessionsAlive() { return g_alive.load(); }

Session::Session() { g_alive.fetch_add(1); }

Session::~Session() {
    g_alive.fetch_sub(1);
    if (hDyingEvent_) CloseHandle(hDyingEvent_);
    if (hIntrOccurred_) CloseHandle(hIntrOccurred_);
}

void Session::dump(int indent) {
    dumpPrint("%*s * Session is here\n", indent, "");
    dumpPrint("%*s - srqHdlr = 0x%x\n", indent, "", srqHdlr ? 1u : 0u);
    dumpPrint("%*s - srqData = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(srqData)));
    dumpPrint("%*s - intrHdlr = 0x%x\n", indent, "", intrHdlr ? 1u : 0u);
    dumpPrint("%*s - intrData = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(intrData)));
    for (int i = 0; i < kIntrReasons; ++i)
        dumpPrint("%*s - intrEvents[%d] = 0x%x\n", indent, "", i, static_cast<unsigned>(intrEvents[i]));
    dumpPrint("%*s - hIntrOccurred = 0x%x\n", indent, "", hIntrOccurred_ ? 1u : 0u);
    dumpPrint("%*s - hDyingEvent = 0x%x\n", indent, "", hDyingEvent_ ? 1u : 0u);
    Object::dump(indent);
}

int Session::initObject(Object *resource) {
    parent_ = resource;
    hDyingEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hDyingEvent_) {
        errorPrint("ERROR, Session::initObject, could not create event, error = 0x%x\n",
                   static_cast<unsigned>(GetLastError()));
        return I_ERR_NORSRC;
    }
    hIntrOccurred_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hIntrOccurred_) {
        errorPrint("ERROR, Session::initObject, could not create interrupt event, error = %d\n",
                   static_cast<int>(GetLastError()));
        return I_ERR_NOERROR;
    }
    acquire();  // the thread's count
    HANDLE thread = CreateThread(nullptr, 0, staticIntrThread, this, 0, nullptr);
    if (!thread) {
        refs_.fetch_sub(1, std::memory_order_relaxed);
        errorPrint("ERROR, Session::initObject, could not create interrupt thread!\n");
        return I_ERR_NOERROR;
    }
    // The thread runs at time-critical priority (the host layer takes
    // the level as advice).
    if (!SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL))
        errorPrint("WARNING:  Session::staticIntrThread, could not raise my priority!\n");
    CloseHandle(thread);  // the thread ends by itself at hDyingEvent
    intrInitOk_ = true;
    return I_ERR_NOERROR;
}

// The session's handler thread.  It runs until hDyingEvent and then
// drops its count of the session; the queue's delivery joins this wait
// with the interrupt sources.
DWORD Session::staticIntrThread(void *arg) {
    auto *s = static_cast<Session *>(arg);
    for (;;) {
        DWORD r = WaitForSingleObject(s->hDyingEvent_, INFINITE);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_FAILED) {
            errorPrint("ERROR, Session::staticIntrThread, WaitForMultipleObjects(intrOccurred) failed, error = 0x%x\n",
                       static_cast<unsigned>(GetLastError()));
            Sleep(10);  // a failing wait must not spin
        }
    }
    s->release();
    return 0;
}

void Session::shutdown() {
    Object::shutdown();
    if (hDyingEvent_) SetEvent(hDyingEvent_);
}

void Session::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Session *startSession(Session *session, Object *resource, const char *noMemoryLine) {
    if (!session) {
        errorPrint("%s", noMemoryLine);
        return nullptr;
    }
    if (session->initObject(resource)) {
        session->release();
        return nullptr;
    }
    return session;
}

Resource *Session::resource() const { return static_cast<Resource *>(parent_); }

int Session::docmd(int32_t, uint32_t, int32_t code, int32_t length, int32_t, void *data) {
    switch (code) {
    case VORBA_CMD_INTFTYPE:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, VORBA_INTF_VXI);
        return I_ERR_NOERROR;
    case VORBA_CMD_GETLU:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, resource()->getLu());
        return I_ERR_NOERROR;
    default:
        errorPrint("ERROR, Session::docmd, unsupported DOCMD 0x%x!", static_cast<unsigned>(code));
        return I_ERR_NOTSUPP;
    }
}

int Session::write(int32_t, uint32_t, const char *, uint32_t, uint32_t *actual) {
    errorPrint("ERROR, Session::write, write not allowed on anything but Message-based devices!\n");
    if (actual) *actual = 0;
    return I_ERR_NOTSUPP;
}

int Session::read(int32_t, uint32_t, int32_t, char *, uint32_t, uint32_t *actual, int32_t *reason) {
    errorPrint("ERROR, Session::read, read not allowed on anything but Message-based devices!\n");
    if (actual) *actual = 0;
    if (reason) *reason = 0;
    return I_ERR_NOTSUPP;
}

int Session::abort() {
    errorPrint("ERROR, Session::abort, Not implemented!");
    return I_ERR_NOTIMPL;
}

int Session::lock(int32_t, uint32_t) { return I_ERR_NOTSUPP; }
int Session::unlock() { return I_ERR_NOLOCK; }
int Session::map(uint32_t, char **, int32_t, uint32_t, uint32_t) { return I_ERR_NOTSUPP; }
int Session::unmap(char *, int32_t, uint32_t, uint32_t) { return I_ERR_BADMAP; }

int Session::installSrq(vorba_srq_handler handler, void *user) {
    if (!intrInitOk_) {
        errorPrint("ERROR, Session::installSrq, interrupt initialization failed, ionsrq disabled!\n");
        return I_ERR_NORSRC;
    }
    srqData = user;
    srqHdlr = handler;
    return I_ERR_NOERROR;
}

int Session::installIntr(vorba_intr_handler handler, void *user) {
    if (!intrInitOk_) {
        errorPrint("ERROR, Session::installIntr, interrupt initialization failed, ionintr disabled!\n");
        return I_ERR_NOERROR;
    }
    intrData = user;
    intrHdlr = handler;
    return I_ERR_NOERROR;
}

int Session::setIntr(int32_t reason, int32_t value) {
    if (!intrInitOk_) {
        errorPrint("ERROR, Session::setIntr, interrupt initialization failed, isetintr disabled!\n");
        return I_ERR_NORSRC;
    }
    if (reason < 0 || reason >= kIntrReasons) {
        errorPrint("ERROR, Session::setIntr, reason parameter out of range (%d)!", reason);
        return I_ERR_PARAM;
    }
    if (reason == 0)
        std::memset(intrEvents, 0, sizeof intrEvents);
    else
        intrEvents[reason] = value;
    return I_ERR_NOERROR;
}

void DevSession::dump(int indent) {
    dumpPrint("%*s * DevSession is here\n", indent, "");
    Session::dump(indent);
}

int DevSession::docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) {
    switch (code) {
    case VORBA_CMD_SESSTYPE:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, 2);
        return I_ERR_NOERROR;
    case VORBA_CMD_DEVADDR:
        if (int r = checkBlock(length, data, 8)) return r;
        put32(data, resource()->getPrimaryAddr());
        put32(static_cast<char *>(data) + 4, resource()->getSecondaryAddr());
        return I_ERR_NOERROR;
    default: return Session::docmd(flags, deadline, code, length, width, data);
    }
}

void IntfSession::dump(int indent) {
    dumpPrint("%*s * IntfSession is here\n", indent, "");
    dumpPrint("%*s - xtrigStd = 0x%x\n", indent, "", xtrigStd);
    Session::dump(indent);
}

int IntfSession::docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) {
    if (code == VORBA_CMD_SESSTYPE) {
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, 1);
        return I_ERR_NOERROR;
    }
    return Session::docmd(flags, deadline, code, length, width, data);
}

}  // namespace fwlink
