// The default resource manager: its life, its sessions and the names of
// its resources.
#include "kdvisa/rsrcmgr.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/visaconfig.h"
#include "kdvisa/vitable.h"
#include "text_util.h"
#include "winhost/clock_wait.h"
#include "winhost/paths.h"

namespace {

// Made and ended under the VISA lock; read without it only to tell
// whether it exists.
std::atomic<RsrcMgr *> defaultRM{nullptr};
// RsrcMgr::openDefaultRM calls in progress: above 1 while a resource class
// opens the manager during the configuration step.
int openDepth = 0;

// The end of the default manager, from its first step to the unloading of
// the libraries and the handle table.  The end leaves the VISA lock while
// resources close their sessions, so a new manager is made only after it:
// else the old one would unload the libraries and delete the handle table
// the new one uses.  Set and cleared under the VISA lock and endLock.
std::mutex endLock;
std::condition_variable endDone;
ViUInt32 endingThread = 0;  // the thread that ends a manager, 0 when none
bool ending = false;
// How long an open waits for the end of the previous manager (host ms):
// each of its resources' closes is bounded, this bounds them all.
constexpr DWORD END_WAIT_MS = 60000;

// Under the VISA lock: returns once no manager is ending, having left the
// lock meanwhile; fails when the end takes too long or runs on this thread.
ViStatus awaitEnd() {
    std::unique_lock<std::mutex> g(endLock);
    while (ending) {
        if (endingThread == osGetThreadID())
            return errLog(VI_ERROR_SYSTEM_ERROR, "RsrcMgr::openDefaultRM: the default resource manager is ending");
        // endLock is never held while the VISA lock is taken.
        g.unlock();
        const ViUInt32 levels = osCritLeaveAll();
        g.lock();
        const bool ended = kdh::wait_ms(endDone, g, END_WAIT_MS, [] { return !ending; });
        g.unlock();
        osCritReenter(levels);
        if (!ended)
            return errLog(VI_ERROR_SYSTEM_ERROR,
                          "RsrcMgr::openDefaultRM: the previous default resource manager did not end");
        // A manager made and ended meanwhile is waited for too.
        g.lock();
    }
    return VI_SUCCESS;
}

void markEnding(bool on) {
    std::lock_guard<std::mutex> g(endLock);
    ending = on;
    endingThread = on ? osGetThreadID() : 0;
    if (!on) endDone.notify_all();
}

// A normalised name with "::INSTR" appended holds at most this many
// characters (and a zero).
constexpr size_t MAX_RSRC_NAME = 83;

// Upper case, with the board number 0 supplied where the interface type
// has none: gpib::22 gives GPIB0::22.
std::string normalise(const char *name) {
    std::string n = kdvisa::upperCase(name);
    size_t colon = n.find(':');
    size_t at = colon == std::string::npos ? n.size() : colon;
    if (at > 0 && std::isdigit(static_cast<unsigned char>(n[at - 1]))) return n;
    return n.substr(0, at) + '0' + n.substr(at);
}

}  // namespace

RsrcMgr::RsrcMgr() : Resource("", nullptr) {}

ViStatus RsrcMgr::checkInstallation(bool *looked) {
    *looked = false;
    if (defaultRM.load()) return VI_SUCCESS;
    *looked = true;
    if (storePresent()) return VI_SUCCESS;
    // Laying the installation out here would turn a mistyped root into an
    // empty installation.
    static std::atomic<bool> told{false};
    std::string message = std::string("viOpenDefaultRM: no installation in ") + kdh_root() + "; run kdinstall";
    if (!told.exchange(true)) std::fprintf(stderr, "%s\n", message.c_str());
    return errLog(VI_ERROR_SYSTEM_ERROR, "%s", message.c_str());
}

RsrcMgr *RsrcMgr::defaultManager() { return defaultRM; }

ViStatus RsrcMgr::openDefaultRM(Session **out) {
    *out = nullptr;
    RsrcMgr *manager = defaultRM;
    if (!manager) {
        if (ViStatus s = awaitEnd(); s != VI_SUCCESS) return s;
        manager = defaultRM;
    }
    // Made after the end of the previous manager, which deletes its table.
    if (!getViTable()) return VI_ERROR_ALLOC;
    ++openDepth;
    if (!manager) {
        manager = new (std::nothrow) RsrcMgr;
        if (!manager) {
            --openDepth;
            return errLog(VI_ERROR_ALLOC, "RsrcMgr::openDefaultRM, defaultRM=0");
        }
        defaultRM = manager;
        ViStatus s = manager->initObject();
        if (s != VI_SUCCESS) {
            delete manager;
            defaultRM = nullptr;
            --openDepth;
            return s;
        }
    }
    Session *session = nullptr;
    ViStatus s = manager->newSession(&session);
    if (s == VI_SUCCESS && !session) s = VI_ERROR_ALLOC;
    if (s == VI_SUCCESS) {
        s = session->initObject();
        if (s != VI_SUCCESS) delete session;
    }
    --openDepth;
    if (s != VI_SUCCESS) {
        // A manager that no session keeps alive does not outlive the call.
        RsrcMgr *current = defaultRM;
        if (openDepth == 0 && current && current->sessions.count() == 0) {
            current->beingDestroyed = true;
            delete current;
        }
        return s;
    }
    *out = session;
    return VI_SUCCESS;
}

ViStatus RsrcMgr::initObject() {
    beingDestroyed = false;
    ViStatus s = Resource::initObject();
    if (s != VI_SUCCESS) return s;
    if (parent) return errLog(VI_ERROR_SYSTEM_ERROR, "The defaultRM is the only supported resource manager");
    return loadConfiguredRsrcs();
}

RsrcMgr::~RsrcMgr() {
    bool wasDefault = defaultRM == this;
    if (wasDefault) {
        markEnding(true);
        defaultRM = nullptr;
    }
    // Resources reached through others go first.
    List gpibVxi;
    resources.reset();
    while (void *e = resources.next()) {
        ViUInt16 type = 0;
        Resource *r = static_cast<Resource *>(e);
        if (r->getAttribute(VI_ATTR_INTF_TYPE, &type) == VI_SUCCESS && type == VI_INTF_GPIB_VXI) gpibVxi.Insert(r);
    }
    gpibVxi.reset();
    while (void *e = gpibVxi.next()) {
        resources.Delete(e);
        delete static_cast<Resource *>(e);
    }
    resources.reset();
    while (void *e = resources.next()) {
        resources.Delete(e);
        delete static_cast<Resource *>(e);
    }
    if (wasDefault) {
        osUnloadLibraries();
        GetHardwareType::release();
        deleteViTable();
        markEnding(false);
    }
}

ViStatus RsrcMgr::setAttribute(ViAttr attribute, ViAttrState value) { return Resource::setAttribute(attribute, value); }

ViStatus RsrcMgr::getAttribute(ViAttr attribute, void *value) { return Resource::getAttribute(attribute, value); }

ViStatus RsrcMgr::newSession(Session **out) {
    *out = new (std::nothrow) RsrcMgrSession(this);
    if (!*out) return errLog(VI_ERROR_ALLOC, "RsrcMgr::newSession");
    return VI_SUCCESS;
}

ViStatus RsrcMgr::addSession(Session *session) {
    if (openDepth > 1) return VI_SUCCESS;
    return sessions.Insert(session);
}

ViStatus RsrcMgr::deleteSession(Session *session) {
    if (beingDestroyed) return VI_SUCCESS;
    sessions.Delete(session);
    if (openDepth == 0 && this == defaultRM && sessions.count() == 0) {
        beingDestroyed = true;
        delete this;
    }
    return VI_SUCCESS;
}

ViStatus RsrcMgr::getRsrcByName(const char *name, Resource **out) {
    *out = nullptr;
    std::string n = normalise(name);
    std::string instr = n + "::INSTR";
    if (instr.size() > MAX_RSRC_NAME)
        return errLog(VI_ERROR_RSRC_NFOUND, "RsrcMgr::open: \"%s\" is too long", name);
    for (const std::string *want : {&n, &instr}) {
        resources.reset();
        while (void *e = resources.next()) {
            Resource *r = static_cast<Resource *>(e);
            if (*want == r->getName()) {
                *out = r;
                return VI_SUCCESS;
            }
        }
    }
    return errLog(VI_ERROR_RSRC_NFOUND, "RsrcMgr::open: \"%s\" (\"%s\")", name, instr.c_str());
}
