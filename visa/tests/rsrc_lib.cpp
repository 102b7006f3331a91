// A resource-class library for the manager's tests.  Its entries make
// resources of one small class; what it is asked is recorded in the file
// FAKE_LIB_LOG names, like the other stand-in libraries.
//   INSTR_newRsrc, INTFC_newRsrc  a resource of the test class
//   FAIL_newRsrc                  refuses
//   EMPTY_newRsrc                 succeeds without a resource
//   REENTER_newRsrc               opens the default manager while it is configured
//   RMTEST_autoConfig*            finds the names listed in RMTEST_AUTO (comma-separated)
// Its sessions' read waits, outside the VISA lock, for the named event
// "rmtest_go" after setting "rmtest_entered"; enabling an event fixes the
// queue length as the event machinery does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kdvisa/oslayer.h"
#include "kdvisa/rsrcmgr.h"
#include "winhost/synch.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void record(const char *what, const char *text) {
    const char *path = std::getenv("FAKE_LIB_LOG");
    if (!path) return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s%s\x1e", what, text);
        std::fclose(f);
    }
}

__attribute__((constructor)) void loaded() { record("load:", "rmtest32"); }
__attribute__((destructor)) void unloaded() { record("unload:", "rmtest32"); }

class TestRsrcSession : public Session {
  public:
    explicit TestRsrcSession(Resource *r) : Session(r) {}
    ViStatus intrOn() override { return VI_SUCCESS; }
    ViStatus intrOff() override { return VI_SUCCESS; }
    ViStatus enableEvent(ViEventType, ViUInt16, ViEventFilter) override {
        queueLengthFixed = 1;
        return VI_SUCCESS;
    }
    ViStatus read(ViBuf, ViUInt32, ViUInt32 *retCount) override {
        HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, "rmtest_entered");
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "rmtest_go");
        SetEvent(entered);
        osCritLeave();
        DWORD r = WaitForSingleObject(go, 5000);
        osCritEnter();
        CloseHandle(entered);
        CloseHandle(go);
        *retCount = 0;
        return r == WAIT_OBJECT_0 ? VI_SUCCESS : VI_ERROR_TMO;
    }
};

class TestRsrc : public Resource {
  public:
    TestRsrc(const char *name, RsrcMgr *mgr) : Resource(name, mgr) { record("new:", name); }
    ~TestRsrc() override {
        if (nested) viClose(nested);
        record("delete:", getName());
    }
    ViStatus newSession(Session **out) override {
        *out = new TestRsrcSession(this);
        return VI_SUCCESS;
    }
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
EXPORT ViStatus REENTER_newRsrc(char *name, RsrcMgr *mgr, Resource **out) {
    TestRsrc *r = new TestRsrc(name, mgr);
    ViStatus s = viOpenDefaultRM(&r->nested);
    record("nested:", s == VI_SUCCESS ? "ok" : "failed");
    *out = r;
    return VI_SUCCESS;
}

EXPORT ViStatus RMTEST_autoConfigReset(char *intf) {
    const char *names = std::getenv("RMTEST_AUTO");
    autoNames = names ? names : "";
    record("reset:", intf);
    return VI_SUCCESS;
}
EXPORT ViStatus RMTEST_autoConfigNext(char *, char *rsrcName, char *driver, char *prefix) {
    size_t comma = autoNames.find(',');
    std::string name = autoNames.substr(0, comma);
    autoNames = comma == std::string::npos ? "" : autoNames.substr(comma + 1);
    std::snprintf(rsrcName, 84, "%s", name.c_str());
    std::snprintf(driver, 84, "rmtest");
    prefix[0] = '\0';
    return VI_SUCCESS;
}
EXPORT ViStatus RMTEST_autoConfigDone(char *intf) {
    record("done:", intf);
    return VI_SUCCESS;
}
