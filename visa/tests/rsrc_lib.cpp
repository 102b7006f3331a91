// A resource-class library for the manager's tests.  Its entries make
// resources of one small class; what it is asked is recorded in the file
// FAKE_LIB_LOG names, like the other stand-in libraries.
//   INSTR_newRsrc, INTFC_newRsrc  a resource of the test class
//   FAIL_newRsrc                  refuses
//   EMPTY_newRsrc                 succeeds without a resource
//   REENTER_newRsrc               opens the default manager while it is configured
//   RMTEST_autoConfig*            finds the names listed in RMTEST_AUTO (comma-separated)
// Its sessions' read waits, outside the VISA lock, for the named event
// "rmtest_go" after setting "rmtest_entered".  Its sessions support two
// event types and raise events of them from threads of their own, as a
// resource class does (rsrc_lib.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kdvisa/context.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/rsrcmgr.h"
#include "kdvisa/vitable.h"
#include "rsrc_lib.h"
#include "winhost/synch.h"

// C linkage keeps an entry's name unmangled, so it can be looked up by its plain text, and default
// visibility keeps it exported even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Opens, appends and closes for each entry, so a record is in the file before the call returns.
// Entries end with the byte 0x1E, not a newline: "new:" with GPIB0::INTFC gives "new:GPIB0::INTFC"
// plus that byte. An unset variable or a failed open drops the record silently.
void record(const char *what, const char *text) {
    const char *path = std::getenv("FAKE_LIB_LOG");
    if (!path) return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s%s\x1e", what, text);
        std::fclose(f);
    }
}

// Runs as the library is loaded, possibly before the C++ statics here are constructed, so record
// must not come to depend on any of them.
__attribute__((constructor)) void loaded() { record("load:", "rmtest32"); }
__attribute__((destructor)) void unloaded() { record("unload:", "rmtest32"); }

class TestContext : public Context {
  public:
    TestContext(ViUInt32 n, bool duplicable, ViEventType t) : seq(n), canDuplicate(duplicable), type(t) {}
    // A copy keeps the number and type of its original and can itself be duplicated. Failed memory
    // and a forbidden copy look the same to the caller, a null pointer.
    Context *duplicate() override { return canDuplicate ? new (std::nothrow) TestContext(seq, true, type) : nullptr; }
    ViStatus getAttribute(ViAttr attribute, void *value) override {
        if (attribute == VI_ATTR_EVENT_TYPE) {
            *static_cast<ViEventType *>(value) = type;
            return VI_SUCCESS;
        }
        if (attribute == RMTEST_ATTR_SEQ) {
            *static_cast<ViUInt32 *>(value) = seq;
            return VI_SUCCESS;
        }
        return Context::getAttribute(attribute, value);
    }

  private:
    ViUInt32 seq;
    bool canDuplicate;
    ViEventType type;
};

// The raising threads; joined by RMTEST_ATTR_SETTLE.
std::mutex raisersLock;
std::vector<std::thread> raisers;

void startRaiser(ViSession vi, ViUInt32 request);

void settleRaisers() {
    std::vector<std::thread> done;
    {
        // The threads are taken out under the lock but joined after it is released, so startRaiser
        // is not held up by a long join. A thread added after the swap is left for the next
        // settle.
        std::lock_guard<std::mutex> g(raisersLock);
        done.swap(raisers);
    }
    for (std::thread &t : done) t.join();
}

class TestRsrcSession : public Session {
  public:
    explicit TestRsrcSession(Resource *r) : Session(r) {}
    ViStatus intrOn() override {
        ++intrOnCalls;
        return VI_SUCCESS;
    }
    ViStatus intrOff() override {
        ++intrOffCalls;
        return VI_SUCCESS;
    }

    ViStatus getIntrData(ViEventType eventType, TypeIntrData **out) override {
        if (eventType != RMTEST_EVENT && eventType != RMTEST_EVENT2) return Session::getIntrData(eventType, out);
        *out = eventType == RMTEST_EVENT ? &srq : &second;
        return VI_SUCCESS;
    }
    ViStatus enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) override {
        if (eventType != RMTEST_EVENT && eventType != RMTEST_EVENT2)
            return Session::enableEvent(eventType, mechanism, context);
        ViUInt16 wasDisabled = 0;
        return mechEnableEvent(eventType, mechanism, context, &wasDisabled);
    }
    // The second type is tested first because the last line turns everything that remains into
    // RMTEST_EVENT. Disabling VI_ALL_ENABLED_EVENTS therefore leaves RMTEST_EVENT2 enabled;
    // discardEvents follows the same pattern.
    ViStatus disableEvent(ViEventType eventType, ViUInt16 mechanism) override {
        ViUInt16 nowDisabled = 0;
        if (eventType == RMTEST_EVENT2) return mechDisableEvent(eventType, mechanism, &nowDisabled);
        if (eventType != RMTEST_EVENT && eventType != VI_ALL_ENABLED_EVENTS)
            return Session::disableEvent(eventType, mechanism);
        return mechDisableEvent(RMTEST_EVENT, mechanism, &nowDisabled);
    }
    ViStatus discardEvents(ViEventType eventType, ViUInt16 mechanism) override {
        if (eventType == RMTEST_EVENT2) return mechDiscardEvents(eventType, mechanism);
        if (eventType != RMTEST_EVENT && eventType != VI_ALL_ENABLED_EVENTS)
            return Session::discardEvents(eventType, mechanism);
        return mechDiscardEvents(RMTEST_EVENT, mechanism);
    }
    ViStatus noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) override {
        // The wildcard becomes the first type only while that type has a queue; otherwise the base
        // class gets it unchanged.
        if (eventType == VI_ALL_ENABLED_EVENTS && srq.queue) eventType = RMTEST_EVENT;
        return Session::noWaitOnSingleEvent(eventType, outEventType, out);
    }

    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override {
        if (attribute == RMTEST_ATTR_RAISE) {
            startRaiser(handle, static_cast<ViUInt32>(value));
            return VI_SUCCESS;
        }
        if (attribute == RMTEST_ATTR_SETTLE) {
            // Raising threads need the VISA lock to finish, so joining them while holding it would
            // deadlock. All nested levels are given up, and the same number is taken back, so the
            // callers' own leaves still balance.
            ViUInt32 levels = osCritLeaveAll();
            settleRaisers();
            osCritReenter(levels);
            return VI_SUCCESS;
        }
        return Session::setAttribute(attribute, value);
    }
    ViStatus getAttribute(ViAttr attribute, void *value) override {
        if (attribute == RMTEST_ATTR_CALLS) {
            *static_cast<ViUInt32 *>(value) = static_cast<ViUInt32>(inUseCount - 1);
            return VI_SUCCESS;
        }
        if (attribute == RMTEST_ATTR_WAITS) {
            ViUInt32 n = 0;
            for (EventWait *w = eventWaits; w; w = w->next) ++n;
            *static_cast<ViUInt32 *>(value) = n;
            return VI_SUCCESS;
        }
        if (attribute == RMTEST_ATTR_INTR_OFF || attribute == RMTEST_ATTR_INTR_ON) {
            *static_cast<ViUInt32 *>(value) = attribute == RMTEST_ATTR_INTR_OFF ? intrOffCalls : intrOnCalls;
            return VI_SUCCESS;
        }
        return Session::getAttribute(attribute, value);
    }

    // Under the VISA lock: one event, handed over as a resource class does.
    void raise(ViUInt32 flags) {
        // Counts before the context is made, and counts events without one too. After two raises
        // with RMTEST_RAISE_NO_CONTEXT, the next context carries number 3. Both event types share
        // this count.
        ++raised;
        const ViEventType type = flags & RMTEST_RAISE_SECOND ? RMTEST_EVENT2 : RMTEST_EVENT;
        Context *c = nullptr;
        if (!(flags & RMTEST_RAISE_NO_CONTEXT))
            c = new TestContext(raised, !(flags & RMTEST_RAISE_NO_DUPLICATE), type);
        interruptOccurred(type, c);
    }
    ViStatus read(ViBuf, ViUInt32, ViUInt32 *retCount) override {
        // Both events are manual-reset and opened by name, so either side may create them first,
        // and a "go" set before the wait below begins is not lost while a handle keeps the event
        // alive.
        HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, "rmtest_entered");
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "rmtest_go");
        SetEvent(entered);
        // Gives up one level, so other threads get in only if the caller held the lock once. The
        // wait is limited to 5000 ms; running out returns VI_ERROR_TMO instead of hanging the
        // test.
        osCritLeave();
        DWORD r = WaitForSingleObject(go, 5000);
        osCritEnter();
        CloseHandle(entered);
        CloseHandle(go);
        *retCount = 0;
        return r == WAIT_OBJECT_0 ? VI_SUCCESS : VI_ERROR_TMO;
    }

  private:
    TypeIntrData srq, second;
    ViUInt32 raised = 0;
    ViUInt32 intrOffCalls = 0, intrOnCalls = 0;
};

// Each event takes the VISA lock and finds the session again by its
// handle, so a session closed meanwhile is never touched.
void startRaiser(ViSession vi, ViUInt32 request) {
    std::lock_guard<std::mutex> g(raisersLock);
    // The handle and request are captured by value, since the thread outlives this call. For a
    // request of 0x40003 the low 16 bits give three events, and RMTEST_RAISE_AT_ONCE is set.
    raisers.emplace_back([vi, request] {
        const bool atOnce = request & RMTEST_RAISE_AT_ONCE;
        // This outer hold keeps the lock across the whole loop; the enter and leave inside merely
        // nest within it, so no other thread runs under the lock between two events.
        if (atOnce) osCritEnter();
        for (ViUInt32 i = 0; i < (request & 0xFFFF); ++i) {
            osCritEnter();
            ViTable *table = currentViTable();
            Object *o = nullptr;
            // The table is null once the manager is gone, and a handle may be stale or belong to
            // another kind of object. The cast also passes over sessions of other classes; in each
            // case the event is skipped and the loop goes on.
            if (table && table->check(vi, &o) && o->objectType() == KIND_SESSION)
                if (auto *s = dynamic_cast<TestRsrcSession *>(o)) s->raise(request & 0xFFFF0000u);
            osCritLeave();
        }
        if (atOnce) osCritLeave();
    });
}

class TestRsrc : public Resource {
  public:
    TestRsrc(const char *name, RsrcMgr *mgr) : Resource(name, mgr) { record("new:", name); }
    // Leaves the VISA lock for a moment, as a resource class does around
    // the TOVL calls that end its own sessions.
    ~TestRsrc() override {
        // The nested manager session is closed while this object is still whole and before its
        // "delete:" record is written. Zero means that none was opened.
        if (nested) viClose(nested);
        const ViUInt32 levels = osCritLeaveAll();
        std::this_thread::yield();
        osCritReenter(levels);
        record("delete:", getName());
    }
    ViStatus newSession(Session **out) override {
        *out = new TestRsrcSession(this);
        return VI_SUCCESS;
    }
    // The interface type follows from the first eight characters of the name:
    // GPIB-VXI0::128::INSTR answers VI_INTF_GPIB_VXI, GPIB0::22::INSTR answers VI_INTF_GPIB.
    ViStatus getAttribute(ViAttr attribute, void *value) override {
        if (attribute == VI_ATTR_INTF_TYPE) {
            *static_cast<ViUInt16 *>(value) =
                std::strncmp(getName(), "GPIB-VXI", 8) == 0 ? VI_INTF_GPIB_VXI : VI_INTF_GPIB;
            return VI_SUCCESS;
        }
        if (attribute == VI_ATTR_TMO_VALUE) {
            *static_cast<ViUInt32 *>(value) = timeout;
            return VI_SUCCESS;
        }
        return Resource::getAttribute(attribute, value);
    }
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override {
        if (attribute == VI_ATTR_TMO_VALUE) {
            // Kept in the resource, not in TestRsrcSession; it reads 2000 until it is set.
            timeout = static_cast<ViUInt32>(value);
            return VI_SUCCESS;
        }
        return Resource::setAttribute(attribute, value);
    }

    ViSession nested = 0;  // a manager session opened while being configured

  private:
    ViUInt32 timeout = 2000;
};

ViStatus make(char *name, RsrcMgr *mgr, Resource **out) {
    *out = new TestRsrc(name, mgr);
    return VI_SUCCESS;
}

// Names still to be found by the automatic configuration.
std::string autoNames;

}  // namespace

EXPORT ViStatus INSTR_newRsrc(char *name, RsrcMgr *mgr, Resource **out) { return make(name, mgr, out); }
EXPORT ViStatus INTFC_newRsrc(char *name, RsrcMgr *mgr, Resource **out) { return make(name, mgr, out); }
EXPORT ViStatus FAIL_newRsrc(char *, RsrcMgr *, Resource **) { return VI_ERROR_ALLOC; }
EXPORT ViStatus EMPTY_newRsrc(char *, RsrcMgr *, Resource **out) {
    *out = nullptr;
    return VI_SUCCESS;
}
// The handle goes into the resource, whose destructor closes it. The constructor has already
// written "new:", so "nested:" follows it in the log.
EXPORT ViStatus REENTER_newRsrc(char *name, RsrcMgr *mgr, Resource **out) {
    TestRsrc *r = new TestRsrc(name, mgr);
    ViStatus s = viOpenDefaultRM(&r->nested);
    record("nested:", s == VI_SUCCESS ? "ok" : "failed");
    *out = r;
    return VI_SUCCESS;
}

EXPORT ViStatus RMTEST_autoConfigReset(char *intf) {
    // Read again at each reset, so a test can change the variable between two managers in one
    // process.
    const char *names = std::getenv("RMTEST_AUTO");
    autoNames = names ? names : "";
    record("reset:", intf);
    return VI_SUCCESS;
}
EXPORT ViStatus RMTEST_autoConfigNext(char *, char *rsrcName, char *driver, char *prefix) {
    // Takes one name off the front: from "GPIB0::9::INSTR,GPIB0::10::INSTR" the first call returns
    // GPIB0::9::INSTR and keeps the rest. With no comma left, find gives npos and substr returns
    // the whole remainder.
    size_t comma = autoNames.find(',');
    std::string name = autoNames.substr(0, comma);
    autoNames = comma == std::string::npos ? "" : autoNames.substr(comma + 1);
    // The bound of 84 includes the terminator, so longer names are cut to 83 characters; the
    // caller's buffers must hold that much.
    std::snprintf(rsrcName, 84, "%s", name.c_str());
    std::snprintf(driver, 84, "rmtest");
    prefix[0] = '\0';
    return VI_SUCCESS;
}
EXPORT ViStatus RMTEST_autoConfigDone(char *intf) {
    record("done:", intf);
    return VI_SUCCESS;
}
